#pragma once

#include "plugin/PlatformExport.h"

#include <cstdint>

// The object interface a host reaches through GetPlugin. It has no state; the
// order of the virtual operations (destructor, Process, GetSchema, Prepare) is
// part of the binary interface hosts are built against and must not change.
// It lives in the global namespace because hosts know it by this plain name.
class VELMAR_EXPORT IProcessor {
public:
    IProcessor();
    IProcessor(const IProcessor& other);
    IProcessor& operator=(const IProcessor& other);
    virtual ~IProcessor();

    // Groups one JSON request into `responseBuffer`; `reserved` is ignored.
    // Returns the response length plus one when it fitted, the full length
    // when it was cut, and 0 when the buffer is null or below 256 bytes.
    virtual std::uint32_t Process(std::int32_t reserved, const char* request, char* responseBuffer,
                                  std::uint32_t responseSize) = 0;
    // Writes the JSON schema into `schemaBuffer` with the same counting rules.
    virtual std::uint32_t GetSchema(char* schemaBuffer, std::uint32_t schemaSize) = 0;
    // Loads the reference files from `dataDirectory` and readies every method.
    virtual bool Prepare(const char* dataDirectory) = 0;
};
