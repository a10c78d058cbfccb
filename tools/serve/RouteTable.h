#pragma once

#include "serve/AdmissionGate.h"
#include "serve/JsonAnswer.h"
#include "serve/PluginInstance.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::serve {

// What a route's handlers see of a request, and what its head check keeps
// for the handler.
struct RouteRequest {
    std::string contentType;    // the Content-Type header, as sent
    std::string remoteAddress;  // "127.0.0.1", "::1"
    std::string body;           // read whole when the handler runs; it may change it
    std::shared_ptr<const PluginInstance> instance;  // the one serving when the head arrived
    std::optional<AdmissionGate::Ticket> ticket;     // held until the answer is sent
};

// Where a route's handler runs: on the thread that reads the connections
// (quick answers from memory), or on a grouping thread once the body is read
// whole: grouping and explaining, which first wait for a place among the
// grouping requests held (AdmissionGate), and other work that may take long
// (a reload).
enum class RouteWork { quick, grouping, lengthy };

// One endpoint: a literal path, its method (a GET route answers HEAD too),
// the endpoint's name in the metrics, and its handlers: `atHead`, when set,
// looks at the request once its head has arrived and may refuse it before
// its body is read; `handler` answers it once the body is read. A grouping
// route whose small bodies take only microseconds groups them on the
// connection's thread (`groupsSmallBodiesInline`).
struct Route {
    std::string path;
    std::string_view method;  // "GET" or "POST"
    std::string_view endpoint;
    RouteWork work = RouteWork::quick;
    std::function<HttpAnswer(RouteRequest&)> handler;
    std::function<std::optional<HttpAnswer>(RouteRequest&)> atHead;
    bool groupsSmallBodiesInline = false;
};

// The service's routes, written once: requests are dispatched from it, a
// known path asked with another method is answered 405 with the `Allow` its
// routes give, and the metrics label requests with its endpoint names.
class RouteTable {
public:
    explicit RouteTable(std::vector<Route> routes);

    // The route of a request, or none with the answer for it (404 for an
    // unknown path, 405 with `Allow` for a known path and another method).
    struct Match {
        const Route* route = nullptr;
        HttpAnswer refusal;
        std::size_t endpoint = 0;  // index into endpointNames()
    };
    Match find(std::string_view path, std::string_view method) const;

    // The endpoints' names, each once, in the table's order, then "other"
    // (requests that match no route).
    const std::vector<std::string_view>& endpointNames() const { return names; }
    // Which of those are grouping endpoints.
    const std::vector<bool>& groupingEndpoints() const { return grouping; }

private:
    std::vector<Route> routes;
    std::vector<std::size_t> endpointOfRoute;
    std::vector<std::string_view> names;
    std::vector<bool> grouping;
};

}  // namespace velmar::serve
