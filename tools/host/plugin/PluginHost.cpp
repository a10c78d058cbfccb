/*
 * Wraps the plug-in's C functions in calls that repeat with a larger buffer until an answer is
 * known to be whole. That is so only when the returned count is below the buffer's size. Sizes
 * cross the interface as 32-bit numbers, so both the size passed and the growth stop at the
 * largest of these.
 */
#include "host/plugin/PluginHost.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace velmar::host {

namespace {

constexpr std::size_t largestBuffer = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sizeArgument(const std::vector<char>& bytes) {
    return static_cast<std::uint32_t>(std::min(bytes.size(), largestBuffer));
}

}  // namespace

ResponseBuffer::ResponseBuffer(std::size_t initialSize)
    : bytes(std::max(initialSize, PluginHost::minimumResponseBuffer)) {}

// Doubling keeps the number of repeated calls low when the result understates the need. For size
// 100, a result of 100 gives 200 and a result of 500 gives 502. Comparing with half the maximum
// first keeps the doubling from overflowing.
std::size_t grownBufferSize(std::size_t size, std::uint32_t result) {
    std::size_t needed = static_cast<std::size_t>(result) + 2;
    std::size_t doubled = size > largestBuffer / 2 ? largestBuffer : size * 2;
    return std::min(std::max(needed, doubled), largestBuffer);
}

PluginHost::PluginHost(const PluginLibrary& pluginLibrary) : library(pluginLibrary) {}

std::int32_t PluginHost::interfaceVersion() const { return library.getVersion(); }

void PluginHost::createProcessor() const { library.getPlugin(); }

bool PluginHost::prepare(const std::string& dataDirectory) const { return library.prepare(dataDirectory.c_str()); }

std::string PluginHost::schema() const {
    std::vector<char> bytes(64 * 1024);
    for (;;) {
        std::uint32_t result = library.getSchema(bytes.data(), sizeArgument(bytes));
        if (result == 0) throw std::runtime_error("the plug-in returned no schema");
        if (result < bytes.size()) return std::string(bytes.data(), result - 1);
        if (bytes.size() >= largestBuffer) throw std::runtime_error("the schema does not fit in 4 GiB");
        bytes.assign(grownBufferSize(bytes.size(), result), '\0');
    }
}

// Each round sends the request again from the start, so a buffer that has grown spares later
// requests the repeat.
std::string_view PluginHost::process(const char* request, ResponseBuffer& buffer) const {
    for (;;) {
        std::vector<char>& bytes = buffer.bytes;
        std::uint32_t result = library.process(0, request, bytes.data(), sizeArgument(bytes));
        if (result == 0) throw std::runtime_error("the plug-in wrote no response");
        // Below the size: whole, and the count includes the terminator.
        if (result < bytes.size()) return std::string_view(bytes.data(), result - 1);
        if (bytes.size() >= largestBuffer) throw std::runtime_error("a response does not fit in 4 GiB");
        bytes.assign(grownBufferSize(bytes.size(), result), '\0');
    }
}

// The limit is tested before the fit, so an overlong response is refused even when a reused buffer
// could hold it.
std::optional<std::string_view> PluginHost::processWithin(const char* request, ResponseBuffer& buffer,
                                                          std::size_t maxResponseSize) const {
    // Three below the largest size, so that limit + 3 can still be passed as a 32-bit number.
    const std::size_t limit = std::min(maxResponseSize, largestBuffer - 3);
    for (;;) {
        std::vector<char>& bytes = buffer.bytes;
        std::uint32_t result = library.process(0, request, bytes.data(), sizeArgument(bytes));
        if (result == 0) throw std::runtime_error("the plug-in wrote no response");
        // The response is at least result - 1 bytes long (exactly, when the
        // result is below the buffer's size).
        if (static_cast<std::size_t>(result) - 1 > limit) return std::nullopt;
        if (result < bytes.size()) return std::string_view(bytes.data(), result - 1);
        // result <= limit + 1: a buffer of limit + 3 bytes answers unambiguously.
        std::size_t grown = std::min(grownBufferSize(bytes.size(), result), limit + 3);
        // With a limit of 1000, a size of 800 and a result of 900, doubling gives 1600 and the cap
        // cuts it to 1003. As result + 2 is at most limit + 3 here, the cap holds.
        bytes.assign(std::max(grown, static_cast<std::size_t>(result) + 2), '\0');
    }
}

}  // namespace velmar::host
