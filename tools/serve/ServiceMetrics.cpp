/*
 * Keeps atomic counters for each endpoint and writes them out as Prometheus text. Request threads
 * add to the counters by endpoint index; render reads them without stopping those threads and
 * joins them with the figures the caller passes in ServiceState. The endpoint names and grouping
 * flags are fixed at construction and share one index with the counters, so both lists must have
 * the same length and order.
 */
#include "serve/ServiceMetrics.h"

#include <cstdio>

namespace velmar::serve {

namespace {

// Nine significant digits without trailing zeros suit bucket bounds and sums: 0.0005 stays
// "0.0005" and 10 is "10".
std::string number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// For Unix times, which have ten digits before the point: number() would turn 1700000000.123 into
// "1.7e+09", while this keeps the milliseconds.
std::string fixed(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Goes once before the samples of a metric. A histogram is announced under its base name, without
// the _bucket, _sum and _count endings its samples carry.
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

// `labels` comes as finished name="value" pairs joined by commas, without braces; when it is empty
// the braces are left out too.
void sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

// The name is inserted as it is, so endpoint names must hold no quote, backslash or line feed.
std::string endpointLabel(std::string_view name) { return "endpoint=\"" + std::string(name) + "\""; }

}  // namespace

// The counters are sized from the member `names`, which is declared and so initialised before
// them; the parameter has been moved from by then. They live in a plain array because atomics can
// be neither copied nor moved, as a growing vector would need.
ServiceMetrics::ServiceMetrics(std::vector<std::string_view> endpointNames, std::vector<bool> groupingEndpoints)
    : names(std::move(endpointNames)),
      grouping(std::move(groupingEndpoints)),
      counters(std::make_unique<Counters[]>(names.size())) {}

// The loop stops short of the last entry, 0, which stands for codes not listed: 404 gives index 3,
// while 302 gives 14 and is shown as "other".
std::size_t ServiceMetrics::statusIndex(int status) {
    for (std::size_t index = 0; index + 1 < statusCodes.size(); ++index) {
        if (statusCodes[index] == status) return index;
    }
    return statusCodes.size() - 1;
}

// `endpoint` is not checked and must be an index into the names given. The request and error
// counts come before the early return, so a request of unknown duration, or one to an endpoint
// that does not group, is still counted there.
void ServiceMetrics::recordRequest(std::size_t endpoint, int status, double seconds) {
    Counters& figures = counters[endpoint];
    figures.requests[statusIndex(status)].fetch_add(1, std::memory_order_relaxed);
    if (status >= 400) figures.errors.fetch_add(1, std::memory_order_relaxed);
    if (seconds < 0 || !grouping[endpoint]) return;
    Histogram& histogram = figures.latency;
    // A bound belongs to its own bucket, as the "le" label demands: 0.001 s lands in bucket 1,
    // 0.002 s in bucket 2, and 12 s passes all 14 bounds into the extra last bucket. Relaxed order
    // is enough below, since no other data is published through these counters.
    std::size_t bucket = 0;
    while (bucket < latencyBounds.size() && seconds > latencyBounds[bucket]) ++bucket;
    histogram.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole nanoseconds so that an integer addition does: 0.25 s adds
    // 250000000.
    histogram.nanoseconds.fetch_add(static_cast<std::uint64_t>(seconds * 1e9), std::memory_order_relaxed);
    histogram.count.fetch_add(1, std::memory_order_relaxed);
}

void ServiceMetrics::addRecords(std::size_t endpoint, std::uint64_t count) {
    counters[endpoint].records.fetch_add(count, std::memory_order_relaxed);
}

std::string ServiceMetrics::render(const ServiceState& state) const {
    std::string out;
    header(out, "velmar_http_requests_total", "counter", "HTTP requests answered, by endpoint and status code.");
    for (std::size_t endpoint = 0; endpoint < names.size(); ++endpoint) {
        for (std::size_t code = 0; code < statusCodes.size(); ++code) {
            std::uint64_t value = counters[endpoint].requests[code].load(std::memory_order_relaxed);
            // A code an endpoint has never answered gets no line, which keeps the output short;
            // the error counts below are written even at zero.
            if (value == 0) continue;
            std::string status = statusCodes[code] == 0 ? "other" : std::to_string(statusCodes[code]);
            sample(out, "velmar_http_requests_total", endpointLabel(names[endpoint]) + ",code=\"" + status + "\"",
                   std::to_string(value));
        }
    }
    header(out, "velmar_http_errors_total", "counter",
           "HTTP requests answered with an error status (400 and above), by endpoint.");
    for (std::size_t endpoint = 0; endpoint < names.size(); ++endpoint) {
        sample(out, "velmar_http_errors_total", endpointLabel(names[endpoint]),
               std::to_string(counters[endpoint].errors.load(std::memory_order_relaxed)));
    }
    header(out, "velmar_http_request_duration_seconds", "histogram",
           "Time from a grouping request's headers to its answer.");
    for (std::size_t endpoint = 0; endpoint < names.size(); ++endpoint) {
        if (!grouping[endpoint]) continue;
        const Histogram& histogram = counters[endpoint].latency;
        std::string label = endpointLabel(names[endpoint]);
        // The stored buckets count only their own range, but the format wants running totals: 2, 0
        // and 3 in the first three buckets are written as 2, 2 and 5.
        std::uint64_t cumulative = 0;
        // Runs one past the bounds to take in the last bucket, whose bound is written "+Inf" and
        // whose total covers all the buckets.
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
    for (std::size_t endpoint = 0; endpoint < names.size(); ++endpoint) {
        // Only grouping endpoints are shown here, so records added under another endpoint would
        // not appear.
        if (!grouping[endpoint]) continue;
        sample(out, "velmar_records_total", endpointLabel(names[endpoint]),
               std::to_string(counters[endpoint].records.load(std::memory_order_relaxed)));
    }
    // From here on the values come from `state`, as the caller gathered it, and carry no endpoint
    // label.
    header(out, "velmar_grouping_requests_in_flight", "gauge",
           "Grouping requests being read, waiting for a grouping thread or grouped.");
    sample(out, "velmar_grouping_requests_in_flight", "", std::to_string(state.groupingInFlight));
    header(out, "velmar_grouping_requests_waiting", "gauge",
           "Grouping requests waiting for a place among those held, their bodies unread.");
    sample(out, "velmar_grouping_requests_waiting", "", std::to_string(state.groupingWaiting));
    header(out, "velmar_grouping_requests_limit", "gauge",
           "Grouping requests held at once; more wait for a place, then are answered 503.");
    sample(out, "velmar_grouping_requests_limit", "", std::to_string(state.groupingLimit));
    header(out, "velmar_http_connections_open", "gauge", "Client connections open now.");
    sample(out, "velmar_http_connections_open", "", std::to_string(state.connectionsOpen));
    header(out, "velmar_http_connections_limit", "gauge",
           "Client connections open at once (--max-connections); more wait in the backlog.");
    sample(out, "velmar_http_connections_limit", "", std::to_string(state.connectionLimit));
    header(out, "velmar_ready", "gauge", "1 when a prepared instance answers requests.");
    sample(out, "velmar_ready", "", state.ready ? "1" : "0");
    header(out, "velmar_instance_generation", "gauge", "Number of the serving instance (1 at start, +1 a reload).");
    sample(out, "velmar_instance_generation", "", std::to_string(state.generation));
    header(out, "velmar_instance_prepared_timestamp_seconds", "gauge",
           "Unix time at which the serving instance was prepared.");
    sample(out, "velmar_instance_prepared_timestamp_seconds", "", fixed(state.preparedAtSeconds));
    header(out, "velmar_reloads_total", "counter", "Reloads of the reference data, by result.");
    // Both results share one header and are written even at zero, so the two series exist before
    // the first reload.
    sample(out, "velmar_reloads_total", "result=\"succeeded\"", std::to_string(state.reloadsSucceeded));
    sample(out, "velmar_reloads_total", "result=\"failed\"", std::to_string(state.reloadsFailed));
    return out;
}

}  // namespace velmar::serve
