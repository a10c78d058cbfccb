#pragma once

#include "plugin/GroupingMethods.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace velmar::bench {

// Grouping requests of realistic shape for each method, over the codes of the
// synthetic classification: admitted spells of 1 to 5 episodes with up to 20
// diagnoses and 24 procedures, critical-care spells of 1 to 30 days, single
// consultations, attendances and renal sessions. Common codes are drawn more
// often than rare ones, and a small share of values is invalid, so that the
// error paths run too. Deterministic for a given seed.
class SyntheticRequests {
public:
    static constexpr auto methods = GroupingMethods::names;

    explicit SyntheticRequests(std::uint64_t seed = 7) : random(seed) {}

    // One request, compact JSON on one line.
    std::string next(std::string_view method);
    // A request of a method drawn by national activity shares (admitted care
    // and consultations dominate, critical care is rare).
    std::string nextMixed();

private:
    std::string admitted();
    std::string adultCriticalCare();
    std::string paediatricCriticalCare();
    std::string neonatalCriticalCare();
    std::string consultation();
    std::string emergency();
    std::string renal();

    std::size_t uniform(std::size_t lowest, std::size_t highest) {
        return std::uniform_int_distribution<std::size_t>(lowest, highest)(random);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
    // An index skewed towards the start: common codes come first.
    std::size_t skewed(std::size_t size);

    std::mt19937_64 random;
    std::uint64_t spellNumber = 0;
};

}  // namespace velmar::bench
