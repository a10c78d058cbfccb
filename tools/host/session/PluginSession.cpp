#include "host/session/PluginSession.h"

#include "host/refcheck/ReferenceCheck.h"
#include "host/refcheck/ReferenceDamage.h"
#include "host/refcheck/ReferencePathKind.h"

#include <cstdint>

namespace velmar::host {

std::unique_ptr<PluginLibrary> loadPlugin(const std::optional<std::string>& pluginPath) {
    std::string path = locatePlugin(pluginPath);
    std::string error;
    std::unique_ptr<PluginLibrary> library = PluginLibrary::load(path, error);
    if (!library) throw InputOutputError("cannot load the plug-in " + path + ": " + error);
    return library;
}

PluginSession::PluginSession(const std::optional<std::string>& pluginPath,
                             const std::optional<std::string>& dataDirectory) {
    std::string directory = dataDirectory ? *dataDirectory : bundledDataDirectory();
    if (directory.empty()) throw UsageError("no bundled demo data found; give the reference files with --data DIR");
    preparedDirectory = withTrailingSeparator(directory);
    pluginFile = locatePlugin(pluginPath);
    library = loadPlugin(pluginFile);
    pluginHost = std::make_unique<PluginHost>(*library);
    std::int32_t version = pluginHost->interfaceVersion();
    if (version != VELMAR_INTERFACE_VERSION) {
        throw InputOutputError("the plug-in speaks interface version " + std::to_string(version) + ", this host " +
                               std::to_string(VELMAR_INTERFACE_VERSION));
    }
    pluginHost->createProcessor();
    // A device or a pipe among the files would be read without end or waited
    // on for ever by the loaders.
    refuseIrregularReferenceFiles(preparedDirectory);
    if (!pluginHost->prepare(preparedDirectory)) {
        // The C interface only says that preparation failed; the loaders,
        // run here on the same files, say why.
        const ReferenceCheckReport report = checkReferenceData(preparedDirectory, configuredReferenceKey());
        throw PreparationFailed("preparation from " + preparedDirectory +
                                " failed: " + preparationFailureReason(report, pluginFile));
    }
}

}  // namespace velmar::host
