#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// Fixed message codes of grouping errors (indexes into the message table).
enum MessageCode : std::int32_t {
    messageNone = 0,
    messageFreeText = 1,
    messageBlank = 2,
    messageInvalid = 3,
    messageInvalidPrimaryDiagnosis = 4,
    messagePoorlyCodedPrimaryDiagnosis = 5,
    messageNotUniqueInSpell = 6,
    messageSpellExceeds87Episodes = 7,
    messageRisesMoreThanExpected = 8,
    messageFallsInEpisodes = 9,
    messageInconsistentInSpell = 10,
    messageInvalidProcedure = 11,
    messagePoorlyCodedProcedure = 12,
    messageRenalError = 13,
    messageNeonatalCriticalCareError = 14,
    messageCcacInappropriateForNcc = 15,
    messageAccGroupingError = 16,
    messageDiagnosisConflictsWithAge = 17,
    messageDiagnosisConflictsWithSite = 18,
    messageBurnsPrimaryDiagnosis = 19,
};

// Section of the record kind an error is about: "episode" or "spell".
enum Section : std::int32_t { sectionEpisode = 0, sectionSpell = 1 };

// One problem found in the data of a record. Errors never fail a call: they
// are appended to the record they concern and written under "Errors".
struct GroupingError {
    std::string field;
    std::string value;
    std::string index;
    std::int32_t messageCode = messageNone;
    std::int32_t section = sectionEpisode;

    // Positioned: `index` is the decimal position.
    GroupingError(std::string field, std::string value, std::int32_t position, std::int32_t messageCode,
                  std::int32_t section);
    // Plain: `index` is empty.
    GroupingError(std::string field, std::string value, std::int32_t messageCode, std::int32_t section);
    // Free text: the text is carried in `value` with message code 1, section "episode".
    GroupingError(std::string field, std::string messageText);
};

// The fixed message table (20 texts); an out-of-range code reads as "".
std::string_view messageText(std::int32_t messageCode);
// The fixed section table: 0 "episode", 1 "spell"; any other value reads as "".
std::string_view sectionName(std::int32_t section);

}  // namespace velmar
