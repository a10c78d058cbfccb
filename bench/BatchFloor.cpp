// The grouping work of a batch without a host: reads a file of requests, one
// per line, prepares the plug-in and groups every line single-threaded with
// CS_Process, timing only the grouping calls. Against the time of the host's
// single-thread run on the same file it gives the host's own share.
//
//   velmar-bench-batch DATA_DIR REQUESTS_FILE   (prints: seconds requests)
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmar-bench-batch DATA_DIR REQUESTS_FILE\n");
        return 2;
    }
    std::string directory = argv[1];
    if (directory.empty() || directory.back() != '/') directory += '/';
    const velmar::bench::LoadedPlugin& plugin = velmar::bench::LoadedPlugin::instance();
    if (!plugin.prepare(directory.c_str())) {
        std::fprintf(stderr, "velmar-bench-batch: CS_Prepare failed on %s\n", directory.c_str());
        return 1;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "velmar-bench-batch: cannot read %s\n", argv[2]);
        return 3;
    }
    std::vector<char> response(std::size_t{1} << 22);
    std::vector<std::string> lines;
    double seconds = 0.0;
    long long requests = 0;
    std::string line;
    // Read in slices, so that the file never has to fit in memory at once.
    while (input) {
        lines.clear();
        while (lines.size() < 10000 && std::getline(input, line)) {
            if (!line.empty()) lines.push_back(line);
        }
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& request : lines) {
            plugin.process(0, request.c_str(), response.data(), static_cast<std::uint32_t>(response.size()));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        requests += static_cast<long long>(lines.size());
    }
    std::printf("%.3f %lld\n", seconds, requests);
    return 0;
}
