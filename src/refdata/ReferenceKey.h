#pragma once

#include <string>

namespace velmar {

// The key of the reference files and where it came from.
struct ReferenceKey {
    std::string text;
    bool fromEnvironment = false;  // VELMAR_REFERENCE_KEY, not the build-time default
};

// The key of the reference files: VELMAR_REFERENCE_KEY from the environment
// when set and not empty, otherwise the build-time default
// (-DVELMAR_REFERENCE_KEY). Read once by each preparation (and by each host
// command) and passed to every file it opens.
ReferenceKey configuredReferenceKey();
// Its text alone.
std::string referenceFileKey();

}  // namespace velmar
