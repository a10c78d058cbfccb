#pragma once

#include "plugin/PlatformExport.h"

#include <cstdint>

// The object interface a host reaches through GetPlugin. It has no state; the
// order of the virtual operations (destructor, Process, GetSchema, Prepare) is
// part of the binary interface hosts are built against and must not change.
// It lives in the global namespace because hosts know it by this plain name.
//
// Windows hosts are built with Microsoft's compiler. Its table for this class
// has four slots, on 32-bit Windows each called with `thiscall` (object in
// ECX, arguments on the stack, removed by the callee), on 64-bit Windows with
// the platform's one calling convention (object in RCX, then RDX, R8, R9):
// slot 0 a single deleting destructor taking an unsigned flags argument
// (bit 0: free the memory afterwards), then Process, GetSchema and Prepare.
// GCC would put two destructor entries first and shift every operation by
// one, so both Windows builds declare slot 0 as the ordinary virtual
// `destroyOnHostRequest` and the real destructor last, after the four slots
// a host knows of.
class VELMAR_CLASS_EXPORT IProcessor {
public:
    IProcessor();
    IProcessor(const IProcessor& other);
    IProcessor& operator=(const IProcessor& other);
#if defined(_WIN32)
    // Slot 0, where a host's `delete` lands. The one processor object belongs
    // to the library and lives until the library is unloaded, so a host's
    // request to destroy or free it is ignored (honouring it would leave the
    // library with a dead object and free memory that was never allocated).
    // Returns the object, as Microsoft's deleting destructors do.
    virtual void* VELMAR_THISCALL destroyOnHostRequest(unsigned int flags);
#else
    virtual ~IProcessor();
#endif

    // Groups one JSON request into `responseBuffer`; `reserved` is ignored.
    // Returns the response length plus one when it fitted, the full length
    // when it was cut, and 0 when the buffer is null or below 256 bytes.
    virtual std::uint32_t VELMAR_THISCALL Process(std::int32_t reserved, const char* request, char* responseBuffer,
                                                  std::uint32_t responseSize) = 0;
    // Writes the JSON schema into `schemaBuffer` with the same counting rules.
    virtual std::uint32_t VELMAR_THISCALL GetSchema(char* schemaBuffer, std::uint32_t schemaSize) = 0;
    // Loads the reference files from `dataDirectory` and readies every method.
    virtual bool VELMAR_THISCALL Prepare(const char* dataDirectory) = 0;

#if defined(_WIN32)
    // Beyond the four slots hosts know of; used only inside the library.
    virtual ~IProcessor();
#endif
};
