/*
 * Counts answered requests in atomic arrays and renders them as Prometheus text. recordRequest and
 * addRecords index the per-endpoint arrays by the enum's numeric value, while latency has two
 * slots, group at 0 and explain at 1. render reads the same arrays and takes the remaining figures
 * from the ServiceState it is given. It loads each counter separately with relaxed order, so its
 * output is not a single snapshot while requests are being recorded.
 */
#include "serve/ServiceMetrics.h"

#include <cstdio>

namespace velmar::serve {

namespace {

// render walks this list, so an endpoint left out would be counted but not shown. A new enumerator
// also needs a case in endpointName and a larger endpointCount, which sizes the arrays.
constexpr std::array<Endpoint, 9> allEndpoints = {Endpoint::group,  Endpoint::explain, Endpoint::schema,
                                                  Endpoint::info,   Endpoint::health,  Endpoint::metrics,
                                                  Endpoint::page,   Endpoint::admin,   Endpoint::other};

// Nine significant digits without trailing zeros keep the bucket bounds short: 0.0005 stays
// "0.0005" and 10 stays "10".
std::string number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Suits Unix times: 1700000000.25 gives "1700000000.250", where number() would give "1.7e+09".
std::string fixed(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Call it once for each metric, before its samples. A histogram's header carries the base name,
// without the _bucket, _sum or _count of its samples.
void header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Labels go out as given, without escaping; the callers here build them from fixed names and
// numbers.
void sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

std::string endpointLabel(Endpoint endpoint) {
    return "endpoint=\"" + std::string(endpointName(endpoint)) + "\"";
}

}  // namespace

std::string_view endpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::group: return "group";
        case Endpoint::explain: return "explain";
        case Endpoint::schema: return "schema";
        case Endpoint::info: return "info";
        case Endpoint::health: return "health";
        case Endpoint::metrics: return "metrics";
        case Endpoint::page: return "page";
        case Endpoint::admin: return "admin";
        case Endpoint::other: break;
    }
    return "other";
}

std::size_t ServiceMetrics::statusIndex(int status) {
    // The search stops short of the last entry, 0, which collects every status not listed: 200
    // gives index 0, 503 gives 11 and 418 gives 12.
    for (std::size_t index = 0; index + 1 < statusCodes.size(); ++index) {
        if (statusCodes[index] == status) return index;
    }
    return statusCodes.size() - 1;
}

void ServiceMetrics::recordRequest(Endpoint endpoint, int status, double seconds) {
    auto at = static_cast<std::size_t>(endpoint);
    requests[at][statusIndex(status)].fetch_add(1, std::memory_order_relaxed);
    // Tests the status itself, not its index, so a 418 counts as an error although its code is
    // shown as "other".
    if (status >= 400) errors[at].fetch_add(1, std::memory_order_relaxed);
    // The counters above come first, so a request with unknown time is still counted and is
    // missing only from the histogram.
    if (seconds < 0 || (endpoint != Endpoint::group && endpoint != Endpoint::explain)) return;
    Histogram& histogram = latency[endpoint == Endpoint::group ? 0 : 1];
    // Upper bounds are inclusive: 0.003 and 0.005 both land in bucket 3 (bound 0.005), while 12
    // seconds passes all 14 bounds and lands in the extra bucket 14.
    std::size_t bucket = 0;
    while (bucket < latencyBounds.size() && seconds > latencyBounds[bucket]) ++bucket;
    histogram.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole nanoseconds, so an integer add is enough: 0.25 s adds 250000000.
    histogram.nanoseconds.fetch_add(static_cast<std::uint64_t>(seconds * 1e9), std::memory_order_relaxed);
    histogram.count.fetch_add(1, std::memory_order_relaxed);
}

void ServiceMetrics::addRecords(Endpoint endpoint, std::uint64_t count) {
    records[static_cast<std::size_t>(endpoint)].fetch_add(count, std::memory_order_relaxed);
}

std::string ServiceMetrics::render(const ServiceState& state) const {
    std::string out;
    header(out, "velmar_http_requests_total", "counter", "HTTP requests answered, by endpoint and status code.");
    for (Endpoint endpoint : allEndpoints) {
        auto at = static_cast<std::size_t>(endpoint);
        for (std::size_t code = 0; code < statusCodes.size(); ++code) {
            std::uint64_t value = requests[at][code].load(std::memory_order_relaxed);
            // Combinations that have not occurred are left out, whereas the error counters below
            // are printed even at zero.
            if (value == 0) continue;
            std::string status = statusCodes[code] == 0 ? "other" : std::to_string(statusCodes[code]);
            sample(out, "velmar_http_requests_total", endpointLabel(endpoint) + ",code=\"" + status + "\"",
                   std::to_string(value));
        }
    }
    header(out, "velmar_http_errors_total", "counter",
           "HTTP requests answered with an error status (400 and above), by endpoint.");
    for (Endpoint endpoint : allEndpoints) {
        sample(out, "velmar_http_errors_total", endpointLabel(endpoint),
               std::to_string(errors[static_cast<std::size_t>(endpoint)].load(std::memory_order_relaxed)));
    }
    header(out, "velmar_http_request_duration_seconds", "histogram",
           "Time from a grouping request's headers to its answer.");
    for (Endpoint endpoint : {Endpoint::group, Endpoint::explain}) {
        const Histogram& histogram = latency[endpoint == Endpoint::group ? 0 : 1];
        std::string label = endpointLabel(endpoint);
        std::uint64_t cumulative = 0;
        // Each request was stored in one bucket only, but the format wants running totals: stored
        // counts 2, 3, 0 are shown as 2, 5, 5. The <= takes in the extra bucket, labelled +Inf.
        for (std::size_t bucket = 0; bucket <= latencyBounds.size(); ++bucket) {
            cumulative += histogram.buckets[bucket].load(std::memory_order_relaxed);
            std::string bound = bucket < latencyBounds.size() ? number(latencyBounds[bucket]) : "+Inf";
            sample(out, "velmar_http_request_duration_seconds_bucket", label + ",le=\"" + bound + "\"",
                   std::to_string(cumulative));
        }
        sample(out, "velmar_http_request_duration_seconds_sum", label,
               number(static_cast<double>(histogram.nanoseconds.load(std::memory_order_relaxed)) / 1e9));
        sample(out, "velmar_http_request_duration_seconds_count", label,
               std::to_string(histogram.count.load(std::memory_order_relaxed)));
    }
    header(out, "velmar_records_total", "counter",
           "Requests handed to the plug-in to group (a JSON Lines body counts each line).");
    // Only these two endpoints are shown; records added for another would be counted but not
    // appear.
    for (Endpoint endpoint : {Endpoint::group, Endpoint::explain}) {
        sample(out, "velmar_records_total", endpointLabel(endpoint),
               std::to_string(records[static_cast<std::size_t>(endpoint)].load(std::memory_order_relaxed)));
    }
    header(out, "velmar_grouping_requests_in_flight", "gauge",
           "Grouping requests being read, waiting for a grouping thread or grouped.");
    // Empty labels leave out the braces, so the line is just the name and the value.
    sample(out, "velmar_grouping_requests_in_flight", "", std::to_string(state.groupingInFlight));
    header(out, "velmar_grouping_requests_limit", "gauge",
           "Grouping requests held at once; one more is answered 503.");
    sample(out, "velmar_grouping_requests_limit", "", std::to_string(state.groupingLimit));
    header(out, "velmar_ready", "gauge", "1 when a prepared instance answers requests.");
    sample(out, "velmar_ready", "", state.ready ? "1" : "0");
    header(out, "velmar_instance_generation", "gauge", "Number of the serving instance (1 at start, +1 a reload).");
    sample(out, "velmar_instance_generation", "", std::to_string(state.generation));
    header(out, "velmar_instance_prepared_timestamp_seconds", "gauge",
           "Unix time at which the serving instance was prepared.");
    sample(out, "velmar_instance_prepared_timestamp_seconds", "", fixed(state.preparedAtSeconds));
    header(out, "velmar_reloads_total", "counter", "Reloads of the reference data, by result.");
    // Both results share one header and differ only in their label.
    sample(out, "velmar_reloads_total", "result=\"succeeded\"", std::to_string(state.reloadsSucceeded));
    sample(out, "velmar_reloads_total", "result=\"failed\"", std::to_string(state.reloadsFailed));
    return out;
}

}  // namespace velmar::serve
