// The exported C interface of the plug-in. Every function has C linkage and
// an undecorated name; the three working exports forward to the one Processor
// and never let an exception out.
#include "plugin/IProcessor.h"
#include "plugin/PlatformExport.h"
#include "plugin/PluginInfo.h"
#include "plugin/Processor.h"

#include <cstdint>

namespace {

constexpr std::int32_t interfaceVersion = 11;
constexpr std::int32_t versionMajor = 1;
constexpr std::int32_t versionMinor = 0;
// Info hands out these very strings, as the CS_ functions do.
constexpr const char pluginName[] = "Velmar_2324";
constexpr const char pluginType[] = "Processor";
constexpr const char protocolFormat[] = "JSON";
constexpr const char pluginDescription[] = "Velmar Grouper 2023-24";

}  // namespace

extern "C" {

VELMAR_EXPORT std::int32_t VELMAR_CALL GetVersion() { return interfaceVersion; }

// The processor is created on the first call, thread-safely, and destroyed
// when the library is unloaded. Its static storage is zero-filled before the
// constructors run, so members no constructor sets start as zero or null.
VELMAR_EXPORT IProcessor* VELMAR_CALL GetPlugin() {
    try {
        static velmar::Processor processor{};
        return &processor;
    } catch (...) {
        // Construction failed (memory exhaustion); the next call tries again.
        return nullptr;
    }
}

VELMAR_EXPORT void VELMAR_CALL Info(PluginInfo* info) {
    if (info == nullptr) return;
    info->versionMajor = versionMajor;
    info->versionMinor = versionMinor;
    info->name = pluginName;
    info->pluginType = pluginType;
    info->protocolFormat = protocolFormat;
    info->description = pluginDescription;
}

VELMAR_EXPORT const char* VELMAR_CALL CS_PluginName() { return pluginName; }

VELMAR_EXPORT const char* VELMAR_CALL CS_ProtocolFormat() { return protocolFormat; }

VELMAR_EXPORT const char* VELMAR_CALL CS_Description() { return pluginDescription; }

VELMAR_EXPORT std::int32_t VELMAR_CALL CS_VersionMjr() { return versionMajor; }

VELMAR_EXPORT std::int32_t VELMAR_CALL CS_VersionMnr() { return versionMinor; }

VELMAR_EXPORT std::uint32_t VELMAR_CALL CS_GetSchema(char* schemaBuffer, std::uint32_t schemaSize) {
    IProcessor* processor = GetPlugin();
    return processor == nullptr ? 0 : processor->GetSchema(schemaBuffer, schemaSize);
}

VELMAR_EXPORT bool VELMAR_CALL CS_Prepare(const char* dataDirectory) {
    IProcessor* processor = GetPlugin();
    return processor != nullptr && processor->Prepare(dataDirectory);
}

VELMAR_EXPORT std::uint32_t VELMAR_CALL CS_Process(std::int32_t reserved, const char* request, char* responseBuffer,
                                                   std::uint32_t responseSize) {
    IProcessor* processor = GetPlugin();
    return processor == nullptr ? 0 : processor->Process(reserved, request, responseBuffer, responseSize);
}

}  // extern "C"
