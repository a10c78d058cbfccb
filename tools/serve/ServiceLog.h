#pragma once

#include <functional>
#include <string>

namespace velmar::serve {

// Where the service reports what happens to it (start, preparation, reloads,
// shutdown, failures): one line a message. The command writes them to
// standard error with a time stamp; tests collect them.
using ServiceLog = std::function<void(const std::string& message)>;

}  // namespace velmar::serve
