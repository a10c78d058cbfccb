#pragma once

#include <ctime>
#include <string>

namespace velmar::host {

// A time in UTC as ISO 8601 text to the second: "2024-03-01T09:30:00Z".
// Safe from any thread, on Linux and on Windows.
std::string isoUtcTime(std::time_t seconds);

}  // namespace velmar::host
