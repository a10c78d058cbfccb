#include "host/trace/Explainer.h"

#include "host/CommandErrors.h"
#include "host/input/lines/RequestShape.h"
#include "host/plugin/InstallPaths.h"
#include "host/plugin/PluginHost.h"
#include "host/refcheck/ReferenceDamage.h"
#include "host/trace/TraceRecorder.h"
#include "host/trace/TraceRendering.h"
#include "plugin/InProcessCore.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace velmar::host {

Explainer::Explainer(const std::string& dataDirectory) : processor(std::make_unique<TracingProcessor>()) {
    const std::string directory = withTrailingSeparator(dataDirectory);
    if (!processor->prepare(directory)) {
        std::string reason = processor->lastPrepareError();
        // This core reads the files with the key this program knows; when
        // they do not read as text with it, say so: which key enciphered
        // them is not for this program to know.
        const ReferenceDamage damage = assessReferenceDamage(checkReferenceData(directory, configuredReferenceKey()));
        if (damage.keyProbablyWrong) {
            reason += (reason.empty() ? "" : "; ") + wrongKeyAdvice(damage.keyFromEnvironment);
        }
        throw PreparationFailed("preparation failed for " + directory + (reason.empty() ? "" : ": " + reason));
    }
    names = std::make_unique<TraceNames>(processor->reference());
}

Explainer::~Explainer() = default;

Explanation Explainer::explain(std::string_view request, std::string_view defaultMethod,
                               std::size_t traceBudget) const {
    const std::string text = defaultMethod.empty() ? std::string(request) : withDefaultGroup(request, defaultMethod);
    TraceRecorder recorder(*names, traceBudget);
    // A response that did not fit is grouped again into a larger buffer; the
    // recorder starts afresh with each grouping.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        const std::uint32_t produced = processor->process(text.c_str(), buffer.data(), size, recorder);
        if (produced == 0) throw std::runtime_error("the request could not be grouped");
        if (recorder.overBudget()) {
            throw TraceTooLarge("the trace takes more than " + std::to_string(traceBudget) + " bytes");
        }
        // Below the size the text is whole, and the count includes its terminator.
        if (produced < size) return Explanation{std::string(buffer.data(), produced - 1), recorder.trace()};
        if (buffer.size() > std::numeric_limits<std::uint32_t>::max() / 2)
            throw std::runtime_error("the response is too large");
        buffer.assign(grownBufferSize(buffer.size(), produced), '\0');
    }
}

std::string Explainer::schema() const {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        const std::uint32_t produced = processor->schema(buffer.data(), size);
        if (produced == 0) throw std::runtime_error("the schema could not be written");
        // As for a response: below the size the count includes the terminator.
        if (produced < size) return std::string(buffer.data(), produced - 1);
        buffer.assign(grownBufferSize(buffer.size(), produced), '\0');
    }
}

std::string Explainer::explainJson(std::string_view request, std::string_view defaultMethod) const {
    const Explanation explanation = explain(request, defaultMethod);
    return "{\"Response\":" + explanation.response + ",\"Trace\":" + traceJson(explanation.trace) + "}";
}

std::string withDefaultGroup(std::string_view request, std::string_view method) {
    const std::string text(request);
    RequestShape shape;
    if (!shape.parse(text) || !shape.rootIsObject() || shape.rootHasGroup()) return text;
    rapidjson::StringBuffer name;
    rapidjson::Writer<rapidjson::StringBuffer> writer(name);
    writer.String(method.data(), static_cast<rapidjson::SizeType>(method.size()));
    const std::size_t brace = text.find('{');
    std::string result = text.substr(0, brace + 1) + "\"Group\":" + name.GetString();
    if (shape.rootMembers() > 0) result += ',';
    result.append(text, brace + 1, std::string::npos);
    return result;
}

}  // namespace velmar::host
