#pragma once

#include "host/plugin/PluginLibrary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// A response buffer that a grouping thread reuses from request to request. It
// starts at `initialSize` bytes and grows whenever the plug-in reports that a
// response did not fit.
class ResponseBuffer {
public:
    explicit ResponseBuffer(std::size_t initialSize);
    std::vector<char> bytes;
};

// Speaks to a loaded plug-in through its exported C functions, in the order
// hosts use them: version, plug-in object, preparation, schema, then any
// number of requests. `process` may be called from several threads at once
// once preparation is over (the plug-in groups reentrantly); `prepare` must
// not overlap any other call.
class PluginHost {
public:
    // The plug-in never writes a response into a buffer below this size.
    static constexpr std::size_t minimumResponseBuffer = VELMAR_MINIMUM_RESPONSE_SIZE;

    explicit PluginHost(const PluginLibrary& library);

    std::int32_t interfaceVersion() const;
    // Creates the plug-in's processor object (GetPlugin).
    void createProcessor() const;
    // `dataDirectory` is passed as given; the caller adds the separator.
    bool prepare(const std::string& dataDirectory) const;
    // The schema text, whole; throws std::runtime_error when it cannot be had.
    std::string schema() const;
    // Groups one request; the response stays valid in `buffer` until the next
    // call with the same buffer. Throws std::runtime_error if the plug-in
    // gives no usable answer.
    std::string_view process(const char* request, ResponseBuffer& buffer) const;
    // The same with the response bounded: nullopt when it would be longer
    // than `maxResponseSize` bytes, and `buffer` never grows beyond about that
    // size (the plug-in counts what does not fit without storing it).
    std::optional<std::string_view> processWithin(const char* request, ResponseBuffer& buffer,
                                                  std::size_t maxResponseSize) const;

private:
    const PluginLibrary& library;
};

// The next buffer size after a call returned `result` for a buffer of
// `size` bytes: a result at or above the size means the text may have been
// cut (a result equal to the size is ambiguous), so the next buffer holds at
// least result + 2 bytes, which makes the following answer unambiguous.
std::size_t grownBufferSize(std::size_t size, std::uint32_t result);

}  // namespace velmar::host
