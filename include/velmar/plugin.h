/*
 * velmar/plugin.h: the C interface of the Velmar grouping plug-in, as a host
 * sees it. Plain C (C99 or later) and C++; the plug-in itself is built against
 * these very declarations, so they are exactly what the library exports.
 *
 * The plug-in is one shared library: Velmar_2324.so on Linux, Velmar_2324.dll
 * on Windows, built for 32-bit (x86) and for 64-bit (x64) hosts with the same
 * exports. Its functions have C linkage, undecorated names and the platform's
 * default C calling convention (cdecl on 32-bit x86: arguments pushed right to
 * left, removed by the caller; on x64 the platform's one calling convention).
 * A host either links the library and calls the functions declared below
 * (CMake: the imported target Velmar::Plugin of find_package(Velmar);
 * pkg-config: velmar), or loads it at run time (dlopen, LoadLibrary), looks
 * each name up (dlsym, GetProcAddress) and calls it through the
 * Velmar...Function pointer types below, which are the exact types of the
 * exports.
 *
 * On Windows the functions themselves are not declared for hosts: <windows.h>
 * declares a GetVersion of its own, and Windows hosts load the DLL with
 * LoadLibrary. Elsewhere a host that loads the library at run time and wants
 * none of the names declared defines VELMAR_NO_PROTOTYPES before including
 * this header.
 *
 * Calling order
 *   1. GetVersion: the interface version; a host built against this header
 *      should refuse a plug-in that does not return VELMAR_INTERFACE_VERSION.
 *   2. The identity (Info, CS_PluginName, CS_ProtocolFormat, CS_Description,
 *      CS_VersionMjr, CS_VersionMnr): constants, callable at any time.
 *   3. CS_Prepare with the directory of the six reference files.
 *   4. CS_Process for each request, CS_GetSchema for the schema, as often as
 *      needed. A later CS_Prepare replaces the reference data.
 *
 * Threads
 *   CS_Process and CS_GetSchema may run on any number of threads at once.
 *   CS_Prepare must not overlap any other call. The identity functions never
 *   touch the plug-in's state.
 *
 * Strings and buffers
 *   Every text passed in is NUL-terminated; requests and responses are UTF-8
 *   JSON. The strings the identity functions return are constants of the
 *   library, valid while it is loaded; never free them. Buffers are the
 *   caller's: the plug-in writes into them and keeps no pointer to them.
 *
 *   The counting rule of CS_Process and CS_GetSchema, for a result r and a
 *   buffer of `size` bytes:
 *     r == 0        nothing was written (see each function);
 *     r <  size     the whole text fitted: r - 1 characters and a NUL;
 *     r >= size     the text may have been cut: the buffer holds its first
 *                   size - 1 characters and a NUL, and r is the text's full
 *                   length. (r == size also happens when the text and its
 *                   NUL filled the buffer exactly.) Call again with a buffer
 *                   of at least r + 2 bytes: the answer is then unambiguous.
 *
 * Nothing here throws or aborts on bad data: problems of a request are
 * grouping errors inside its response, never a failed call.
 *
 * The object on Windows
 *   Hosts built with Microsoft's compiler may also call the object GetPlugin
 *   returns through its C++ class, IProcessor, which the DLL lays out and
 *   exports as that compiler does. The class has no data; the object's first
 *   pointer-sized word points at a table of four slots:
 *     0  the deleting destructor: void* (unsigned int flags). Microsoft's
 *        compiler puts one scalar deleting destructor here (bit 0 of flags:
 *        free the memory too), where the Itanium C++ ABI of GCC and Clang
 *        would put two destructors. The object belongs to the DLL: a host's
 *        delete of it is ignored and the slot returns the object.
 *     1  uint32_t Process(int32_t reserved, const char* request,
 *                         char* responseBuffer, uint32_t responseSize)
 *     2  uint32_t GetSchema(char* schemaBuffer, uint32_t schemaSize)
 *     3  bool Prepare(const char* dataDirectory)
 *   Slots 1 to 3 do exactly what CS_Process, CS_GetSchema and CS_Prepare do.
 *   On 32-bit Windows every slot and member is __thiscall (the object in
 *   ECX, the arguments on the stack, removed by the callee); on 64-bit Windows
 *   there is one calling convention, and the object is the first argument
 *   (RCX). The DLL exports the class's default constructor, copy constructor
 *   and copy assignment (which copies nothing) and its table under
 *   Microsoft's names:
 *     32-bit: ??0IProcessor@@QAE@XZ, ??0IProcessor@@QAE@ABV0@@Z,
 *             ??4IProcessor@@QAEAAV0@ABV0@@Z, ??_7IProcessor@@6B@
 *     64-bit: ??0IProcessor@@QEAA@XZ, ??0IProcessor@@QEAA@AEBV0@@Z,
 *             ??4IProcessor@@QEAAAEAV0@AEBV0@@Z, ??_7IProcessor@@6B@
 *   On Linux the class is an ordinary C++ class of the Itanium ABI with the
 *   same operations in the same order (a virtual destructor first).
 */
#ifndef VELMAR_PLUGIN_H
#define VELMAR_PLUGIN_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The interface version GetVersion returns. */
#define VELMAR_INTERFACE_VERSION 11

/* The smallest response buffer CS_Process writes into, in bytes. */
#define VELMAR_MINIMUM_RESPONSE_SIZE 256

/* The calling convention of every export. */
#if defined(_WIN32)
#define VELMAR_CALL __cdecl
#else
#define VELMAR_CALL
#endif

/* The export mark, set only while the plug-in itself is compiled. */
#if defined(VELMAR_BUILDING_PLUGIN) && defined(_WIN32)
#define VELMAR_API __declspec(dllexport)
#elif defined(VELMAR_BUILDING_PLUGIN)
#define VELMAR_API __attribute__((visibility("default")))
#else
#define VELMAR_API
#endif

#ifdef __cplusplus
/* The plug-in's object; C++ hosts know it by this name, C hosts as an
   opaque struct. Every operation of the object is also reachable through the
   CS_ functions, which is how a C host uses it. */
class IProcessor;
extern "C" {
#else
typedef struct IProcessor IProcessor;
#endif

/*
 * The identity record Info fills: two 32-bit integers followed by four
 * pointers, laid out by the ordinary C rules with no packing (24 bytes on
 * 32-bit Windows, 40 on 64-bit Windows and Linux). The caller owns the record;
 * the plug-in writes all six fields, and the four strings are the very
 * constants that CS_PluginName, CS_ProtocolFormat and CS_Description return.
 */
typedef struct PluginInfo {
    int32_t versionMajor;       /* 1, as CS_VersionMjr */
    int32_t versionMinor;       /* 0, as CS_VersionMnr */
    const char* name;           /* "Velmar_2324", as CS_PluginName */
    const char* pluginType;     /* "Processor" */
    const char* protocolFormat; /* "JSON", as CS_ProtocolFormat */
    const char* description;    /* "Velmar Grouper 2023-24", as CS_Description */
} PluginInfo;

#if defined(VELMAR_BUILDING_PLUGIN) || !(defined(_WIN32) || defined(VELMAR_NO_PROTOTYPES))

/* The interface version: VELMAR_INTERFACE_VERSION (11). */
VELMAR_API int32_t VELMAR_CALL GetVersion(void);

/* The one plug-in object, created on the first call (thread-safely) and
   destroyed when the library is unloaded; every call returns the same
   address. Null only when memory ran out. Do not delete it. */
VELMAR_API IProcessor* VELMAR_CALL GetPlugin(void);

/* Fills the caller's record; a null pointer is ignored. */
VELMAR_API void VELMAR_CALL Info(PluginInfo* info);

/* "Velmar_2324". */
VELMAR_API const char* VELMAR_CALL CS_PluginName(void);
/* "JSON". */
VELMAR_API const char* VELMAR_CALL CS_ProtocolFormat(void);
/* "Velmar Grouper 2023-24". */
VELMAR_API const char* VELMAR_CALL CS_Description(void);
/* The plug-in's own version: 1 and 0. */
VELMAR_API int32_t VELMAR_CALL CS_VersionMjr(void);
VELMAR_API int32_t VELMAR_CALL CS_VersionMnr(void);

/*
 * Writes the JSON schema (the methods with their input and output fields)
 * into schemaBuffer, by the counting rule above. With a null buffer or a size
 * of 0 it writes nothing and returns the schema's length, so a host can
 * allocate that plus one byte. Before a successful CS_Prepare the schema's
 * "Modes" array is empty.
 */
VELMAR_API uint32_t VELMAR_CALL CS_GetSchema(char* schemaBuffer, uint32_t schemaSize);

/*
 * Loads the six reference files from dataDirectory, which must end with a
 * path separator ("/srv/hrg/2324/", "C:\Velmar\Data\"): the file names are
 * appended to it as they are. True only when all six files loaded and every
 * grouping method prepared. When the files do not load, no method answers
 * until a later CS_Prepare succeeds; when they load but a method misses its
 * tables, the other methods work. The key of the files comes from the
 * environment variable VELMAR_REFERENCE_KEY when it is set, otherwise from the
 * build's default.
 */
VELMAR_API bool VELMAR_CALL CS_Prepare(const char* dataDirectory);

/*
 * Groups one request, a JSON object on one line naming its method in "Group",
 * into responseBuffer, by the counting rule above. `reserved` is ignored (pass
 * 0). The result is 0, and nothing is written, when responseBuffer is null,
 * responseSize is below VELMAR_MINIMUM_RESPONSE_SIZE, or memory ran out. A
 * request that is not one JSON object with a string "Group" is answered "{}".
 */
VELMAR_API uint32_t VELMAR_CALL CS_Process(int32_t reserved, const char* request, char* responseBuffer,
                                           uint32_t responseSize);

#endif /* the prototypes */

/* The exports' types, for hosts that look them up at run time. */
typedef int32_t(VELMAR_CALL* VelmarIntegerFunction)(void); /* GetVersion, CS_VersionMjr, CS_VersionMnr */
typedef const char*(VELMAR_CALL* VelmarTextFunction)(void); /* CS_PluginName, CS_ProtocolFormat, CS_Description */
typedef IProcessor*(VELMAR_CALL* VelmarGetPluginFunction)(void);
typedef void(VELMAR_CALL* VelmarInfoFunction)(PluginInfo* info);
typedef uint32_t(VELMAR_CALL* VelmarGetSchemaFunction)(char* schemaBuffer, uint32_t schemaSize);
typedef bool(VELMAR_CALL* VelmarPrepareFunction)(const char* dataDirectory);
typedef uint32_t(VELMAR_CALL* VelmarProcessFunction)(int32_t reserved, const char* request, char* responseBuffer,
                                                     uint32_t responseSize);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMAR_PLUGIN_H */
