#pragma once

#include "host/plugin/PluginHost.h"
#include "host/plugin/PrivatePluginCopy.h"
#include "host/session/PluginSession.h"
#include "host/trace/Explainer.h"
#include "host/refcheck/ReleaseDigest.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::serve {

// Where the service's instances come from: the plug-in library and the data
// directory, both chosen when the service starts and never by a request.
struct InstanceSource {
    std::optional<std::string> pluginPath;     // --plugin, or the one beside the program
    std::optional<std::string> dataDirectory;  // --data, or the bundled demo data
    bool explain = true;                       // prepare an Explainer beside the plug-in (not --no-explain)
};

// What the plug-in reports about itself (its Info export and GetVersion).
struct PluginIdentity {
    std::int32_t interfaceVersion = 0;
    std::string name;
    std::string pluginType;
    std::string protocolFormat;
    std::string description;
    std::int32_t versionMajor = 0;
    std::int32_t versionMinor = 0;
};

// One loaded and prepared plug-in that answers requests: a load of the
// library of its own (see PrivatePluginCopy), its processor prepared from the
// data directory, an Explainer prepared from the same files (unless turned
// off), so that a trace always describes the data that grouped, and what it reports (identity, schema) and the checksums of
// the reference files it was prepared from, read once when it was prepared. Nothing in it changes after construction, so any number of
// threads may group through it at once; it unloads its library when the last
// holder lets it go.
class PluginInstance {
public:
    // Loads and prepares an instance; `generation` numbers the instances of
    // one service from 1. With `privateCopy` the library is loaded from a
    // copy of its own, so that it can stand beside another instance. Throws
    // host::InputOutputError when the library cannot be loaded and
    // host::PreparationFailed, with the loaders' reason, when preparation
    // fails or when the reference files changed while they were read.
    static std::shared_ptr<const PluginInstance> prepare(const InstanceSource& source, std::uint64_t generation,
                                                         bool privateCopy);

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Groups one NUL-terminated request; the response stays valid in
    // `buffer` until the buffer's next use. Throws std::runtime_error when
    // the plug-in gives no usable answer.
    std::string_view group(const char* request, host::ResponseBuffer& buffer) const {
        return session.host().process(request, buffer);
    }

    const std::string& schema() const { return schemaText; }
    const PluginIdentity& identity() const { return pluginIdentity; }
    const host::ReleaseDigest& release() const { return releaseDigest; }
    // The in-process grouping with a trace, on the same data; null when
    // explanations are off.
    const host::Explainer* explainer() const { return explaining.get(); }
    const std::string& dataDirectory() const { return session.dataDirectory(); }
    std::uint64_t generation() const { return number; }
    std::chrono::system_clock::time_point preparedAt() const { return preparedTime; }
    // How long loading and preparing took.
    double preparationSeconds() const { return preparationTime; }

private:
    PluginInstance(std::unique_ptr<host::PrivatePluginCopy> copy, const std::string& libraryPath,
                   const std::optional<std::string>& dataDirectory, bool explain, std::uint64_t generation);

    // Declared first, so that the copy outlives the library loaded from it.
    std::unique_ptr<host::PrivatePluginCopy> libraryCopy;
    host::PluginSession session;
    std::string schemaText;
    PluginIdentity pluginIdentity;
    host::ReleaseDigest releaseDigest;
    std::unique_ptr<const host::Explainer> explaining;
    std::uint64_t number;
    std::chrono::system_clock::time_point preparedTime;
    double preparationTime = 0;
};

}  // namespace velmar::serve
