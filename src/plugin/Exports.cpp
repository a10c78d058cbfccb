// The exported C interface of the plug-in. Every function has C linkage and
// an undecorated name; the three working exports forward to the one Processor
// and never let an exception out. The public header <velmar/plugin.h>
// declares each of them with its export mark and calling convention, so a
// definition here that strays from what hosts are built against does not
// compile.
#include "plugin/IProcessor.h"
#include "plugin/PluginInfo.h"
#include "plugin/Processor.h"

#include <velmar/plugin.h>

#include <cstdint>
#include <type_traits>

// The pointer types hosts resolve the exports into are the exports' own.
static_assert(std::is_same_v<decltype(&GetVersion), VelmarIntegerFunction>);
static_assert(std::is_same_v<decltype(&CS_VersionMjr), VelmarIntegerFunction>);
static_assert(std::is_same_v<decltype(&CS_VersionMnr), VelmarIntegerFunction>);
static_assert(std::is_same_v<decltype(&GetPlugin), VelmarGetPluginFunction>);
static_assert(std::is_same_v<decltype(&Info), VelmarInfoFunction>);
static_assert(std::is_same_v<decltype(&CS_PluginName), VelmarTextFunction>);
static_assert(std::is_same_v<decltype(&CS_ProtocolFormat), VelmarTextFunction>);
static_assert(std::is_same_v<decltype(&CS_Description), VelmarTextFunction>);
static_assert(std::is_same_v<decltype(&CS_GetSchema), VelmarGetSchemaFunction>);
static_assert(std::is_same_v<decltype(&CS_Prepare), VelmarPrepareFunction>);
static_assert(std::is_same_v<decltype(&CS_Process), VelmarProcessFunction>);
static_assert(velmar::Processor::minimumResponseSize == VELMAR_MINIMUM_RESPONSE_SIZE);

namespace {

constexpr std::int32_t interfaceVersion = VELMAR_INTERFACE_VERSION;
constexpr std::int32_t versionMajor = 1;
constexpr std::int32_t versionMinor = 0;
// Info hands out these very strings, as the CS_ functions do.
constexpr const char pluginName[] = "Velmar_2324";
constexpr const char pluginType[] = "Processor";
constexpr const char protocolFormat[] = "JSON";
constexpr const char pluginDescription[] = "Velmar Grouper 2023-24";

}  // namespace

extern "C" {

std::int32_t VELMAR_CALL GetVersion() { return interfaceVersion; }

// The processor is created on the first call, thread-safely, and destroyed
// when the library is unloaded. Its static storage is zero-filled before the
// constructors run, so members no constructor sets start as zero or null.
IProcessor* VELMAR_CALL GetPlugin() {
    try {
        static velmar::Processor processor{};
        return &processor;
    } catch (...) {
        // Construction failed (memory exhaustion); the next call tries again.
        return nullptr;
    }
}

void VELMAR_CALL Info(PluginInfo* info) {
    if (info == nullptr) return;
    info->versionMajor = versionMajor;
    info->versionMinor = versionMinor;
    info->name = pluginName;
    info->pluginType = pluginType;
    info->protocolFormat = protocolFormat;
    info->description = pluginDescription;
}

const char* VELMAR_CALL CS_PluginName() { return pluginName; }

const char* VELMAR_CALL CS_ProtocolFormat() { return protocolFormat; }

const char* VELMAR_CALL CS_Description() { return pluginDescription; }

std::int32_t VELMAR_CALL CS_VersionMjr() { return versionMajor; }

std::int32_t VELMAR_CALL CS_VersionMnr() { return versionMinor; }

std::uint32_t VELMAR_CALL CS_GetSchema(char* schemaBuffer, std::uint32_t schemaSize) {
    IProcessor* processor = GetPlugin();
    return processor == nullptr ? 0 : processor->GetSchema(schemaBuffer, schemaSize);
}

bool VELMAR_CALL CS_Prepare(const char* dataDirectory) {
    IProcessor* processor = GetPlugin();
    return processor != nullptr && processor->Prepare(dataDirectory);
}

std::uint32_t VELMAR_CALL CS_Process(std::int32_t reserved, const char* request, char* responseBuffer,
                                     std::uint32_t responseSize) {
    IProcessor* processor = GetPlugin();
    return processor == nullptr ? 0 : processor->Process(reserved, request, responseBuffer, responseSize);
}

}  // extern "C"
