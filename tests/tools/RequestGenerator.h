#pragma once

#include <cstdint>
#include <string>

namespace velmar::test {

// Deterministic mixed grouping requests over the demo classification: every
// method, valid and invalid values, codes that trigger regular HRGs, error
// HRGs and unbundled HRGs. The same seed always gives the same text.
class RequestGenerator {
public:
    explicit RequestGenerator(std::uint32_t seed) : state(seed ? seed : 1) {}

    // One request as a single JSON line (no terminator).
    std::string next();
    // An "APC" spell of `episodes` episodes.
    std::string apcSpell(int episodes);

private:
    std::uint32_t random(std::uint32_t bound);
    const char* pick(const char* const* values, std::uint32_t count);
    struct ApcPatient {
        std::string age;
        std::string sex;
        std::string patientClass;
        std::string admissionMethod;
    };
    std::string apcEpisode(int index, const ApcPatient& patient);
    std::string criticalCareDays(const char* method);
    std::string simpleEpisode(const char* method);

    std::uint32_t state;
};

}  // namespace velmar::test
