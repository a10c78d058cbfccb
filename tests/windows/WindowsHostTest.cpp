// A Windows host for the plug-in DLL, 32-bit or 64-bit as it is built itself,
// checking the DLL the way hosts built with Microsoft's compiler use it:
// LoadLibrary, every export by GetProcAddress, the C functions with the C
// calling convention, and the object from GetPlugin through the four slots of
// its table (`thiscall` function pointers on 32-bit Windows, the one calling
// convention of 64-bit Windows there). Nothing of the plug-in's own headers
// is used: the host knows only the binary interface.
//
//   velmar_windows_host_test DLL DATA_DIRECTORY [REQUESTS EXPECTED]...
//
// DATA_DIRECTORY holds the six reference files, written with a drive letter
// and backslashes and ending in a separator. Each REQUESTS file holds one JSON
// request per line; the line of the same number in EXPECTED is its response.
// Prints one line per failed check and exits with 0 only when all passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- the binary interface, as a host declares it ----

struct PluginInfo {
    std::int32_t versionMajor;
    std::int32_t versionMinor;
    const char* name;
    const char* pluginType;
    const char* protocolFormat;
    const char* description;
};

using IntFunction = std::int32_t (*)();
using TextFunction = const char* (*)();
using GetPluginFunction = void* (*)();
using InfoFunction = void (*)(PluginInfo*);
using GetSchemaFunction = std::uint32_t (*)(char*, std::uint32_t);
using PrepareFunction = bool (*)(const char*);
using ProcessFunction = std::uint32_t (*)(std::int32_t, const char*, char*, std::uint32_t);

// The object's slots and the class's members, called as Microsoft's compiler
// calls them: on 32-bit Windows the object in ECX and the arguments on the
// stack (thiscall); on 64-bit Windows the object as the first argument, in RCX.
#if defined(__i386__)
#define MEMBER_CALL __attribute__((thiscall))
#else
#define MEMBER_CALL
#endif
using DestroySlot = void*(MEMBER_CALL*)(void* self, unsigned int flags);
using ProcessSlot = std::uint32_t(MEMBER_CALL*)(void* self, std::int32_t reserved, const char* request, char* buffer,
                                                std::uint32_t size);
using GetSchemaSlot = std::uint32_t(MEMBER_CALL*)(void* self, char* buffer, std::uint32_t size);
using PrepareSlot = bool(MEMBER_CALL*)(void* self, const char* dataDirectory);
using ConstructMember = void*(MEMBER_CALL*)(void* self);
using CopyMember = void*(MEMBER_CALL*)(void* self, const void* other);

// The class's members under the names Microsoft's compiler gives them.
#if defined(__i386__)
const char* const microsoftDefaultConstructor = "??0IProcessor@@QAE@XZ";
const char* const microsoftCopyConstructor = "??0IProcessor@@QAE@ABV0@@Z";
const char* const microsoftCopyAssignment = "??4IProcessor@@QAEAAV0@ABV0@@Z";
#else
const char* const microsoftDefaultConstructor = "??0IProcessor@@QEAA@XZ";
const char* const microsoftCopyConstructor = "??0IProcessor@@QEAA@AEBV0@@Z";
const char* const microsoftCopyAssignment = "??4IProcessor@@QEAAAEAV0@AEBV0@@Z";
#endif
const char* const microsoftVirtualTable = "??_7IProcessor@@6B@";

#if defined(__i386__)
// Calls `function` with ECX set to `thisValue` and `count` 32-bit arguments
// pushed right to left, and reports how the stack pointer moved across the
// call: 0 when the callee removed its arguments (thiscall), minus four bytes
// per argument when it left them to the caller (cdecl). A mismatch between the
// DLL's and a host's convention would otherwise go unnoticed in a host whose
// frames restore the stack pointer. Returns EAX.
extern "C" std::uint32_t velmarRawCall(const void* function, const void* thisValue, const std::uint32_t* arguments,
                                       std::int32_t count, std::int32_t* stackChange);
asm(R"(
    .text
_velmarRawCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl %esp, %esi
    movl 20(%ebp), %ecx
    movl 16(%ebp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    call *8(%ebp)
    movl %esp, %edi
    subl %esi, %edi
    movl %esi, %esp
    movl 24(%ebp), %edx
    movl %edi, (%edx)
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
#else
// The registers a function must give back unchanged on 64-bit Windows: RBX,
// RSI, RDI, R12 to R15 and XMM6 to XMM15. RSI, RDI and XMM6 to XMM15 are
// exactly those that the System V convention of other x86-64 systems lets a
// callee overwrite, so a DLL built for the wrong convention shows here.
struct PreservedRegisters {
    std::uint64_t general[7];  // RBX, RSI, RDI, R12, R13, R14, R15
    std::uint64_t vector[20];  // XMM6 to XMM15, two halves each
};
struct CallReport {
    std::uint64_t result;  // RAX
    PreservedRegisters after;
};

// Calls `function` with the five arguments in RCX, RDX, R8, R9 and on the
// stack above the 32-byte shadow area, with the preserved registers set to
// `patterns`, and reports RAX and those registers after the call.
extern "C" void velmarRawCall(const void* function, const std::uint64_t* arguments, const PreservedRegisters* patterns,
                              CallReport* report);
asm(R"(
    .text
velmarRawCall:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $232, %rsp
    movq %rcx, 208(%rsp)
    movq %r9, 216(%rsp)
    movdqu %xmm6, 48(%rsp)
    movdqu %xmm7, 64(%rsp)
    movdqu %xmm8, 80(%rsp)
    movdqu %xmm9, 96(%rsp)
    movdqu %xmm10, 112(%rsp)
    movdqu %xmm11, 128(%rsp)
    movdqu %xmm12, 144(%rsp)
    movdqu %xmm13, 160(%rsp)
    movdqu %xmm14, 176(%rsp)
    movdqu %xmm15, 192(%rsp)
    movdqu 56(%r8), %xmm6
    movdqu 72(%r8), %xmm7
    movdqu 88(%r8), %xmm8
    movdqu 104(%r8), %xmm9
    movdqu 120(%r8), %xmm10
    movdqu 136(%r8), %xmm11
    movdqu 152(%r8), %xmm12
    movdqu 168(%r8), %xmm13
    movdqu 184(%r8), %xmm14
    movdqu 200(%r8), %xmm15
    movq 0(%r8), %rbx
    movq 8(%r8), %rsi
    movq 16(%r8), %rdi
    movq 24(%r8), %r12
    movq 32(%r8), %r13
    movq 40(%r8), %r14
    movq 48(%r8), %r15
    movq 32(%rdx), %rax
    movq %rax, 32(%rsp)
    movq 0(%rdx), %rcx
    movq 16(%rdx), %r8
    movq 24(%rdx), %r9
    movq 8(%rdx), %rdx
    call *208(%rsp)
    movq 216(%rsp), %r10
    movq %rax, 0(%r10)
    movq %rbx, 8(%r10)
    movq %rsi, 16(%r10)
    movq %rdi, 24(%r10)
    movq %r12, 32(%r10)
    movq %r13, 40(%r10)
    movq %r14, 48(%r10)
    movq %r15, 56(%r10)
    movdqu %xmm6, 64(%r10)
    movdqu %xmm7, 80(%r10)
    movdqu %xmm8, 96(%r10)
    movdqu %xmm9, 112(%r10)
    movdqu %xmm10, 128(%r10)
    movdqu %xmm11, 144(%r10)
    movdqu %xmm12, 160(%r10)
    movdqu %xmm13, 176(%r10)
    movdqu %xmm14, 192(%r10)
    movdqu %xmm15, 208(%r10)
    movdqu 48(%rsp), %xmm6
    movdqu 64(%rsp), %xmm7
    movdqu 80(%rsp), %xmm8
    movdqu 96(%rsp), %xmm9
    movdqu 112(%rsp), %xmm10
    movdqu 128(%rsp), %xmm11
    movdqu 144(%rsp), %xmm12
    movdqu 160(%rsp), %xmm13
    movdqu 176(%rsp), %xmm14
    movdqu 192(%rsp), %xmm15
    addq $232, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret
)");
#endif

// ---- checks ----

int failures = 0;
int checks = 0;
std::string currentSection;

void check(bool passed, const std::string& what) {
    ++checks;
    if (passed) return;
    ++failures;
    std::printf("FAIL [%s] %s\n", currentSection.c_str(), what.c_str());
}

std::string shown(const std::string& text) {
    return text.size() <= 400 ? text : text.substr(0, 400) + "... (" + std::to_string(text.size()) + " bytes)";
}

void checkText(const std::string& actual, const std::string& expected, const std::string& what) {
    check(actual == expected, what + "\n    expected: " + shown(expected) + "\n    actual:   " + shown(actual));
}

template <typename Number>
void checkNumber(Number actual, Number expected, const std::string& what) {
    check(actual == expected,
          what + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual));
}

// ---- the loaded plug-in ----

struct Plugin {
    HMODULE module = nullptr;
    IntFunction GetVersion = nullptr;
    GetPluginFunction GetPlugin = nullptr;
    InfoFunction Info = nullptr;
    TextFunction CS_PluginName = nullptr;
    TextFunction CS_ProtocolFormat = nullptr;
    TextFunction CS_Description = nullptr;
    IntFunction CS_VersionMjr = nullptr;
    IntFunction CS_VersionMnr = nullptr;
    GetSchemaFunction CS_GetSchema = nullptr;
    PrepareFunction CS_Prepare = nullptr;
    ProcessFunction CS_Process = nullptr;
    ConstructMember defaultConstructor = nullptr;
    CopyMember copyConstructor = nullptr;
    CopyMember copyAssignment = nullptr;
    const void* virtualTable = nullptr;
};

// An export's address as the function (or data) type the host knows it by.
template <typename Target, typename Source>
Target as(Source address) {
    static_assert(sizeof(Target) == sizeof(Source));
    Target target;
    std::memcpy(&target, &address, sizeof target);
    return target;
}

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function) {
    FARPROC address = GetProcAddress(module, name);
    check(address != nullptr, std::string("GetProcAddress finds ") + name);
    function = as<Function>(address);
    return address != nullptr;
}

bool load(const char* path, Plugin& plugin) {
    currentSection = "loading";
    plugin.module = LoadLibraryA(path);
    check(plugin.module != nullptr,
          std::string("LoadLibrary(") + path + ") succeeds (error " + std::to_string(GetLastError()) + ")");
    if (plugin.module == nullptr) return false;
    bool all = true;
    all &= resolve(plugin.module, "GetVersion", plugin.GetVersion);
    all &= resolve(plugin.module, "GetPlugin", plugin.GetPlugin);
    all &= resolve(plugin.module, "Info", plugin.Info);
    all &= resolve(plugin.module, "CS_PluginName", plugin.CS_PluginName);
    all &= resolve(plugin.module, "CS_ProtocolFormat", plugin.CS_ProtocolFormat);
    all &= resolve(plugin.module, "CS_Description", plugin.CS_Description);
    all &= resolve(plugin.module, "CS_VersionMjr", plugin.CS_VersionMjr);
    all &= resolve(plugin.module, "CS_VersionMnr", plugin.CS_VersionMnr);
    all &= resolve(plugin.module, "CS_GetSchema", plugin.CS_GetSchema);
    all &= resolve(plugin.module, "CS_Prepare", plugin.CS_Prepare);
    all &= resolve(plugin.module, "CS_Process", plugin.CS_Process);
    all &= resolve(plugin.module, microsoftDefaultConstructor, plugin.defaultConstructor);
    all &= resolve(plugin.module, microsoftCopyConstructor, plugin.copyConstructor);
    all &= resolve(plugin.module, microsoftCopyAssignment, plugin.copyAssignment);
    all &= resolve(plugin.module, microsoftVirtualTable, plugin.virtualTable);
    return all;
}

// The four slots of the object's table.
struct Slots {
    void* object;
    DestroySlot destroy;
    ProcessSlot process;
    GetSchemaSlot getSchema;
    PrepareSlot prepare;
};

Slots slotsOf(void* object) {
    void* const* table = *static_cast<void* const* const*>(object);
    return {object, as<DestroySlot>(table[0]), as<ProcessSlot>(table[1]), as<GetSchemaSlot>(table[2]),
            as<PrepareSlot>(table[3])};
}

using RawProcess = std::function<std::uint32_t(const char*, char*, std::uint32_t)>;

// The whole response: called again with a larger buffer while the result
// says the text was cut or may have been.
std::string respond(const RawProcess& process, const std::string& request) {
    std::vector<char> buffer(4096);
    for (;;) {
        const std::uint32_t count = process(request.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (count == 0) return "<no response>";
        if (count < buffer.size()) return std::string(buffer.data(), count - 1);
        buffer.assign(static_cast<std::size_t>(count) * 2, '\0');
    }
}

std::string schemaOf(const std::function<std::uint32_t(char*, std::uint32_t)>& getSchema) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::uint32_t count = getSchema(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (count < buffer.size()) return std::string(buffer.data(), count == 0 ? 0 : count - 1);
        buffer.assign(static_cast<std::size_t>(count) * 2, '\0');
    }
}

const std::string unknownMethodError =
    R"({"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/ACC/PCC/NAC/EM/NCC/RENAL",)"
    R"("Value":"","Index":"","Section":"episode"})";

std::string unknownMethodResponse(const std::string& episodes) {
    return R"({"Success":false,"Errors":[)" + unknownMethodError + R"(],"Episodes":[)" + episodes + "]}";
}

// ---- the checks, in the order a host meets the plug-in ----

void checkIdentity(const Plugin& plugin) {
    currentSection = "identity";
    checkNumber(plugin.GetVersion(), 11, "GetVersion");
    checkNumber(plugin.CS_VersionMjr(), 1, "CS_VersionMjr");
    checkNumber(plugin.CS_VersionMnr(), 0, "CS_VersionMnr");
    checkText(plugin.CS_PluginName(), "Velmar_2324", "CS_PluginName");
    checkText(plugin.CS_ProtocolFormat(), "JSON", "CS_ProtocolFormat");
    checkText(plugin.CS_Description(), "Velmar Grouper 2023-24", "CS_Description");

    // Two 32-bit integers and four pointers, with the ordinary C layout.
#if defined(__i386__)
    checkNumber(sizeof(PluginInfo), std::size_t{24}, "PluginInfo is 24 bytes on 32-bit Windows");
#else
    checkNumber(sizeof(PluginInfo), std::size_t{40}, "PluginInfo is 40 bytes on 64-bit Windows");
#endif
    PluginInfo info;
    std::memset(&info, 0xAB, sizeof info);
    plugin.Info(&info);
    checkNumber(info.versionMajor, 1, "Info versionMajor");
    checkNumber(info.versionMinor, 0, "Info versionMinor");
    checkText(info.name, "Velmar_2324", "Info name");
    checkText(info.pluginType, "Processor", "Info pluginType");
    checkText(info.protocolFormat, "JSON", "Info protocolFormat");
    checkText(info.description, "Velmar Grouper 2023-24", "Info description");
    check(info.name == plugin.CS_PluginName() && info.protocolFormat == plugin.CS_ProtocolFormat() &&
              info.description == plugin.CS_Description(),
          "Info hands out the very strings of the CS_ functions");
}

// The class members hosts link against under Microsoft's names.
void checkClassMembers(const Plugin& plugin) {
    currentSection = "IProcessor members";
    const void* table = plugin.virtualTable;
    const ConstructMember construct = plugin.defaultConstructor;
    const CopyMember copyConstruct = plugin.copyConstructor;
    const CopyMember assign = plugin.copyAssignment;

    const void* first = nullptr;
    const void* second = nullptr;
    check(construct(&first) == &first, "the default constructor returns the object");
    check(first == table, "the default constructor points the object at ??_7IProcessor@@6B@");
    check(copyConstruct(&second, &first) == &second, "the copy constructor returns the object");
    check(second == table, "the copy constructor points the object at ??_7IProcessor@@6B@");

    const void* marker = &marker;
    check(assign(&marker, &first) == &marker, "the copy assignment returns the object");
    check(marker == &marker, "the copy assignment copies nothing");

    // Slot 0 of the class's own table is its deleting destructor; the class
    // has nothing to destroy and frees nothing.
    const DestroySlot destroy = as<DestroySlot>(static_cast<void* const*>(table)[0]);
    check(destroy(&first, 0) == &first, "slot 0 of the class table returns the object");
    check(first == table, "slot 0 of the class table leaves the object alone");
}

// The first calls, from several threads at once, create exactly one object:
// every thread gets the same address and a working object.
void* checkConcurrentCreation(const Plugin& plugin) {
    currentSection = "first use from eight threads";
    constexpr int threadCount = 8;
    std::vector<void*> objects(threadCount, nullptr);
    std::vector<std::uint32_t> counts(threadCount, 0);
    volatile LONG waiting = threadCount;
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        threads.emplace_back([&, index] {
            InterlockedDecrement(&waiting);
            while (waiting > 0) YieldProcessor();
            // Half create the object through GetPlugin, half through CS_Process.
            if (index % 2 == 0) {
                objects[index] = plugin.GetPlugin();
            } else {
                std::vector<char> buffer(1024);
                counts[index] = plugin.CS_Process(0, R"({"Group":"X"})", buffer.data(), 1024);
                objects[index] = plugin.GetPlugin();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int index = 0; index < threadCount; ++index) {
        check(objects[index] != nullptr && objects[index] == objects[0],
              "thread " + std::to_string(index) + " sees the one object");
        if (index % 2 == 1) check(counts[index] > 1, "thread " + std::to_string(index) + " got a response");
    }
    return objects[0];
}

void checkObject(const Plugin& plugin, const Slots& slots) {
    currentSection = "GetPlugin object";
    check(slots.object != nullptr, "GetPlugin returns an object");
    check(plugin.GetPlugin() == slots.object, "GetPlugin returns the same object every time");
    void* const* table = *static_cast<void* const* const*>(slots.object);
    check(static_cast<const void*>(table) != plugin.virtualTable,
          "the object's table is its own class's, not the abstract class's");
    for (int slot = 0; slot < 4; ++slot) {
        MEMORY_BASIC_INFORMATION region{};
        VirtualQuery(table[slot], &region, sizeof region);
        check(region.AllocationBase == plugin.module, "slot " + std::to_string(slot) + " points into the DLL");
    }
}

// Before any preparation the registry is empty: every method is unknown.
void checkBeforePreparation(const Plugin& plugin, const Slots& slots) {
    currentSection = "before preparation";
    const RawProcess exported = [&](const char* request, char* buffer, std::uint32_t size) {
        return plugin.CS_Process(0, request, buffer, size);
    };
    const RawProcess throughSlot = [&](const char* request, char* buffer, std::uint32_t size) {
        return slots.process(slots.object, 0, request, buffer, size);
    };
    for (const char* group : {"APC", "ACC", "PCC", "NCC", "NAC", "EM", "NRD"}) {
        const std::string request =
            std::string(R"({"Group":")") + group + R"(","Spell":{"Id":"S1","Episodes":[{"Id":"E1"},{"Id":"E2"}]}})";
        const std::string expected =
            unknownMethodResponse(R"({"Id":"E1","Success":false},{"Id":"E2","Success":false})");
        checkText(respond(exported, request), expected, std::string("CS_Process, method ") + group);
        checkText(respond(throughSlot, request), expected, std::string("slot 1, method ") + group);
    }
}

void checkRequestHandling(const Plugin& plugin, const Slots& slots) {
    currentSection = "requests the plug-in answers itself";
    const RawProcess exported = [&](const char* request, char* buffer, std::uint32_t size) {
        return plugin.CS_Process(0, request, buffer, size);
    };
    for (const char* request : {"", "not json", R"({"Group":"EM")", R"({"Spell":{"Episodes":[{"Id":"E1"}]}})",
                                R"({"Group":7,"Spell":{}})", R"(["Group","EM"])"}) {
        checkText(respond(exported, request), "{}", std::string("unusable request ") + request);
    }
    std::vector<char> buffer(256, 'x');
    checkNumber(plugin.CS_Process(0, nullptr, buffer.data(), 256), std::uint32_t{3}, "null request: count");
    checkText(buffer.data(), "{}", "null request: text");

    // Unknown method names still get their answer after a preparation.
    const std::string unknown = R"({"Group":"RENAL","Spell":{"Episodes":[{"Id":"E1"}]}})";
    checkText(respond(exported, unknown), unknownMethodResponse(R"({"Id":"E1","Success":false})"),
              "unknown method RENAL");

    // Escaping, bytes above 0x7F passed through unchanged, and a value that
    // ends at its first NUL: the same bytes as on every platform.
    const std::string escapes = "{\"Group\":\"X\",\"Spell\":{\"Episodes\":[{\"Id\":"
                                "\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f \\u00e9\xe2\x82\xac end\"},"
                                "{\"Id\":\"kept\\u0000dropped\"}]}}";
    checkText(respond(exported, escapes),
              unknownMethodResponse("{\"Id\":\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001F \x7f "
                                    "\xc3\xa9\xe2\x82\xac end\",\"Success\":false},{\"Id\":\"kept\",\"Success\":false}"),
              "escaped and 8-bit values");

    // The first argument is ignored, through the export and the slot alike.
    for (std::int32_t reserved : {1, -1, 0x7fffffff}) {
        std::vector<char> viaExport(1024), viaSlot(1024);
        const std::uint32_t count = plugin.CS_Process(reserved, unknown.c_str(), viaExport.data(), 1024);
        const std::uint32_t slotCount = slots.process(slots.object, reserved, unknown.c_str(), viaSlot.data(), 1024);
        checkNumber(count, static_cast<std::uint32_t>(respond(exported, unknown).size() + 1),
                    "reserved " + std::to_string(reserved) + ": count");
        checkNumber(slotCount, count, "reserved " + std::to_string(reserved) + ": slot count");
        checkText(viaSlot.data(), viaExport.data(), "reserved " + std::to_string(reserved) + ": slot text");
    }

    // Nesting a million levels deep must not exhaust the 1 MB main stack.
    const std::size_t depth = 1'000'000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    checkText(respond(exported, R"({"Group":"X","Spell":{"Diagnosis":)" + nested + R"(,"Episodes":[{"Id":"E"}]}})"),
              unknownMethodResponse(R"({"Id":"E","Success":false})"), "a million nested arrays");
}

// The count tells the host whether the response fitted; nothing is written
// outside the buffer, and nothing at all below 256 bytes.
void checkCutOff(const Plugin& plugin, const Slots& slots) {
    currentSection = "cut-off arithmetic";
    const std::size_t base = unknownMethodResponse(R"({"Id":"","Success":false})").size();
    const auto requestOfLength = [&](std::size_t length) {
        return R"({"Group":"X","Spell":{"Episodes":[{"Id":")" + std::string(length - base, 'p') + R"("}]}})";
    };
    struct Case {
        std::size_t responseLength;
        std::uint32_t bufferSize;
        std::uint32_t count;
        bool complete;
    } cases[] = {
        {300, 256, 300, false}, {255, 256, 256, true}, {256, 256, 256, false},
        {254, 256, 255, true},  {300, 301, 301, true}, {300, 300, 300, false},
    };
    const std::size_t guard = 16;
    for (const Case& test : cases) {
        const std::string request = requestOfLength(test.responseLength);
        const std::string full = unknownMethodResponse(
            R"({"Id":")" + std::string(test.responseLength - base, 'p') + R"(","Success":false})");
        for (bool viaSlot : {false, true}) {
            const std::string what = std::to_string(test.responseLength) + " bytes in " +
                                     std::to_string(test.bufferSize) + (viaSlot ? " (slot 1)" : " (CS_Process)");
            std::vector<char> area(guard + test.bufferSize + guard, 'g');
            char* buffer = area.data() + guard;
            const std::uint32_t count =
                viaSlot ? slots.process(slots.object, 0, request.c_str(), buffer, test.bufferSize)
                        : plugin.CS_Process(0, request.c_str(), buffer, test.bufferSize);
            checkNumber(count, test.count, what + ": count");
            checkText(std::string(buffer, strnlen(buffer, test.bufferSize)),
                      test.complete ? full : full.substr(0, test.bufferSize - 1), what + ": stored text");
            check(std::string(area.data(), guard) == std::string(guard, 'g') &&
                      std::string(buffer + test.bufferSize, guard) == std::string(guard, 'g'),
                  what + ": nothing written outside the buffer");
        }
    }
    const std::string request = requestOfLength(300);
    for (std::uint32_t size : {0u, 1u, 255u}) {
        std::vector<char> buffer(256, 'u');
        checkNumber(plugin.CS_Process(0, request.c_str(), buffer.data(), size), std::uint32_t{0},
                    std::to_string(size) + "-byte buffer: count");
        checkNumber(slots.process(slots.object, 0, request.c_str(), buffer.data(), size), std::uint32_t{0},
                    std::to_string(size) + "-byte buffer: slot count");
        check(std::string(buffer.data(), 256) == std::string(256, 'u'),
              std::to_string(size) + "-byte buffer is left untouched");
    }
    checkNumber(plugin.CS_Process(0, request.c_str(), nullptr, 4096), std::uint32_t{0}, "null buffer");
}

// A holder of a file in the data directory, opened the way another program
// might have it open while the host prepares the plug-in.
class HeldFile {
public:
    HeldFile(const std::string& path, DWORD access, DWORD share)
        : handle(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};

void checkPreparation(const Plugin& plugin, const Slots& slots, const std::string& dataDirectory) {
    currentSection = "preparation";
    check(dataDirectory.size() > 3 && dataDirectory[1] == ':' && dataDirectory[2] == '\\' &&
              dataDirectory.back() == '\\',
          "the data directory is given with a drive letter and backslashes: " + dataDirectory);
    check(!plugin.CS_Prepare("Q:\\no\\such\\velmar\\directory\\"), "CS_Prepare on a missing directory fails");
    check(plugin.CS_Prepare(dataDirectory.c_str()), "CS_Prepare on " + dataDirectory);
    check(slots.prepare(slots.object, dataDirectory.c_str()), "slot 3 (Prepare) on " + dataDirectory);

    // Another program holding a reference file open for reading and writing
    // does not stop a preparation: the files are opened without a sharing lock.
    const std::string file = dataDirectory + "RuleDefs.csv.enc";
    {
        HeldFile writer(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        check(writer.isOpen(), "another program opens " + file + " for writing");
        check(plugin.CS_Prepare(dataDirectory.c_str()), "CS_Prepare while another program writes a reference file");
    }
    {
        // The counter-check that the platform enforces sharing at all: a
        // program that shares nothing keeps the plug-in out.
        HeldFile exclusive(file, GENERIC_READ, 0);
        check(exclusive.isOpen(), "another program opens " + file + " exclusively");
        check(!plugin.CS_Prepare(dataDirectory.c_str()), "CS_Prepare fails while a reference file is held exclusively");
    }
    check(plugin.CS_Prepare(dataDirectory.c_str()), "CS_Prepare once the file is released");
}

void checkSchema(const Plugin& plugin, const Slots& slots) {
    currentSection = "schema";
    const std::string exported = schemaOf([&](char* buffer, std::uint32_t size) { return plugin.CS_GetSchema(buffer, size); });
    const std::string throughSlot =
        schemaOf([&](char* buffer, std::uint32_t size) { return slots.getSchema(slots.object, buffer, size); });
    check(exported.rfind(R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"})", 0) == 0,
          "the schema starts with its header: " + shown(exported));
    checkText(throughSlot, exported, "slot 2 (GetSchema) writes what CS_GetSchema writes");
    // No minimum size: a small buffer holds the cut text and the full length comes back.
    std::vector<char> small(16, 'x');
    checkNumber(slots.getSchema(slots.object, small.data(), 16), static_cast<std::uint32_t>(exported.size()),
                "a 16-byte schema buffer: count");
    checkText(std::string(small.data()), exported.substr(0, 15), "a 16-byte schema buffer: text");
}

using Word = std::uintptr_t;

Word word(const void* pointer) { return reinterpret_cast<Word>(pointer); }

// What a raw call returned (EAX or RAX), and what it broke of the calling
// convention (empty when it kept to it).
struct RawOutcome {
    Word result = 0;
    std::string fault;
};

#if defined(__i386__)
// A member (`self` given) is thiscall: the callee removes its arguments. A C
// function is cdecl: the caller removes them.
RawOutcome callRaw(const void* function, const void* self, const std::vector<Word>& arguments) {
    const std::vector<std::uint32_t> words(arguments.begin(), arguments.end());
    const std::int32_t expected = self != nullptr ? 0 : -4 * static_cast<std::int32_t>(words.size());
    std::int32_t stackChange = 1;
    RawOutcome outcome;
    outcome.result = velmarRawCall(function, self, words.data(), static_cast<std::int32_t>(words.size()), &stackChange);
    if (stackChange != expected) {
        outcome.fault = "the stack pointer moved by " + std::to_string(stackChange) + " bytes across the call, not " +
                        std::to_string(expected);
    }
    return outcome;
}
#else
// Members and C functions alike: the object, if any, is the first argument;
// the callee gives back every preserved register as it found it.
RawOutcome callRaw(const void* function, const void* self, const std::vector<Word>& arguments) {
    std::uint64_t slots[5] = {};
    std::size_t count = 0;
    if (self != nullptr) slots[count++] = word(self);
    for (Word argument : arguments) slots[count++] = argument;
    PreservedRegisters patterns{};
    for (std::size_t index = 0; index < 7; ++index)
        patterns.general[index] = 0x5EED000000000000ull | (index + 1) * 0x1111;
    for (std::size_t index = 0; index < 20; ++index)
        patterns.vector[index] = 0xF10A700000000000ull | (index + 1) * 0x0101;
    CallReport report{};
    velmarRawCall(function, slots, &patterns, &report);
    RawOutcome outcome;
    outcome.result = report.result;
    static const char* const generalNames[] = {"RBX", "RSI", "RDI", "R12", "R13", "R14", "R15"};
    for (std::size_t index = 0; index < 7 && outcome.fault.empty(); ++index) {
        if (report.after.general[index] != patterns.general[index]) {
            outcome.fault = std::string(generalNames[index]) + " was not preserved";
        }
    }
    for (std::size_t index = 0; index < 20 && outcome.fault.empty(); ++index) {
        if (report.after.vector[index] != patterns.vector[index]) {
            outcome.fault = "XMM" + std::to_string(6 + index / 2) + " was not preserved";
        }
    }
    return outcome;
}
#endif

// The calling convention of every export and member, called from code that
// knows only the convention: on 32-bit Windows who removes the arguments (the
// callee for the object's slots and the class's members, thiscall; the caller
// for the C functions, cdecl), on 64-bit Windows that the registers the
// convention preserves come back unchanged; and where each result arrives.
void checkCallingConventions(const Plugin& plugin, const Slots& slots, const std::string& dataDirectory) {
    currentSection = "calling conventions";
    const std::string request = R"({"Group":"X","Spell":{"Episodes":[{"Id":"E1"}]}})";
    std::vector<char> buffer(4096);
    const std::uint32_t processCount = plugin.CS_Process(0, request.c_str(), buffer.data(), 4096);
    const void* classObject = nullptr;
    const void* otherObject = nullptr;
    enum class Result { any, processCount, prepared, self };
    struct Call {
        const char* what;
        const void* function;
        const void* self;  // the object, for a member
        std::vector<Word> arguments;
        Result result;
    };
    const std::vector<Call> calls = {
        {"CS_Process",
         as<const void*>(plugin.CS_Process),
         nullptr,
         {0, word(request.c_str()), word(buffer.data()), 4096},
         Result::processCount},
        {"CS_GetSchema", as<const void*>(plugin.CS_GetSchema), nullptr, {word(buffer.data()), 4096}, Result::any},
        {"CS_Prepare", as<const void*>(plugin.CS_Prepare), nullptr, {word(dataDirectory.c_str())}, Result::prepared},
        {"Info", as<const void*>(plugin.Info), nullptr, {word(buffer.data())}, Result::any},
        {"slot 0", as<const void*>(slots.destroy), slots.object, {0}, Result::self},
        {"slot 1",
         as<const void*>(slots.process),
         slots.object,
         {0, word(request.c_str()), word(buffer.data()), 4096},
         Result::processCount},
        {"slot 2", as<const void*>(slots.getSchema), slots.object, {word(buffer.data()), 4096}, Result::any},
        {"slot 3", as<const void*>(slots.prepare), slots.object, {word(dataDirectory.c_str())}, Result::prepared},
        {microsoftDefaultConstructor, as<const void*>(plugin.defaultConstructor), &classObject, {}, Result::self},
        {microsoftCopyConstructor,
         as<const void*>(plugin.copyConstructor),
         &otherObject,
         {word(&classObject)},
         Result::self},
        {microsoftCopyAssignment,
         as<const void*>(plugin.copyAssignment),
         &otherObject,
         {word(&classObject)},
         Result::self},
    };
    for (const Call& call : calls) {
        const std::string what = call.what;
        const RawOutcome outcome = callRaw(call.function, call.self, call.arguments);
        check(outcome.fault.empty(), what + ": " + outcome.fault);
        const auto low32 = static_cast<std::uint32_t>(outcome.result);
        switch (call.result) {
            case Result::any: break;
            case Result::processCount:
                checkNumber(low32, processCount, what + ": result");
                break;
            case Result::prepared:
                checkNumber(low32 & 0xFFu, 1u, what + ": result in AL");
                break;
            case Result::self:
                checkNumber(outcome.result, word(call.self), what + ": returns the object");
                break;
        }
    }
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    check(in.good(), "reading " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every request of the file, through CS_Process and through slot 1, must
// give exactly the expected response.
void checkGrouping(const Plugin& plugin, const Slots& slots, const std::string& requestsPath,
                   const std::string& expectedPath) {
    currentSection = "grouping " + requestsPath;
    const std::vector<std::string> requests = linesOf(requestsPath);
    const std::vector<std::string> expected = linesOf(expectedPath);
    checkNumber(requests.size(), expected.size(), "as many expected responses as requests");
    check(!requests.empty(), "the file holds requests");
    const RawProcess exported = [&](const char* request, char* buffer, std::uint32_t size) {
        return plugin.CS_Process(0, request, buffer, size);
    };
    const RawProcess throughSlot = [&](const char* request, char* buffer, std::uint32_t size) {
        return slots.process(slots.object, 0, request, buffer, size);
    };
    for (std::size_t line = 0; line < requests.size() && line < expected.size(); ++line) {
        const std::string where = "line " + std::to_string(line + 1);
        checkText(respond(exported, requests[line]), expected[line], where + " through CS_Process");
        checkText(respond(throughSlot, requests[line]), expected[line], where + " through slot 1");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: %s DLL DATA_DIRECTORY [REQUESTS EXPECTED]...\n", argv[0]);
        return 2;
    }
    Plugin plugin;
    if (!load(argv[1], plugin)) {
        std::printf("%d of %d checks failed: the plug-in could not be loaded\n", failures, checks);
        return 1;
    }
    checkIdentity(plugin);
    checkClassMembers(plugin);
    void* object = checkConcurrentCreation(plugin);
    if (object == nullptr) {
        std::printf("%d of %d checks failed: GetPlugin returned no object\n", failures, checks);
        return 1;
    }
    const Slots slots = slotsOf(object);
    checkObject(plugin, slots);
    checkBeforePreparation(plugin, slots);
    checkPreparation(plugin, slots, argv[2]);
    checkRequestHandling(plugin, slots);
    checkCutOff(plugin, slots);
    checkSchema(plugin, slots);
    checkCallingConventions(plugin, slots, argv[2]);
    for (int index = 3; index + 1 < argc; index += 2) checkGrouping(plugin, slots, argv[index], argv[index + 1]);

    // A host's delete lands in slot 0; the library keeps its object.
    currentSection = "slot 0";
    check(slots.destroy(slots.object, 1) == slots.object, "slot 0 (deleting destructor) returns the object");
    check(plugin.GetPlugin() == slots.object, "the object outlives a host's delete");
    checkText(respond([&](const char* r, char* b, std::uint32_t s) { return plugin.CS_Process(0, r, b, s); },
                      R"({"Group":"X","Spell":{"Episodes":[]}})"),
              unknownMethodResponse(""), "the object still answers after a host's delete");

    check(FreeLibrary(plugin.module) != 0, "FreeLibrary");
    std::printf("%d of %d checks failed\n", failures, checks);
    return failures == 0 ? 0 : 1;
}
