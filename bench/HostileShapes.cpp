// The cost of hostile request shapes against the typical examples. Each shape
// (a member repeated thousands of times, long arrays, many episodes, many
// extra items, long strings, deep nesting, ...) is grown to the same size and
// grouped through CS_Process on the demo classification; its time per KB of
// request is compared with the time per KB of the example requests of the
// same method, and the heap it holds at its peak with its own size.
//
//   velmar-bench-shapes DATA_DIR EXAMPLES_DIR [--kilobytes N] [--only TEXT]
//
// --kilobytes  the size of every shape (default 1024)
// --only       measure only the shapes whose description contains TEXT
//
// Prints one row per shape, then the two figures:
//   FIGURE <tab> name <tab> ratio <tab> comparison and target <tab> met|MISSED
#include "BenchSupport.h"
#include "generator/HostileRequests.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

// Every allocation of the process, the plug-in's included (the executable's
// operator new takes precedence over the C++ library's), is counted, so that
// the peak of one call can be read.
namespace {
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* counted(void* block) {
    if (block == nullptr) throw std::bad_alloc();
    const std::int64_t live = liveBytes += static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}
void release(void* block) noexcept {
    if (block == nullptr) return;
    liveBytes -= static_cast<std::int64_t>(malloc_usable_size(block));
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace {

using velmar::bench::HostileRequest;
using velmar::bench::LoadedPlugin;

constexpr std::uint32_t responseBytes = 1u << 20;

struct Cost {
    double secondsPerKilobyte = 0.0;
    double peakPerByte = 0.0;
};

// Groups every request once per round; the fastest of the rounds counts.
Cost measure(const std::vector<std::string>& requests, int rounds, int repeats) {
    const LoadedPlugin& plugin = LoadedPlugin::instance();
    static std::vector<char> response(responseBytes);
    std::size_t bytes = 0;
    for (const std::string& request : requests) bytes += request.size();
    double best = 0.0;
    std::int64_t peak = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::int64_t before = liveBytes.load();
        peakBytes = before;
        const auto start = std::chrono::steady_clock::now();
        for (int repeat = 0; repeat < repeats; ++repeat) {
            for (const std::string& request : requests) {
                plugin.process(0, request.c_str(), response.data(), responseBytes);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
        if (round == 0 || seconds < best) best = seconds;
        peak = std::max(peak, peakBytes.load() - before);
    }
    return Cost{best / (static_cast<double>(bytes) / 1024.0), static_cast<double>(peak) / static_cast<double>(bytes)};
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream input(path);
    for (std::string line; std::getline(input, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage = "usage: velmar-bench-shapes DATA_DIR EXAMPLES_DIR [--kilobytes N] [--only TEXT]\n";
    if (argc < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string directory = argv[1];
    if (directory.empty() || directory.back() != '/') directory += '/';
    const std::string examples = argv[2];
    std::size_t kilobytes = 1024;
    std::string only;
    for (int index = 3; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--kilobytes" && index + 1 < argc) {
            kilobytes = std::strtoul(argv[++index], nullptr, 10);
        } else if (option == "--only" && index + 1 < argc) {
            only = argv[++index];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!LoadedPlugin::instance().prepare(directory.c_str())) {
        std::fprintf(stderr, "velmar-bench-shapes: CS_Prepare failed on %s\n", directory.c_str());
        return 1;
    }

    std::vector<HostileRequest> shapes = velmar::bench::hostileRequests(kilobytes * 1024);
    std::erase_if(shapes, [&](const HostileRequest& shape) { return shape.shape.find(only) == std::string::npos; });
    std::map<std::string, Cost> typical;
    for (const HostileRequest& shape : shapes) {
        if (typical.count(shape.method)) continue;
        const std::vector<std::string> lines = readLines(examples + "/" + lowerCase(shape.method) + ".requests.jsonl");
        if (lines.empty()) {
            std::fprintf(stderr, "velmar-bench-shapes: no %s examples in %s\n", shape.method.c_str(), examples.c_str());
            return 3;
        }
        typical[shape.method] = measure(lines, 5, 200);
        std::printf("typical %s example: %.1f us per KB, peak heap %.1f times its size\n", shape.method.c_str(),
                    typical[shape.method].secondsPerKilobyte * 1e6, typical[shape.method].peakPerByte);
    }

    std::printf("\n%-42s %8s %12s %14s %14s\n", "shape", "KB", "us per KB", "/ typical", "peak / size");
    double worstTime = 0.0;
    double worstMemory = 0.0;
    std::string worstTimeShape;
    std::string worstMemoryShape;
    for (const HostileRequest& shape : shapes) {
        const Cost cost = measure({shape.text}, 3, 1);
        const double ratio = cost.secondsPerKilobyte / typical[shape.method].secondsPerKilobyte;
        std::printf("%-42s %8zu %12.1f %14.2f %14.2f\n", shape.shape.c_str(), shape.text.size() / 1024,
                    cost.secondsPerKilobyte * 1e6, ratio, cost.peakPerByte);
        if (ratio > worstTime) {
            worstTime = ratio;
            worstTimeShape = shape.shape;
        }
        if (cost.peakPerByte > worstMemory) {
            worstMemory = cost.peakPerByte;
            worstMemoryShape = shape.shape;
        }
    }
    std::printf("\nFIGURE\thostile shapes: worst time per KB / typical example (%s)\t%.2f\t<= 3.0\t%s\n",
                worstTimeShape.c_str(), worstTime, worstTime <= 3.0 ? "met" : "MISSED");
    std::printf("FIGURE\thostile shapes: worst peak heap / request size (%s)\t%.2f\t<= 8.0\t%s\n",
                worstMemoryShape.c_str(), worstMemory, worstMemory <= 8.0 ? "met" : "MISSED");
    return 0;
}
