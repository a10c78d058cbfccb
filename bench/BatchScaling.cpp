// How grouping alone scales with threads, without the host: reads a file of
// requests into memory, prepares the plug-in once, then groups the whole
// batch on one thread and again on N threads (each taking slices of 64
// requests from a shared counter, as the host's workers take batches), and
// prints both times with the processor time the grouping threads used.
//
// Two other kinds of work tell what bounds the figure:
//   --processes  the N shares run in N forked processes instead of threads
//                (the prepared data shared copy-on-write, nothing else): when
//                processes scale and threads do not, the bound is inside the
//                process (allocator, shared cache lines, thread-local storage);
//                when neither does, it is the machine.
//   --spin       a plain integer loop per request in place of CS_Process: the
//                machine's ceiling for work that touches no memory (clock,
//                shared physical cores, the neighbours' load).
//
//   velmar-bench-scaling [--threads N] [--processes | --spin] DATA_DIR REQUESTS_FILE
//
// Prints, on the last line: seconds-1 seconds-N cpu-seconds-1 cpu-seconds-N N
// (cpu seconds are the grouping threads' or processes' own, summed), after a
// readable account on the lines before.
#include "BenchSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t requestsPerSlice = 64;
constexpr std::size_t responseBufferSize = std::size_t{1} << 22;

enum class Kind { threads, processes, spin };

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// About as long per request as grouping one, touching no memory; the result
// is kept so that the loop is not optimised away.
std::uint64_t spinFor(std::uint64_t seed) {
    std::uint64_t x = seed | 1;
    for (int step = 0; step < 8000; ++step) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

struct Batch {
    std::vector<std::string> requests;
    std::atomic<std::size_t> nextSlice{0};
    std::atomic<std::uint64_t> sink{0};
};

// Groups slices of the batch until none is left; returns the processor
// seconds this thread spent.
double groupSlices(Batch& batch, Kind kind, std::size_t share, std::size_t shares) {
    const velmar::bench::LoadedPlugin& plugin = velmar::bench::LoadedPlugin::instance();
    std::vector<char> response(responseBufferSize);
    std::uint64_t sink = 0;
    const double start = threadCpuSeconds();
    const std::size_t slices = (batch.requests.size() + requestsPerSlice - 1) / requestsPerSlice;
    for (std::size_t slice = share;;) {
        // Threads share a counter; a forked process takes every shares-th slice.
        if (kind != Kind::processes) slice = batch.nextSlice.fetch_add(1, std::memory_order_relaxed);
        if (slice >= slices) break;
        const std::size_t end = std::min(batch.requests.size(), (slice + 1) * requestsPerSlice);
        for (std::size_t index = slice * requestsPerSlice; index < end; ++index) {
            if (kind == Kind::spin) {
                sink += spinFor(index);
            } else {
                sink += plugin.process(0, batch.requests[index].c_str(), response.data(),
                                       static_cast<std::uint32_t>(response.size()));
            }
        }
        if (kind == Kind::processes) slice += shares;
    }
    batch.sink.fetch_add(sink, std::memory_order_relaxed);
    return threadCpuSeconds() - start;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
};

Run runThreads(Batch& batch, Kind kind, std::size_t count) {
    batch.nextSlice = 0;
    std::vector<double> cpu(count);
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < count; ++index) {
        threads.emplace_back([&, index] { cpu[index] = groupSlices(batch, kind, index, count); });
    }
    for (std::thread& thread : threads) thread.join();
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (double each : cpu) run.cpuSeconds += each;
    return run;
}

Run runProcesses(Batch& batch, std::size_t count) {
    std::vector<pid_t> children;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < count; ++index) {
        const pid_t child = fork();
        if (child < 0) {
            std::perror("velmar-bench-scaling: fork");
            std::exit(1);
        }
        if (child == 0) {
            groupSlices(batch, Kind::processes, index, count);
            std::_Exit(0);
        }
        children.push_back(child);
    }
    Run run;
    for (pid_t child : children) {
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "velmar-bench-scaling: a grouping process failed\n");
            std::exit(1);
        }
        run.cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmar-bench-scaling [--threads N] [--processes | --spin] DATA_DIR REQUESTS_FILE\n"
                 "Groups the requests on one thread and on N (default: the cores) and prints\n"
                 "seconds-1 seconds-N cpu-seconds-1 cpu-seconds-N N on its last line.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    Kind kind = Kind::threads;
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--threads" && index + 1 < argc) {
            const long value = std::strtol(argv[++index], nullptr, 10);
            if (value < 1) return usage();
            threads = static_cast<std::size_t>(value);
        } else if (argument == "--processes") {
            kind = Kind::processes;
        } else if (argument == "--spin") {
            kind = Kind::spin;
        } else if (argument == "--help" || argument == "-h") {
            usage();
            return 0;
        } else if (argument.rfind("--", 0) == 0) {
            return usage();
        } else {
            arguments.push_back(argument);
        }
    }
    if (arguments.size() != 2) return usage();
    std::string directory = arguments[0];
    if (directory.empty() || directory.back() != '/') directory += '/';

    Batch batch;
    {
        std::ifstream input(arguments[1], std::ios::binary);
        if (!input) {
            std::fprintf(stderr, "velmar-bench-scaling: cannot read %s\n", arguments[1].c_str());
            return 3;
        }
        std::string line;
        while (std::getline(input, line)) {
            if (!line.empty()) batch.requests.push_back(line);
        }
    }
    if (kind != Kind::spin && !velmar::bench::LoadedPlugin::instance().prepare(directory.c_str())) {
        std::fprintf(stderr, "velmar-bench-scaling: CS_Prepare failed on %s\n", directory.c_str());
        return 1;
    }
    const char* what = kind == Kind::spin ? "a plain loop" : "CS_Process";
    // A first pass over a part of the batch warms the caches and the
    // allocator's pools, as in a long run.
    {
        Batch warming;
        warming.requests.assign(batch.requests.begin(),
                                batch.requests.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min<std::size_t>(batch.requests.size(), 20000)));
        runThreads(warming, kind == Kind::processes ? Kind::threads : kind, 1);
    }
    const Run one = runThreads(batch, kind == Kind::processes ? Kind::threads : kind, 1);
    const Run many = kind == Kind::processes ? runProcesses(batch, threads) : runThreads(batch, kind, threads);
    const double requests = static_cast<double>(batch.requests.size());
    std::printf("%s on %zu requests: 1 thread %.3f s (%.2f us processor a request)\n", what, batch.requests.size(),
                one.seconds, one.cpuSeconds / requests * 1e6);
    std::printf("%s on %zu requests: %zu %s %.3f s (%.2f us processor a request, %.2f x one thread's)\n", what,
                batch.requests.size(), threads, kind == Kind::processes ? "processes" : "threads", many.seconds,
                many.cpuSeconds / requests * 1e6, many.cpuSeconds / one.cpuSeconds);
    std::printf("scaling: throughput at %zu / (%zu x one) %.2f; by processor time alone %.2f\n", threads, threads,
                one.seconds / many.seconds / static_cast<double>(threads), one.cpuSeconds / many.cpuSeconds);
    std::printf("%.4f %.4f %.4f %.4f %zu\n", one.seconds, many.seconds, one.cpuSeconds, many.cpuSeconds, threads);
    return batch.sink.load() == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}
