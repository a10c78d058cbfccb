#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmar::bench {

// One grouping request of a shape a careless or hostile caller may send, over
// the codes of the demo classification.
struct HostileRequest {
    std::string shape;   // what the request stresses, in a few words
    std::string method;  // the method it is grouped by ("Group")
    std::string text;    // the request, one line of JSON
};

// Requests of every hostile shape, each grown to about `targetBytes` (never
// less): one member repeated (list-valued, single-valued, unknown), long
// arrays, many episodes and days, many extra items, long strings, deep
// nesting, and long investigation and treatment lists of an attendance.
std::vector<HostileRequest> hostileRequests(std::size_t targetBytes);

}  // namespace velmar::bench
