/*
 * Breaks a time down into UTC fields with the platform's own call, then formats them as text.
 */
#include "host/output/UtcTime.h"

namespace velmar::host {

std::string isoUtcTime(std::time_t seconds) {
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace velmar::host
