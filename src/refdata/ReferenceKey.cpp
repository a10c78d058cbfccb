#include "refdata/ReferenceKey.h"

#include <cstdlib>

namespace velmar {

// The build-time default is compiled into this file alone, so that a build
// of the plug-in with another default recompiles nothing else.
ReferenceKey configuredReferenceKey() {
    const char* configured = std::getenv("VELMAR_REFERENCE_KEY");
    // An empty setting is no key at all: it means the default.
    if (configured != nullptr && *configured != '\0') return {configured, true};
    return {VELMAR_DEFAULT_REFERENCE_KEY, false};
}

std::string referenceFileKey() { return configuredReferenceKey().text; }

}  // namespace velmar
