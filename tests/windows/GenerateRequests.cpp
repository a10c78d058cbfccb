// Writes COUNT generated mixed grouping requests (tests/tools/RequestGenerator)
// to standard output, one per line, the same text for the same SEED on every
// run. scripts/test-windows groups them with the Linux build and with each
// Windows build, which must agree byte for byte.
//
//   velmar_generate_requests SEED COUNT
#include "RequestGenerator.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool parse(const char* text, std::uint32_t& value) {
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, value);
    return *text != '\0' && error == std::errc() && stop == end;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t seed = 0;
    std::uint32_t count = 0;
    if (argc != 3 || !parse(argv[1], seed) || !parse(argv[2], count)) {
        std::fprintf(stderr, "usage: %s SEED COUNT\n", argv[0]);
        return 2;
    }
    velmar::test::RequestGenerator generator(seed);
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::string line = generator.next() + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 3;
    }
    return std::fflush(stdout) == 0 ? 0 : 3;
}
