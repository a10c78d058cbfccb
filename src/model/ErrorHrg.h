#pragma once

#include <string_view>

namespace velmar {

// The HRG of a record that could not be grouped, as every method writes it
// and as hosts count it in responses.
inline constexpr std::string_view errorHrg = "UZ01Z";

// True for the error HRG itself.
inline bool isErrorHrg(std::string_view hrg) { return hrg == errorHrg; }

// True for an HRG of the error chapter, U: a trigger table's result that
// stands for an error (the HRG's first letter is U).
inline bool isErrorChapterHrg(std::string_view hrg) { return !hrg.empty() && hrg.front() == 'U'; }

}  // namespace velmar
