/*
 * Turns a JSON request into a grouped JSON response, using reference tables and methods that
 * Prepare sets up. Prepare loads the tables, registers the methods by name and prepares each on
 * those tables. Process and ProcessTraced then share respond, which reads the request, looks up
 * its method, groups the spell and writes the result into the caller's buffer. GetSchema writes
 * from the same registry, so it too depends on an earlier Prepare. Exceptions are stopped in these
 * public operations, which report false or 0 instead.
 */
#include "plugin/Processor.h"

#include "model/GroupingError.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/GroupingRequest.h"
#include "plugin/JsonWriter.h"
#include "plugin/ResponseWriter.h"
#include "plugin/SchemaWriter.h"

#include <exception>
#include <tuple>

namespace velmar {
namespace {

constexpr const char* unknownMethodMessage = "Unknown grouping method, please use APC/ACC/PCC/NAC/EM/NCC/RENAL";
constexpr const char* internalErrorMessage = "Internal grouping processor error";

}  // namespace

Processor::Processor() = default;

Processor::~Processor() = default;

bool Processor::Prepare(const char* dataDirectory) {
    try {
        return prepareFrom(dataDirectory);
    } catch (const std::exception& error) {
        // Typically memory exhaustion: the tables may be half built, so no
        // method may run on them.
        modes.clear();
        // Copying the message may itself run out of memory, and that second exception must not
        // leave Prepare either.
        try {
            prepareError = error.what();
        } catch (...) {
            prepareError.clear();
        }
    } catch (...) {
        modes.clear();
        prepareError.clear();
    }
    return false;
}

bool Processor::prepareFrom(const char* dataDirectory) {
    // Loading replaces the tables the methods hold references into, so the
    // registry is emptied first and filled again only after a good load.
    modes.clear();
    prepareError.clear();
    if (dataDirectory == nullptr) {
        prepareError = "no data directory was given";
        return false;
    }
    const std::string directory(dataDirectory);
    // Only reference-data errors are handled here, before any method is registered; other
    // exceptions pass to Prepare, which empties the registry.
    try {
        // The key is read once for the whole preparation.
        if (!referenceData.load(directory, referenceFileKey())) {
            prepareError = "the reference files could not all be read from \"" + directory + "\"";
            return false;
        }
    } catch (const ReferenceDataError& error) {
        prepareError = error.what();
        return false;
    }

    // The map holds pointers into the methods member, so they stay valid as long as the processor
    // does.
    std::apply([this](auto&... method) { (modes.emplace(method.name(), &method), ...); }, methods);
    // Every method prepares, in name order, whatever the others return.
    bool prepared = true;
    for (const auto& [name, mode] : modes) {
        if (mode->prepare(referenceData)) continue;
        prepared = false;
        // The prefix goes in once, before the first failure: if ACC and NCC fail, the text is
        // "grouping methods not prepared: ACC, NCC".
        prepareError += prepareError.empty() ? "grouping methods not prepared: " : ", ";
        prepareError += name;
    }
    // A method that failed stays registered, so a false result here does not mean an empty
    // registry.
    return prepared;
}

std::uint32_t Processor::Process(std::int32_t, const char* request, char* responseBuffer, std::uint32_t responseSize) {
    // A buffer of 255 bytes is refused untouched, while one of 256 is used.
    if (responseBuffer == nullptr || responseSize < minimumResponseSize) return 0;
    try {
        return respond<false>(request, responseBuffer, responseSize, nullptr);
    } catch (...) {
        // No response was produced; leave an empty text rather than a fragment.
        responseBuffer[0] = '\0';
        return 0;
    }
}

std::uint32_t Processor::ProcessTraced(const char* request, char* responseBuffer, std::uint32_t responseSize,
                                       GroupingTracer& tracer) const {
    if (responseBuffer == nullptr || responseSize < minimumResponseSize) return 0;
    try {
        return respond<true>(request, responseBuffer, responseSize, &tracer);
    } catch (...) {
        responseBuffer[0] = '\0';
        return 0;
    }
}

// With traced false the tracer code is not compiled in, so the null pointer Process passes is
// never followed.
template <bool traced>
std::uint32_t Processor::respond(const char* request, char* responseBuffer, std::uint32_t responseSize,
                                 GroupingTracer* tracer) const {
    FixedBufferStream stream(responseBuffer, responseSize);
    ResponseWriter response(stream);

    GroupingRequest parsed;
    // A null or unreadable request still gets a response, the empty object, and not a return of 0.
    if (request == nullptr || !parsed.read(request)) {
        response.writeUnread();
        return stream.produced();
    }
    // The spell belongs to parsed, which therefore has to live until the response is written.
    Spell& spell = parsed.spell();

    const IModeProcessor* mode = findMode(parsed.group());
    if constexpr (traced) {
        spell.tracer = tracer;
        for (Episode& episode : spell.episodes) episode.tracer = tracer;
        // If grouping throws, groupingFinished is not called and ProcessTraced returns 0.
        tracer->groupingStarted(spell, parsed.group());
    }
    // Stays null unless a method succeeds; the writer then leaves out the output fields and extra
    // items and writes just the success flags, errors and episode Ids.
    const IModeProcessor* groupedBy = nullptr;
    if (mode == nullptr) {
        spell.addError(GroupingError("PLUGIN", unknownMethodMessage));
    } else if (mode->group(spell)) {
        groupedBy = mode;
    } else {
        spell.addError(GroupingError("PLUGIN", internalErrorMessage));
    }
    // Called after any error is added, so the tracer sees the spell as it will be written.
    if constexpr (traced) tracer->groupingFinished(spell);

    response.write(spell, groupedBy, parsed.extraSpellItems(), parsed.extraEpisodeItems());
    return stream.produced();
}

std::uint32_t Processor::GetSchema(char* schemaBuffer, std::uint32_t schemaSize) {
    try {
        FixedBufferStream stream(schemaBuffer, schemaSize);
        JsonWriter writer(stream);
        SchemaWriter(writer).write(modes);
        return stream.produced();
    } catch (...) {
        // Unlike Process, this accepts a null buffer or size 0, so there may be no byte to clear.
        if (schemaBuffer != nullptr && schemaSize > 0) schemaBuffer[0] = '\0';
        return 0;
    }
}

const IModeProcessor* Processor::findMode(std::string_view name) const {
    // The registry's transparent comparison finds a string_view without building a std::string.
    const auto found = modes.find(name);
    return found == modes.end() ? nullptr : found->second;
}

}  // namespace velmar
