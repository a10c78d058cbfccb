#include "serve/PluginInstance.h"

#include "host/HostErrors.h"

namespace velmar::serve {

namespace {

std::string text(const char* value) { return value ? value : ""; }

}  // namespace

std::shared_ptr<const PluginInstance> PluginInstance::prepare(const InstanceSource& source, std::uint64_t generation,
                                                              bool privateCopy) {
    auto started = std::chrono::steady_clock::now();
    std::string libraryPath = host::locatePlugin(source.pluginPath);
    std::unique_ptr<host::PrivatePluginCopy> copy;
    if (privateCopy) copy = host::PrivatePluginCopy::create(libraryPath);
    // A file that cannot be read here fails the preparation below, which
    // says why in the loaders' words.
    std::optional<host::ReleaseDigest> before;
    std::string directory = source.dataDirectory ? *source.dataDirectory : host::bundledDataDirectory();
    if (!directory.empty()) {
        try {
            before = host::ReleaseDigest::of(host::withTrailingSeparator(directory));
        } catch (const host::InputOutputError&) {
        }
    }
    std::shared_ptr<PluginInstance> instance;
    try {
        instance.reset(
            new PluginInstance(std::move(copy), libraryPath, source.dataDirectory, source.explain, generation));
    } catch (const host::InputOutputError& error) {
        if (!privateCopy) throw;
        // The message names the copy's path; say which library it copies.
        throw host::InputOutputError(std::string(error.what()) + " (a copy of " + libraryPath + ")");
    }
    // The files are read once more after preparing: a release copied into
    // the directory while the plug-in read it would be a mixture of two, and
    // its checksum would name neither.
    host::ReleaseDigest after = host::ReleaseDigest::of(instance->dataDirectory());
    if (!before || after.release != before->release) {
        throw host::PreparationFailed("the reference files in " + instance->dataDirectory() +
                                      " changed while they were being prepared; prepare again once they are complete");
    }
    instance->releaseDigest = std::move(after);
    instance->preparationTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return instance;
}

PluginInstance::PluginInstance(std::unique_ptr<host::PrivatePluginCopy> copy, const std::string& libraryPath,
                               const std::optional<std::string>& dataDirectory, bool explain,
                               std::uint64_t generation)
    : libraryCopy(std::move(copy)),
      session(libraryCopy ? libraryCopy->path() : libraryPath, dataDirectory),
      schemaText(session.host().schema()),
      number(generation),
      preparedTime(std::chrono::system_clock::now()) {
    const host::PluginLibrary& library = session.pluginLibrary();
    PluginInfo record{};
    library.info(&record);
    pluginIdentity.interfaceVersion = library.getVersion();
    pluginIdentity.name = text(record.name);
    pluginIdentity.pluginType = text(record.pluginType);
    pluginIdentity.protocolFormat = text(record.protocolFormat);
    pluginIdentity.description = text(record.description);
    pluginIdentity.versionMajor = record.versionMajor;
    pluginIdentity.versionMinor = record.versionMinor;
    if (explain) explaining = std::make_unique<const host::Explainer>(session.dataDirectory());
}

}  // namespace velmar::serve
