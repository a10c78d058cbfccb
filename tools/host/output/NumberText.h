#pragma once

#include <cstdint>
#include <string>

namespace velmar::host {

// A count as the host's messages show it, with thousands separated:
// 1234567 as "1,234,567", -1204 as "-1,204".
std::string withThousands(std::int64_t number);

}  // namespace velmar::host
