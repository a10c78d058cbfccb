/*
 * Builds grouping errors in three shapes (with a position, without one, and as free text) and
 * turns their numeric codes into fixed texts. An error carries only the codes; messageText and
 * sectionName look the wording up in constant tables, so the views they return stay valid for the
 * whole run.
 */
#include "model/GroupingError.h"

#include "model/Text.h"

#include <array>
#include <utility>

namespace velmar {
namespace {

// The place in the list is the code: the entries must stay in the order of MessageCode, since
// inserting one in the middle shifts every later text. The last two literals join into one entry,
// number 19.
constexpr std::array<std::string_view, 20> messageTable{
    "",
    "Backwards compatibility",
    "is blank",
    "is invalid",
    "UZ01 - Invalid Primary Diagnosis",
    "UZ02 - Poorly Coded Primary Diagnosis",
    "is not unique in the spell",
    "Spell exceeds 87 episodes",
    "rises by more than expected in the spell",
    "falls in episodes in the spell",
    "is inconsistent in spell",
    "UZ05 - Invalid procedure for Casemix grouping purposes",
    "UZ06 - Poorly coded procedure for Casemix grouping purposes",
    "UZ14 - Renal (NRD) Error",
    "UZ11 - Neonatal Critical Care Error",
    "UZ21 - CCAC Inappropriate for NCC",
    "UZ13 - ACC grouping error",
    "UZ03 - Diagnosis Conflicts with Age",
    "UZ04 - Diagnosis Conflicts with Anatomical Site",
    "UZ15 - Burns primary diagnosis code of unspecified body region or with no subsequent total body surface "
    "area(TBSA) code",
};

constexpr std::array<std::string_view, 2> sectionTable{"episode", "spell"};

}  // namespace

GroupingError::GroupingError(std::string field, std::string value, std::int32_t position, std::int32_t messageCode,
                             std::int32_t section)
    : field(std::move(field)),
      value(std::move(value)),
      index(text::decimal(position)),
      messageCode(messageCode),
      section(section) {}

// Leaving the position out of the five-argument form still compiles and lands here, so the two
// numbers must be message code, then section.
GroupingError::GroupingError(std::string field, std::string value, std::int32_t messageCode, std::int32_t section)
    : field(std::move(field)), value(std::move(value)), messageCode(messageCode), section(section) {}

GroupingError::GroupingError(std::string field, std::string messageText)
    : field(std::move(field)), value(std::move(messageText)), messageCode(messageFreeText), section(sectionEpisode) {}

std::string_view messageText(std::int32_t messageCode) {
    // Code 19 is the last one accepted. Code 0 also yields an empty text, so an empty result alone
    // does not show that a code was out of range.
    if (messageCode < 0 || static_cast<std::size_t>(messageCode) >= messageTable.size()) return {};
    return messageTable[static_cast<std::size_t>(messageCode)];
}

std::string_view sectionName(std::int32_t section) {
    if (section < 0 || static_cast<std::size_t>(section) >= sectionTable.size()) return {};
    return sectionTable[static_cast<std::size_t>(section)];
}

}  // namespace velmar
