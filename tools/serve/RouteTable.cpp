/*
 * Numbers the endpoints once, then looks requests up by a linear scan of the routes. Routes that
 * share an endpoint name share its index, and a match points into the table, so the table must
 * outlive it.
 */
#include "serve/RouteTable.h"

#include <algorithm>

namespace velmar::serve {

RouteTable::RouteTable(std::vector<Route> table) : routes(std::move(table)) {
    for (const Route& route : routes) {
        auto known = std::find(names.begin(), names.end(), route.endpoint);
        // For a new name the search stops at names.size(), the very index the name takes when it
        // is added below.
        endpointOfRoute.push_back(static_cast<std::size_t>(known - names.begin()));
        if (known == names.end()) {
            names.push_back(route.endpoint);
            grouping.push_back(route.work == RouteWork::grouping);
        }
    }
    names.push_back("other");
    grouping.push_back(false);
}

RouteTable::Match RouteTable::find(std::string_view path, std::string_view method) const {
    Match match;
    match.endpoint = names.size() - 1;
    std::string allowed;
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const Route& route = routes[index];
        if (route.path != path) continue;
        if (route.method == method || (route.method == "GET" && method == "HEAD")) {
            match.route = &route;
            match.endpoint = endpointOfRoute[index];
            return match;
        }
        // The path is known but not by this method; the scan goes on, as a later route may take
        // it.
        match.endpoint = endpointOfRoute[index];
        if (!allowed.empty()) allowed += ", ";
        allowed += route.method == "GET" ? "GET, HEAD" : std::string(route.method);
    }
    if (allowed.empty()) {
        match.refusal = errorAnswer(404, "no such endpoint: " + std::string(path));
    } else {
        match.refusal = errorAnswer(405, std::string(path) + " takes " + allowed.substr(0, allowed.find(',')) + " only");
        match.refusal.headers.emplace_back("Allow", allowed);
    }
    return match;
}

}  // namespace velmar::serve
