#pragma once

#include "methods/apc/APCProcessor.h"
#include "methods/critical_care/ACCProcessor.h"
#include "methods/critical_care/NCCProcessor.h"
#include "methods/critical_care/PCCProcessor.h"
#include "methods/other/EMProcessor.h"
#include "methods/other/NACProcessor.h"
#include "methods/other/RenalProcessor.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

namespace velmar {

// A list of grouping method classes, each of which names itself with
// `methodName` (the "Group" requests give). `Objects` holds one object of
// each; `names` their names, in the list's order.
template <class... Methods>
struct MethodCatalogue {
    using Objects = std::tuple<Methods...>;
    static constexpr std::size_t count = sizeof...(Methods);
    static constexpr std::array<std::string_view, count> names{std::string_view(Methods::methodName)...};
};

// Every grouping method of the plug-in, written once, in the order the schema
// publishes them and hosts list them. The processor holds one object of each
// and the schema lists them in this order; the host's reference check
// prepares each, its help lists them, the fuzz targets and the benchmarks
// draw from them. A new method is one more class here.
using GroupingMethods =
    MethodCatalogue<APCProcessor, NACProcessor, EMProcessor, ACCProcessor, NCCProcessor, PCCProcessor, RenalProcessor>;

}  // namespace velmar
