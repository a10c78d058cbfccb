#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::serve {

// The figures that belong to the rest of the service, read when the metrics
// are shown.
struct ServiceState {
    bool ready = false;
    std::uint64_t generation = 0;        // of the serving instance
    double preparedAtSeconds = 0;        // Unix time of its preparation
    std::uint64_t reloadsSucceeded = 0;
    std::uint64_t reloadsFailed = 0;
    std::size_t groupingInFlight = 0;    // admitted grouping requests
    std::size_t groupingWaiting = 0;     // waiting for a place
    std::size_t groupingLimit = 0;
    std::size_t connectionsOpen = 0;
    std::size_t connectionLimit = 0;
};

// Counts what the service answers: requests by endpoint and status code,
// error answers, the latency of the grouping endpoints as a histogram, and
// the records grouped; shows them in the Prometheus text format. Endpoints
// are numbered as in the names given (the route table's). Every counter is
// atomic, so that any number of request threads may record at once without a
// lock.
class ServiceMetrics {
public:
    // `names` label the endpoints; `grouping` marks those whose latency and
    // records are counted.
    ServiceMetrics(std::vector<std::string_view> names, std::vector<bool> grouping);

    // The upper bounds, in seconds, of the latency histogram's buckets.
    static constexpr std::array<double, 14> latencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                             0.1,    0.25,  0.5,    1,     2.5,   5,     10};

    // One answered request; `seconds` from its headers to its answer, or a
    // negative value when unknown (the request never reached a handler).
    void recordRequest(std::size_t endpoint, int status, double seconds);
    // Requests handed to the plug-in (one a JSON Lines line).
    void addRecords(std::size_t endpoint, std::uint64_t count);

    std::string render(const ServiceState& state) const;

private:
    static constexpr std::array<int, 15> statusCodes = {200, 400, 403, 404, 405, 408, 411, 413,
                                                        414, 415, 431, 500, 501, 503, 0};
    static std::size_t statusIndex(int status);

    struct Histogram {
        std::array<std::atomic<std::uint64_t>, latencyBounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> nanoseconds{0};
        std::atomic<std::uint64_t> count{0};
    };

    // One endpoint's figures.
    struct Counters {
        std::array<std::atomic<std::uint64_t>, statusCodes.size()> requests{};
        std::atomic<std::uint64_t> errors{0};
        std::atomic<std::uint64_t> records{0};
        Histogram latency;
    };

    const std::vector<std::string_view> names;
    const std::vector<bool> grouping;
    std::unique_ptr<Counters[]> counters;
};

}  // namespace velmar::serve
