#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar::serve {

// The service's endpoints, as the metrics count them.
enum class Endpoint : std::size_t { group, explain, schema, info, health, metrics, page, admin, other };

// The figures that belong to the rest of the service, read when the metrics
// are shown.
struct ServiceState {
    bool ready = false;
    std::uint64_t generation = 0;        // of the serving instance
    double preparedAtSeconds = 0;        // Unix time of its preparation
    std::uint64_t reloadsSucceeded = 0;
    std::uint64_t reloadsFailed = 0;
    std::size_t groupingInFlight = 0;    // admitted grouping requests
    std::size_t groupingLimit = 0;
};

// Counts what the service answers: requests by endpoint and status code,
// error answers, the latency of the grouping endpoints as a histogram, and
// the records grouped; shows them in the Prometheus text format. Every
// counter is atomic, so that any number of request threads may record at
// once without a lock.
class ServiceMetrics {
public:
    // The upper bounds, in seconds, of the latency histogram's buckets.
    static constexpr std::array<double, 14> latencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                             0.1,    0.25,  0.5,    1,     2.5,   5,     10};

    // One answered request; `seconds` from its headers to its answer, or a
    // negative value when unknown (the request never reached a handler).
    void recordRequest(Endpoint endpoint, int status, double seconds);
    // Requests handed to the plug-in (one a JSON Lines line).
    void addRecords(Endpoint endpoint, std::uint64_t count);

    std::string render(const ServiceState& state) const;

private:
    static constexpr std::array<int, 13> statusCodes = {200, 400, 403, 404, 405, 408, 413,
                                                        414, 415, 431, 500, 503, 0};
    static constexpr std::size_t endpointCount = 9;
    static std::size_t statusIndex(int status);

    struct Histogram {
        std::array<std::atomic<std::uint64_t>, latencyBounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> nanoseconds{0};
        std::atomic<std::uint64_t> count{0};
    };

    std::array<std::array<std::atomic<std::uint64_t>, statusCodes.size()>, endpointCount> requests{};
    std::array<std::atomic<std::uint64_t>, endpointCount> errors{};
    std::array<std::atomic<std::uint64_t>, endpointCount> records{};
    std::array<Histogram, 2> latency;  // group, explain
};

// The endpoint's name in the metrics' labels.
std::string_view endpointName(Endpoint endpoint);

}  // namespace velmar::serve
