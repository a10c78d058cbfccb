#pragma once

#include "serve/InstanceKeeper.h"
#include "serve/RouteTable.h"
#include "serve/ServiceLog.h"
#include "serve/ServiceSettings.h"

#include <functional>
#include <string>
#include <vector>

namespace velmar::serve {

// What the service's endpoints answer from.
struct RouteContext {
    const ServiceSettings& settings;
    InstanceKeeper& keeper;
    ServiceLog log;
    std::function<std::string()> metricsText;  // the metrics as they stand
    std::function<bool()> stopping;            // a stop has been asked for
    // Counts the requests a grouping endpoint handed to the plug-in.
    std::function<void(std::string_view endpoint, std::uint64_t records)> countRecords;
};

// Every route of the service, in the order the metrics show them: grouping
// and explaining; the schema and identity of the serving instance; health and
// metrics; the checking page's files; and, when enabled, the reload.
std::vector<Route> serviceRoutes(const RouteContext& context);

}  // namespace velmar::serve
