// Arbitrary bytes as a grouping request, after preparation on the demo data.
// The first byte chooses a method and whether the bytes are sent as they are
// or as the continuation of an object naming that method; the next two give
// the buffer size, so the cut-off and guard-byte rules are exercised too.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmar::fuzz::prepareOnDemoData();
    if (size < 3) return 0;
    const std::uint8_t selector = data[0];
    const std::uint32_t bufferSize = 200u + ((std::uint32_t{data[1]} << 8 | data[2]) % 8000u);
    std::string request;
    if (selector & 1) {
        const std::string_view method = velmar::fuzz::methodNames[(selector >> 1) % velmar::fuzz::methodNames.size()];
        request = "{\"Group\":\"" + std::string(method) + "\",";
    }
    request.append(reinterpret_cast<const char*>(data + 3), size - 3);
    velmar::fuzz::processChecked(request.c_str(), bufferSize);
    return 0;
}
