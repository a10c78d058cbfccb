#pragma once

#include "serve/PluginInstance.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace velmar::serve {

// The data dictionary the checking page reads (GET /v1/dictionary): the
// dictionary built into the service with the validation lists of the data
// release an instance serves. Worked out once per instance (reading that
// release's validation lists) and kept until another instance serves.
class DictionaryCache {
public:
    // The dictionary's JSON for `instance`; with the labels alone when the
    // release's validation lists cannot be read.
    std::string of(const PluginInstance& instance);

private:
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::string json;
};

}  // namespace velmar::serve
