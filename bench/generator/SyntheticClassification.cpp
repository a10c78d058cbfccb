/*
 * Builds a complete synthetic grouping classification in memory from a seed, as six CSV texts with
 * row counts, and writes them to a directory either plain or enciphered. A fixed vocabulary of
 * codes comes first; lists are drawn from it, rules refer to lists by name, and triggers and
 * combinations refer to rules by name. The writing steps must therefore run in that order, because
 * each one fills the pools of names that later ones pick from. All random choices come from one
 * engine, so adding, removing or moving a single draw changes everything generated after it.
 */
#include "generator/SyntheticClassification.h"

#include "refdata/ReferenceFileCodec.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

namespace velmar::bench {
namespace {

// Every letter but "U", which the classification keeps for its error codes.
constexpr std::string_view diagnosisLetters = "ABCDEFGHIJKLMNOPQRSTVWXYZ";
// Ten letters with a thousand numbers each give the 10,000 procedures. Y and Z are left out
// because the approach and site codes start with them, so the three groups cannot clash.
constexpr std::string_view procedureLetters = "ABCDEFGHJK";
// 25 letters times 480 numbers. A larger count would make index / 480 run past the end of the
// letters in CodeVocabulary::standard.
constexpr std::size_t diagnosisCount = 12000;
constexpr std::size_t procedureCount = 10000;

// The modulo keeps the number to three digits, so the code is exactly four characters long and
// fits the buffer: K and 634 give K634, K and 1004 give K004.
std::string fourCharacterCode(char letter, std::size_t number) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%03zu", letter, number % 1000);
    return text;
}

// Pads to two digits and drops the hundreds: 7 gives 07, 107 gives 07 as well.
std::string twoDigits(std::size_t number) {
    char text[4];
    std::snprintf(text, sizeof text, "%02zu", number % 100);
    return text;
}

// Category index of a diagnosis code: the letter and the first two digits.
std::size_t diagnosisLetterIndex(const std::string& code) { return diagnosisLetters.find(code[0]); }

// Holds the state of one generation: the engine, the growing texts and the pools of list and rule
// names. An instance is good for a single run, since run moves the result out and the pools are
// not cleared.
class Generator {
public:
    // The reference stays valid because the standard vocabulary is a function-local static that
    // outlives any generator.
    explicit Generator(std::uint64_t seed) : random(seed), vocabulary(CodeVocabulary::standard()) {}

    SyntheticClassification run();

private:
    using Random = std::mt19937_64;

    // Both ends are included, and `lowest` must not exceed `highest`. The engine's sequence is
    // fixed by the C++ standard but the distributions' mapping is not, so one seed may give
    // different data under another standard library.
    std::size_t uniform(std::size_t lowest, std::size_t highest) {
        return std::uniform_int_distribution<std::size_t>(lowest, highest)(random);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
    template <typename T>
    const T& pick(const std::vector<T>& values) {
        // The vector must not be empty: size() - 1 would wrap to the largest size_t and the index
        // would fall outside it.
        return values[uniform(0, values.size() - 1)];
    }

    // Fields are joined without quoting, here and in the other row writers, so a value must not
    // hold a comma or line break unless it brings its own quotes. The counter moves with the text,
    // and the fill loop in writeValidationLists stops by it.
    void validation(const std::string& list, const std::string& value) {
        out.validationLists += list;
        out.validationLists += ',';
        out.validationLists += value;
        out.validationLists += '\n';
        ++out.validationValueRows;
    }
    // An omitted value still leaves its comma, so each row has three fields. Lists used for mere
    // membership go without a value; those that are summed or ranked carry a number.
    void listEntry(const std::string& list, const std::string& code, const std::string& value = {}) {
        out.lists += list;
        out.lists += ',';
        out.lists += code;
        out.lists += ',';
        out.lists += value;
        out.lists += '\n';
        ++out.listEntryRows;
    }
    // Writes one row per condition. Rows with the same rule name make up one rule, so a rule of
    // several conditions is written by calling this repeatedly with one name, as in
    // R12,SumListValues,Diagnosis,2,20,3,Comorb04_CC.
    void condition(const std::string& rule, std::string_view function, std::string_view item, int from, int to,
                   int threshold, const std::string& list) {
        // Three ints of at most 11 characters, four commas and the terminator need 38 bytes.
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, ",%d,%d,%d,", from, to, threshold);
        out.ruleDefs += rule;
        out.ruleDefs += ',';
        out.ruleDefs += function;
        out.ruleDefs += ',';
        out.ruleDefs += item;
        out.ruleDefs += numbers;
        out.ruleDefs += list;
        out.ruleDefs += '\n';
        ++out.conditionRows;
    }
    void trigger(const std::string& table, const std::string& classification, const std::string& code,
                 const std::string& rule, const std::string& result, const std::string& gate,
                 const std::string& secondResult = {}) {
        // The doubled comma leaves the Description column empty. The order of fields must match
        // the header row that writeTriggers puts first.
        out.triggers += table + ',' + classification + ',' + code + ',' + rule + ',' + result + ",," + gate + ',' +
                        secondResult + '\n';
        ++out.triggerRows;
    }

    void writeValidationLists();
    void writeLists();
    void writeRules();
    void writeTriggers();
    void writeCombinations();
    void writeCodes();

    // A rule of `conditionCount` conditions drawn from one family's pool.
    std::string familyRule(std::string_view family, std::size_t conditionCount);
    // Appends one random condition to `rule`. The pools it picks from must already be filled by
    // writeLists.
    void familyCondition(const std::string& rule, std::string_view family);
    std::vector<std::string> makeFamily(std::string_view family, std::size_t count);

    // Forms a five-character result such as AA05Z from chapter, number and split letter. The
    // number wraps at 100, so callers that need distinct results must vary the chapter or the
    // letter too.
    std::string hrg(std::string_view chapter, std::size_t number, char split) {
        char text[8];
        // The precision in %.2s stops reading after two characters, which matters because a
        // string_view need not end in a terminator. The chapter must have at least two.
        std::snprintf(text, sizeof text, "%.2s%02zu%c", chapter.data(), number % 100, split);
        return text;
    }
    std::string chapterOf(std::size_t index) {
        static constexpr std::string_view chapters[] = {"AA", "BZ", "CA", "DZ", "EB", "FD", "GA", "HC", "HN", "HT",
                                                        "JA", "KA", "LA", "LB", "MA", "NZ", "PD", "QZ", "RD", "SA",
                                                        "VC", "WA", "YA", "YD", "HE", "EY", "FE", "CB", "DX", "MB"};
        // Indexes past the 30 chapters start again at the first: 31 gives BZ.
        return std::string(chapters[index % std::size(chapters)]);
    }

    Random random;
    // A reference avoids copying more than 20,000 code strings for each generator.
    const CodeVocabulary& vocabulary;
    SyntheticClassification out;

    // The pools from here to the site subsets hold names only, filled by writeLists; the entries
    // themselves go straight into the text.
    std::vector<std::string> diagnosisLists;    // rule lists of diagnosis codes
    std::vector<std::string> procedureLists;    // rule lists of procedure codes
    std::vector<std::string> ccLists;           // complication lists (names hold "_CC")
    std::vector<std::string> ageLists;          // age bands
    std::vector<std::string> specialtyLists;    // specialty groups
    std::vector<std::string> nestedLists;       // procedures with value 1 and their qualifiers
    std::vector<std::string> approachLists;     // subsets of the approach qualifiers
    std::vector<std::string> siteLists;         // subsets of the site qualifiers
    std::vector<std::string> durationThresholds{"DayCount"};

    // Rule names by family, filled by writeRules. Triggers pick from the pool that suits their
    // table.
    std::vector<std::string> diagnosisRules;
    std::vector<std::string> procedureRules;
    std::vector<std::string> combinationRules;
    std::vector<std::string> paediatricRules;
    std::vector<std::string> neonatalRules;
    std::vector<std::string> emergencyRules;
    std::vector<std::string> renalRules;
    std::vector<std::string> consultationRules;
};

// The order is binding: pick needs filled pools, and writeCombinations divides by the size of one.
// Swapping two steps would at the least change the data that a seed yields.
SyntheticClassification Generator::run() {
    writeValidationLists();
    writeLists();
    writeRules();
    writeTriggers();
    writeCombinations();
    writeCodes();
    // A member is not moved implicitly on return, so without std::move the large texts would be
    // copied.
    return std::move(out);
}

// Writes the permitted values of each input item, first the coded vocabularies, then number ranges
// and short fixed sets. The padding at the end counts on the rest being written already.
void Generator::writeValidationLists() {
    // Approaches and sites are validated under OPCS together with the ordinary procedures, since
    // an episode gives them all in its procedure list.
    for (const std::string& code : vocabulary.diagnoses) validation("ICD", code);
    for (const std::string& code : vocabulary.procedures) validation("OPCS", code);
    for (const std::string& code : vocabulary.approaches) validation("OPCS", code);
    for (const std::string& code : vocabulary.sites) validation("OPCS", code);
    for (std::size_t age = 0; age <= 120; ++age) validation("Age", std::to_string(age));
    for (std::size_t days = 0; days <= 3650; ++days) validation("Age_days", std::to_string(days));
    for (std::size_t days = 0; days <= 9999; ++days) validation("EpiDur", std::to_string(days));
    for (std::size_t days = 0; days <= 999; ++days) validation("ACCDays", std::to_string(days));
    for (std::size_t order = 1; order <= 99; ++order) validation("EPIORDER", std::to_string(order));
    for (std::size_t weeks = 22; weeks <= 44; ++weeks) validation("GestLen", std::to_string(weeks));
    for (const std::string& code : vocabulary.specialties) {
        validation("MAINSPEF", code);
        validation("TRETSPEF", code);
    }
    const std::pair<const char*, std::vector<const char*>> small[] = {
        {"SEX", {"0", "1", "2", "9"}},
        {"ADMISORC", {"19", "29", "39", "49", "51", "52", "53", "54", "65", "66", "79", "85", "87", "88", "98", "99"}},
        {"ADMIMETH", {"11", "12", "13", "21", "22", "23", "24", "25", "28", "31", "32", "81", "82", "83", "98", "99"}},
        {"DISDEST", {"19", "29", "30", "37", "38", "48", "49", "50", "51", "52", "53", "54", "65", "66", "79", "84",
                     "85", "87", "88", "98", "99"}},
        {"DISMETH", {"1", "2", "3", "4", "5", "8", "9"}},
        {"NEOCARE", {"0", "1", "2", "3", "8", "9"}},
        {"CLASSPAT", {"1", "2", "3", "4", "5", "8", "9"}},
        {"ACC_CCUF", {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "90"}},
        {"CCAC", {"01", "03", "05", "06", "07", "09", "11", "13", "20", "21", "52", "53", "57", "58", "99"}},
        {"PCC_CCUF", {"04", "16", "17", "18"}},
        {"NCC_CCUF", {"13", "14", "15"}},
        {"PerWtBand", {"0001_2000", "2001_9999"}},
        {"FIRSTATT", {"1", "2", "3", "4", "5", "X"}},
        {"AEPatGroup", {"10", "20", "30", "40", "50", "60", "70", "80"}},
        {"RenalMod", {"HD", "HDF", "HHD", "APD", "CAPD", "PD"}},
        {"RenalSite", {"HOSP", "SAT", "HOME"}},
        {"RenalAccess", {"AVF", "AVG", "TLN", "NLN", "PDC"}},
        {"RenalBBV", {"POS", "NEG", "UNK"}},
    };
    for (const auto& [list, values] : small) {
        for (const char* value : values) validation(list, value);
    }
    // These ranges match the combinations that writeTriggers builds for emergency medicine: 24
    // investigations, and treatments 01 to 26 plus 99.
    for (std::size_t code = 1; code <= 24; ++code) validation("Invest", twoDigits(code));
    for (std::size_t code = 1; code <= 26; ++code) validation("Treat", twoDigits(code));
    validation("Treat", "99");
    // A national release also carries lists that no grouping method validates
    // against; they cost load time and memory all the same.
    for (std::size_t number = 0; out.validationValueRows < 50000; ++number) {
        char code[8];
        // Counts like an odometer with two letters and two digits: number 2705 gives RBB05. That
        // yields 26 * 26 * 100 = 67,600 distinct codes, more than the 50,000 rows the loop aims
        // for, so none repeats.
        std::snprintf(code, sizeof code, "R%c%c%02zu", 'A' + static_cast<char>(number / 2600 % 26),
                      'A' + static_cast<char>(number / 100 % 26), number % 100);
        validation("PROCODET", code);
    }
}

// Writes the fixed lists that the named rules refer to, then the random ones, whose names go into
// the pools. A fixed list's name is repeated as a literal in writeRules or familyCondition and
// must be changed in both places.
void Generator::writeLists() {
    for (const std::string& code : vocabulary.approaches) listEntry("Approach", code);
    for (const std::string& code : vocabulary.sites) listEntry("Site", code);
    // Each procedure gets a random rank from 1 to 9, while the diagnoses below may also get 0.
    for (const std::string& code : vocabulary.procedures) listEntry("ProcHier", code, std::to_string(uniform(1, 9)));
    for (const std::string& code : vocabulary.diagnoses) listEntry("DiagHier", code, std::to_string(uniform(0, 9)));
    // Every 25th diagnosis, which makes 480 of the 12,000.
    for (std::size_t index = 0; index < vocabulary.diagnoses.size(); index += 25) {
        listEntry("PNCO", vocabulary.diagnoses[index]);
    }
    for (std::size_t index = 0; index < 300; ++index) {
        // Steps of 31 spread 300 codes over the vocabulary without repeating: the last index is
        // 299 * 31 = 9269, still below 10,000. The Core4 triggers use the same formula to reach
        // the same procedures.
        listEntry("MTPH", vocabulary.procedures[index * 31 % vocabulary.procedures.size()],
                  std::to_string(uniform(1, 5)));
    }
    const std::pair<const char*, int> paediatric[] = {{"20", 10}, {"05", 9}, {"06", 8}, {"07", 7}, {"13", 6},
                                                      {"52", 5},  {"53", 4}, {"57", 3}, {"58", 3}, {"99", 1}};
    for (const auto& [code, rank] : paediatric) listEntry("PCCHier", code, std::to_string(rank));
    const std::pair<const char*, int> neonatal[] = {{"21", 10}, {"11", 10}, {"01", 9}, {"03", 7},
                                                    {"05", 6},  {"09", 3},  {"99", 0}};
    for (const auto& [code, rank] : neonatal) listEntry("NCCHier", code, std::to_string(rank));
    for (std::size_t age = 0; age <= 120; ++age) {
        // Child and adult split all ages from 0 to 120 at 18 with no overlap, so exactly one of
        // them holds any valid age. AgeOver69 lies inside the adult list.
        listEntry(age < 18 ? "AgeChild" : "AgeAdult", std::to_string(age));
        if (age >= 70) listEntry("AgeOver69", std::to_string(age));
    }
    for (std::size_t days = 1; days <= 999; ++days) {
        // DayCount gives the number of days as its value, so a sum over it totals days;
        // PositiveDays gives 1, so a sum counts the entries above zero. For 3, 0 and 5 days the
        // first yields 8 and the second 2. Day 0 is in neither list.
        listEntry("DayCount", std::to_string(days), std::to_string(days));
        listEntry("PositiveDays", std::to_string(days), "1");
    }
    // Trauma regions: the letter-S and letter-T diagnoses by their category.
    for (const std::string& code : vocabulary.diagnoses) {
        // The region is the first digit plus one: S219 falls in region 3. Diagnosis numbers stop
        // at 479, so the regions run from 1 to 5.
        if (code[0] == 'S' || code[0] == 'T') listEntry("TraumaRegion", code, std::to_string(code[1] - '0' + 1));
        if (code[0] == 'T' && code[1] == '2') listEntry("BurnDiag", code);
        // The two area lists are told apart by the last digit, 0 against 5 to 9, so no code is in
        // both: T310 is in TBSA, T317 in TBSALarge.
        if (code[0] == 'T' && code[1] == '3' && code[3] == '0') listEntry("TBSA", code);
        if (code[0] == 'T' && code[1] == '3' && code[3] >= '5') listEntry("TBSALarge", code);
    }
    listEntry("BurnUnspecified", "T309");
    for (const char* code : {"Z520", "Z521", "Z522", "Z523", "Z524", "Z525"}) listEntry("DonorDiag", code);
    for (const std::string& code : vocabulary.diagnoses) {
        if ((code[0] == 'N' && code[1] >= '7') || (code[0] == 'O' && code[3] == '0')) listEntry("FemaleOnlyDiag", code);
    }
    listEntry("Male", "1");
    for (const char* method : {"21", "22", "23", "24", "25", "28"}) listEntry("Emergency", method);
    listEntry("DayCase", "2");
    for (const char* specialty : {"810", "811", "812"}) listEntry("ImagingSpecialty", specialty);
    listEntry("PaedHDU", "16");
    listEntry("BBVPositive", "POS");
    listEntry("HospitalSites", "HOSP");
    listEntry("HospitalSites", "SAT");
    for (const std::string& code : vocabulary.approaches) {
        // The last digit decides, so half of the 100 approach codes count as contrast.
        if (code[3] < '5') listEntry("Contrast", code);
    }
    // Gestations of 22 to 31 weeks; validation accepts 22 to 44.
    for (std::size_t gestation = 22; gestation <= 31; ++gestation) listEntry("Preterm", std::to_string(gestation));

    // Complication lists: diagnoses with a complexity value of 1 to 3.
    for (std::size_t number = 0; number < 12; ++number) {
        const std::string name = "Comorb" + twoDigits(number) + "_CC";
        ccLists.push_back(name);
        // Each list starts at its own number and steps by twelve, so the twelve lists share no
        // diagnosis. Of the 1000 candidates in each, about 700 are kept.
        for (std::size_t index = number; index < vocabulary.diagnoses.size(); index += 12) {
            if (chance(0.7)) listEntry(name, vocabulary.diagnoses[index], std::to_string(uniform(1, 3)));
        }
    }
    for (std::size_t low = 0; low <= 100; low += 5) {
        // A band spans 20 to 70 years but is cut off at 120, the highest valid age: one starting
        // at 60 ends somewhere from 80 to 120. The lower bound alone already makes the name
        // unique.
        const std::size_t high = std::min<std::size_t>(120, low + uniform(20, 70));
        const std::string name = "AgeBand" + std::to_string(low) + "_" + std::to_string(high);
        ageLists.push_back(name);
        for (std::size_t age = low; age <= high; ++age) listEntry(name, std::to_string(age));
    }
    for (std::size_t number = 0; number < 40; ++number) {
        const std::string name = "SpecGroup" + twoDigits(number);
        specialtyLists.push_back(name);
        for (const std::string& specialty : vocabulary.specialties) {
            // Each specialty is drawn separately for each group, so groups overlap and differ in
            // size.
            if (chance(0.3)) listEntry(name, specialty);
        }
    }
    for (std::size_t number = 0; number < 30; ++number) {
        const std::string approachName = "ApproachSet" + twoDigits(number);
        approachLists.push_back(approachName);
        for (const std::string& code : vocabulary.approaches) {
            if (chance(0.3)) listEntry(approachName, code);
        }
        const std::string siteName = "SiteSet" + twoDigits(number);
        siteLists.push_back(siteName);
        // Only every fourth site is a candidate, which leaves about 75 of the 1000 in each set.
        for (std::size_t index = 0; index < vocabulary.sites.size(); index += 4) {
            if (chance(0.3)) listEntry(siteName, vocabulary.sites[index]);
        }
    }
    for (std::size_t number = 0; number < 120; ++number) {
        const std::string name = "ProcNest" + std::to_string(number);
        nestedLists.push_back(name);
        // The value tells the kinds apart: 1 for procedures, 2 for approaches, 3 for sites. Codes
        // are drawn with replacement, so a code may have two rows in one list, with the same value
        // each time.
        for (std::size_t count = 0; count < 40; ++count) listEntry(name, pick(vocabulary.procedures), "1");
        for (std::size_t count = 0; count < 20; ++count) listEntry(name, pick(vocabulary.approaches), "2");
        for (std::size_t count = 0; count < 20; ++count) listEntry(name, pick(vocabulary.sites), "3");
    }
    // Rule lists of codes, until the release's size is reached. Diagnosis
    // lists group codes of neighbouring categories, as clinical groupings do.
    for (std::size_t number = 0; out.listEntryRows < 100000; ++number) {
        // Even numbers make diagnosis lists and odd ones procedure lists, so both pools grow
        // evenly and both are numbered from 0. The row limit is tested between lists only, so the
        // last list may pass it by up to 119 rows.
        if (number % 2 == 0) {
            const std::string name = "DiagGroup" + std::to_string(number / 2);
            diagnosisLists.push_back(name);
            const std::size_t start = uniform(0, vocabulary.diagnoses.size() - 1);
            const std::size_t size = uniform(20, 120);
            for (std::size_t index = 0; index < size; ++index) {
                // The step is drawn anew for each entry, so codes scatter ahead of `start` rather
                // than run in sequence, and one may come up twice. The modulo wraps at the end:
                // start 11,990, index 5 and step 4 give position 10.
                listEntry(name, vocabulary.diagnoses[(start + index * uniform(1, 9)) % vocabulary.diagnoses.size()],
                          std::to_string(uniform(1, 4)));
            }
        } else {
            const std::string name = "ProcGroup" + std::to_string(number / 2);
            procedureLists.push_back(name);
            const std::size_t start = uniform(0, vocabulary.procedures.size() - 1);
            const std::size_t size = uniform(20, 100);
            for (std::size_t index = 0; index < size; ++index) {
                // Procedure entries carry no value, so these lists serve membership tests and not
                // sums.
                listEntry(name,
                          vocabulary.procedures[(start + index * uniform(1, 9)) % vocabulary.procedures.size()]);
            }
        }
    }
}

// Picks one kind of condition at random from those that make sense for the family. The name
// decides by comparison, and anything not recognised is treated as "nac", so a misspelt family
// goes unnoticed.
void Generator::familyCondition(const std::string& rule, std::string_view family) {
    if (family == "diagnosis" || family == "procedure") {
        const bool procedural = family == "procedure";
        // Procedure rules draw from sixteen cases and diagnosis rules from the first twelve. The
        // last four look at the procedures around or among those coded. Doubled labels make the
        // age and complication tests twice as likely as the others.
        switch (uniform(0, procedural ? 15 : 11)) {
            case 0:
            case 1: condition(rule, "DataItemInList", "Age", 1, 1, 0, pick(ageLists)); break;
            case 2: condition(rule, "DataItemInList", "SEX", 1, 1, 0, "Male"); break;
            case 3:
            case 4:
                // The range starts at 2, past the first diagnosis. Listed values are 1 to 3, so a
                // threshold of 4 to 6 cannot be met by one complication alone.
                condition(rule, "SumListValues", "Diagnosis", 2, 20, static_cast<int>(uniform(1, 6)), pick(ccLists));
                break;
            case 5: condition(rule, "DataItemInList", "Diagnosis", 2, 20, 0, pick(diagnosisLists)); break;
            case 6: condition(rule, "DataItemInList", "Procedure", 1, 24, 0, pick(procedureLists)); break;
            case 7:
                // DayCount makes the sum a length of stay in days over up to four values, compared
                // with a threshold of 1 to 30.
                condition(rule, "SumListValues", "EpiDur", 1, 4, static_cast<int>(uniform(1, 30)), "DayCount");
                break;
            case 8: condition(rule, "DataItemInList", "ADMIMETH", 1, 1, 0, "Emergency"); break;
            case 9: condition(rule, "DataItemInList", "CLASSPAT", 1, 1, 0, "DayCase"); break;
            case 10: condition(rule, "DataItemInList", "TRETSPEF", 1, 1, 0, pick(specialtyLists)); break;
            case 11: condition(rule, "SumDistinctValues", "Diagnosis", 1, 20, 2, "TraumaRegion"); break;
            // Uses the lists whose values separate procedures from their approach and site codes.
            case 12: condition(rule, "NestedDataItemInList", "Procedure", 1, 24, 2, pick(nestedLists)); break;
            case 13: condition(rule, "RelDataItemInList", "Procedure", 1, 24, 0, pick(approachLists)); break;
            case 14: condition(rule, "AllDataItemInList", "Procedure", 1, 24, 0, pick(procedureLists)); break;
            default: condition(rule, "NextDataItemInList", "Procedure", 1, 24, 0, pick(siteLists)); break;
        }
    } else if (family == "acc") {
        // PositiveDays counts the organs with at least one day of support, so the threshold of 1
        // to 6 is a number of organs and not of days.
        condition(rule, "SumListValues", "ACCDays", 1, 8, static_cast<int>(uniform(1, 6)), "PositiveDays");
    } else if (family == "pcc") {
        switch (uniform(0, 2)) {
            case 0: condition(rule, "DataItemInList", "PCC_CCUF", 1, 1, 0, "PaedHDU"); break;
            case 1: condition(rule, "DataItemInList", "Diagnosis", 1, 20, 0, pick(diagnosisLists)); break;
            default: condition(rule, "DataItemInList", "Procedure", 1, 24, 0, pick(procedureLists)); break;
        }
    } else if (family == "ncc") {
        condition(rule, "DataItemInList", "GestLen", 1, 1, 0, "Preterm");
    } else if (family == "em") {
        condition(rule, "DataItemInList", "Age", 1, 1, 0, pick(ageLists));
    } else if (family == "renal") {
        if (chance(0.5)) {
            condition(rule, "DataItemInList", "RenalBBV", 1, 3, 0, "BBVPositive");
        } else {
            condition(rule, "DataItemInList", "RenalSite", 1, 1, 0, "HospitalSites");
        }
    } else {  // "nac"
        if (chance(0.5)) {
            condition(rule, "DataItemInList", "TRETSPEF", 1, 1, 0, pick(specialtyLists));
        } else {
            condition(rule, "DataItemInList", "Age", 1, 1, 0, pick(ageLists));
        }
    }
}

std::string Generator::familyRule(std::string_view family, std::size_t conditionCount) {
    // The running count supplies the name, so numbering continues across families and no two
    // generated rules share one. The named rules must not be added to the count before the last of
    // these is made.
    const std::string name = "R" + std::to_string(out.ruleCount++);
    for (std::size_t count = 0; count < conditionCount; ++count) familyCondition(name, family);
    return name;
}

std::vector<std::string> Generator::makeFamily(std::string_view family, std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    // One to seven conditions, four on average.
    const std::size_t fewest = family == "diagnosis" ? 2 : 1;
    for (std::size_t index = 0; index < count; ++index) names.push_back(familyRule(family, uniform(fewest, 7)));
    return names;
}

// Writes the rules that triggers name directly, then the random families. Each name written here
// as a literal appears again in writeTriggers, where a misspelling would still compile.
void Generator::writeRules() {
    // The unconditional rule, with neither item nor list. It ends most groups of triggers as the
    // fallback and stands as the gate wherever none is wanted.
    condition("ALWAYS", "True", "", 1, 1, 0, "");
    condition("AGE_CHILD", "DataItemInList", "Age", 1, 1, 0, "AgeChild");
    condition("AGE_ADULT", "DataItemInList", "Age", 1, 1, 0, "AgeAdult");
    condition("MT_MULTIPLE", "SumDistinctValues", "Diagnosis", 1, 20, 2, "TraumaRegion");
    condition("BURN_PRIMARY", "DataItemInList", "Diagnosis", 1, 1, 0, "BurnDiag");
    condition("BURN_UNSPECIFIED", "DataItemInList", "Diagnosis", 1, 1, 0, "BurnUnspecified");
    condition("BURN_TBSA_LARGE", "DataItemInList", "Diagnosis", 2, 20, 0, "TBSALarge");
    condition("BURN_TBSA", "DataItemInList", "Diagnosis", 2, 20, 0, "TBSA");
    condition("EXC_DONOR", "DataItemInList", "Diagnosis", 1, 1, 0, "DonorDiag");
    // Two rows under one name form a single rule: a diagnosis from the female-only list in any
    // position, together with the male sex code.
    condition("EXC_SEX_CONFLICT", "DataItemInList", "Diagnosis", 1, 20, 0, "FemaleOnlyDiag");
    condition("EXC_SEX_CONFLICT", "DataItemInList", "SEX", 1, 1, 0, "Male");
    condition("NAC_IMAGING", "DataItemInList", "TRETSPEF", 1, 1, 0, "ImagingSpecialty");
    condition("HAS_SPC_DAYS", "DataItemInList", "SPCDAYS", 1, 1, 0, "PositiveDays");
    condition("URAD_CONTRAST", "RelDataItemInList", "Procedure", 1, 99, 0, "Contrast");
    condition("PCC_HDU", "DataItemInList", "PCC_CCUF", 1, 1, 0, "PaedHDU");
    condition("BBV_POSITIVE", "DataItemInList", "RenalBBV", 1, 3, 0, "BBVPositive");
    condition("SITE_NOT_HOME", "DataItemInList", "RenalSite", 1, 1, 0, "HospitalSites");
    for (int organs = 1; organs <= 5; ++organs) {
        // Five rules that differ only in threshold: ORGANS_3 asks for three organs with support
        // days. The ACC1 triggers build the same names from their own loop.
        condition("ORGANS_" + std::to_string(organs), "SumListValues", "ACCDays", 1, 8, organs, "PositiveDays");
    }
    const std::size_t namedRules = 23;

    diagnosisRules = makeFamily("diagnosis", 2700);
    procedureRules = makeFamily("procedure", 1800);
    for (std::size_t index = 0; index < 250; ++index) {
        // Combination rules: the code after the combined code, or any later one.
        const std::string name = "R" + std::to_string(out.ruleCount++);
        combinationRules.push_back(name);
        // Either branch writes exactly one condition, so a combination rule always has one. The
        // second starts at position 2 to leave out the first procedure.
        if (chance(0.5)) {
            condition(name, "NextDataItemInList", "Procedure", 1, 24, 0, pick(siteLists));
        } else {
            condition(name, "DataItemInList", "Procedure", 2, 24, 0, pick(procedureLists));
        }
    }
    paediatricRules = makeFamily("pcc", 60);
    neonatalRules = makeFamily("ncc", 40);
    emergencyRules = makeFamily("em", 60);
    renalRules = makeFamily("renal", 40);
    consultationRules = makeFamily("nac", 60);
    out.ruleCount += namedRules;
}

// Rows for the same table and code are tried in the order written, so each group goes from
// specific rules to an ALWAYS row. Anything added behind that row under an open gate is hardly
// reached.
void Generator::writeTriggers() {
    out.triggers = "TableName,Classification,Code,Rule,Result,Description,GateRule,SecondResult\n";
    // Main diagnosis triggers: a few splits by rules on the episode, then a
    // fallback; some codes are split by a gate first.
    for (std::size_t index = 0; index < vocabulary.diagnoses.size(); ++index) {
        const std::string& code = vocabulary.diagnoses[index];
        const std::string chapter = chapterOf(diagnosisLetterIndex(code));
        // Results for diagnoses use numbers 0 to 96, which leaves 98 free for the filler rows at
        // the end.
        const std::size_t number = index % 97;
        // Indexes 5, 72, 139 and so on. The `continue` leaves such a code with this one row in
        // Core1 and none in PBC1.
        if (index % 67 == 5) {  // a poorly coded primary diagnosis
            trigger("Core1", "ICD", code, "ALWAYS", "UZ01Z", "ALWAYS", "UZ02");
            continue;
        }
        if (chance(0.25)) {
            // One gate is drawn for the whole group, while each split inside it draws its own
            // rule. These rows must come before the open ones, or the fallback would take their
            // cases.
            const std::string gate = pick(diagnosisRules);
            const std::size_t splits = uniform(1, 2);
            for (std::size_t split = 0; split < splits; ++split) {
                trigger("Core1", "ICD", code, pick(diagnosisRules), hrg(chapter, number, 'A' + split), gate);
            }
        }
        const std::size_t splits = uniform(0, 4);
        for (std::size_t split = 0; split < splits; ++split) {
            // Up to four splits with letters B to E. B can also come from a second gated split, so
            // the two groups may share a result.
            trigger("Core1", "ICD", code, pick(diagnosisRules), hrg(chapter, number, 'B' + split), "ALWAYS");
        }
        trigger("Core1", "ICD", code, "ALWAYS", hrg(chapter, number, 'Z'), "ALWAYS");
        // A second table maps the code by its letter alone: a K diagnosis, at position 10, gives
        // 10X.
        trigger("PBC1", "ICD", code, "ALWAYS", twoDigits(diagnosisLetterIndex(code)) + "X", "ALWAYS");
    }
    for (std::size_t index = 0; index < vocabulary.procedures.size(); ++index) {
        const std::string& code = vocabulary.procedures[index];
        // A new chapter begins every 350 procedures, starting at the fourth, DZ. The last codes
        // reach index 31 and wrap round to the first two chapters.
        const std::string chapter = chapterOf(index / 350 + 3);
        const std::size_t number = index % 89;
        if (index % 101 == 7) {  // a procedure that cannot be grouped
            // Odd indexes are marked invalid and even ones poorly coded: index 7 gives UZ05, index
            // 108 gives UZ06.
            trigger("Core1", "OPCS", code, "ALWAYS", "UZ01Z", "ALWAYS", index % 2 ? "UZ05" : "UZ06");
            continue;
        }
        const std::size_t splits = uniform(0, 3);
        for (std::size_t split = 0; split < splits; ++split) {
            trigger("Core1", "OPCS", code, pick(procedureRules), hrg(chapter, number, 'A' + split), "ALWAYS");
        }
        trigger("Core1", "OPCS", code, "ALWAYS", hrg(chapter, number, 'Z'), "ALWAYS");
    }
    // Trauma: injuries gated by multiple regions, and the procedures of MTPH.
    for (std::size_t index = 0; index < vocabulary.diagnoses.size(); ++index) {
        const std::string& code = vocabulary.diagnoses[index];
        // Every second S diagnosis, 240 in all. Both rows are gated by injuries in at least two
        // regions, so a single injury passes them by.
        if (code[0] != 'S' || index % 2 != 0) continue;
        trigger("Core4", "ICD", code, "AGE_ADULT", "VA02Z", "MT_MULTIPLE");
        trigger("Core4", "ICD", code, "ALWAYS", "VA03Z", "MT_MULTIPLE");
    }
    for (std::size_t index = 0; index < 300; ++index) {
        // Must stay the same formula as the MTPH list in writeLists, so that the triggers and the
        // list cover the same procedures.
        const std::string& code = vocabulary.procedures[index * 31 % vocabulary.procedures.size()];
        trigger("Core4", "OPCS", code, "AGE_ADULT", "VA01Z", "ALWAYS");
        trigger("Core4", "OPCS", code, "ALWAYS", "VA02Z", "ALWAYS");
    }
    trigger("Core7", "Default", "0", "BURN_UNSPECIFIED", "UZ01Z", "BURN_PRIMARY", "UZ15");
    // The large-area rule stands before the ordinary one, so an episode with codes from both lists
    // is taken as large.
    trigger("Core7", "Default", "0", "BURN_TBSA_LARGE", "JB00Z", "BURN_PRIMARY", "JB1");
    trigger("Core7", "Default", "0", "BURN_TBSA", "JB00Z", "BURN_PRIMARY", "JB5");
    trigger("Core7", "Default", "0", "ALWAYS", "UZ01Z", "BURN_PRIMARY", "UZ15");
    // JB1 and JB5 are the second results set by the Core7 rows above. These rows turn them into
    // final results, children first and then everyone else.
    trigger("Core3", "HRG6", "JB1", "AGE_CHILD", "JB12Z", "ALWAYS");
    trigger("Core3", "HRG6", "JB1", "ALWAYS", "JB11Z", "ALWAYS");
    trigger("Core3", "HRG6", "JB5", "AGE_CHILD", "JB06Z", "ALWAYS");
    trigger("Core3", "HRG6", "JB5", "ALWAYS", "JB05Z", "ALWAYS");
    trigger("Core5", "Default", "0", "EXC_DONOR", "LA98Z", "ALWAYS");
    trigger("Core5", "Default", "0", "EXC_SEX_CONFLICT", "UZ01Z", "ALWAYS");
    trigger("Core5", "Default", "0", "NAC_IMAGING", "RD30Z", "ALWAYS");
    for (std::size_t index = 0; index < 12; ++index) {
        // Both the rule and the gate are random, so these twelve exclusions cost two evaluations
        // where the fixed ones above have an open gate.
        trigger("Core5", "Default", "0", pick(diagnosisRules), hrg("WH", index, 'Z'), pick(diagnosisRules));
    }
    for (std::size_t index = 0; index < vocabulary.specialties.size(); ++index) {
        // A matching rule gives WF04A to WF07A, the fallback WF00 to WF03 with a letter from A to
        // C, so the two outcomes never coincide.
        trigger("Core6", "MAINSPEF", vocabulary.specialties[index], pick(consultationRules),
                hrg("WF", index % 4 + 4, 'A'), "ALWAYS");
        trigger("Core6", "MAINSPEF", vocabulary.specialties[index], "ALWAYS", hrg("WF", index % 4, 'A' + index % 3),
                "ALWAYS");
    }
    for (std::size_t index = 0; index < 200; ++index) {
        // Numbers repeat after 100 and chapters after 30, so the pair repeats only after 300 and
        // all 200 results here are distinct. Each result maps to itself.
        const std::string result = hrg(chapterOf(index), index, 'A');
        trigger("ABP1", "HRG7", result, "ALWAYS", result, "ALWAYS");
    }
    // Unbundled tables: procedure subsets with one or two entries.
    const std::pair<const char*, const char*> unbundled[] = {
        {"Uassess", "WF"}, {"UChem1", "SB"}, {"UChem2", "SB"}, {"UDrugs", "XD"}, {"URad", "RD"},
        {"URadiot1", "SC"}, {"URadiot2", "SC"}, {"Urehab", "VC"}, {"URenal", "LE"}};
    for (std::size_t table = 0; table < std::size(unbundled); ++table) {
        const auto& [name, chapter] = unbundled[table];
        // The table's position is also its first index, so with nine tables and a step of 40 no
        // procedure belongs to two of them. Each table gets 250 procedures.
        for (std::size_t index = table; index < vocabulary.procedures.size(); index += 40) {
            const std::string& code = vocabulary.procedures[index];
            // The string_view makes this a comparison of text; two const char pointers would be
            // compared by address.
            if (std::string_view(name) == "URad") {
                trigger(name, "OPCS", code, "URAD_CONTRAST", hrg(chapter, index, 'A'), "ALWAYS");
            } else if (chance(0.3)) {
                trigger(name, "OPCS", code, pick(procedureRules), hrg(chapter, index, 'A'), "ALWAYS");
            }
            trigger(name, "OPCS", code, "ALWAYS", hrg(chapter, index, 'Z'), "ALWAYS");
        }
    }
    for (const char* specialty : {"192", "650", "651"}) trigger("UNPCC", "TRETSPEF", specialty, "ALWAYS", "XC07Z", "ALWAYS");
    // For specialty 315 the child row has to come first, since the row after it accepts any age.
    trigger("USPC1", "TRETSPEF", "315", "AGE_CHILD", "SD04A", "ALWAYS");
    trigger("USPC1", "TRETSPEF", "315", "ALWAYS", "SD01A", "ALWAYS");
    trigger("USPC1", "TRETSPEF", "300", "ALWAYS", "UZ99", "ALWAYS");
    trigger("USPC2", "TRETSPEF", "315", "ALWAYS", "SD05A", "ALWAYS");
    trigger("USPC3", "SPC", "SPC3", "HAS_SPC_DAYS", "SD02A", "ALWAYS");
    for (const std::string& code : vocabulary.combinedProcedures) {
        // The key with +C is what writeCombinations gives as its result, so the two spellings must
        // agree: A003+C here leads to HN03C.
        trigger("Core1", "Combination", code + "+C", "ALWAYS", hrg("HN", code[3] - '0', 'C'), "ALWAYS");
    }
    // Emergency medicine: every investigation with every treatment.
    for (std::size_t investigation = 1; investigation <= 24; ++investigation) {
        for (std::size_t treatment = 1; treatment <= 27; ++treatment) {
            // Keys look like I 05+T 12. Treatment 27 stands for code 99, which follows 26 in the
            // valid values, so all 24 * 27 = 648 pairs get a row.
            const std::string code =
                "I " + twoDigits(investigation) + "+T " + (treatment == 27 ? std::string("99") : twoDigits(treatment));
            // The sum is reduced to VB01Z to VB11Z: investigation 5 with treatment 12 gives 27 %
            // 11 + 1 = 6, so VB06Z.
            const std::string result = hrg("VB", (investigation * 3 + treatment) % 11 + 1, 'Z');
            // About three pairs in ten get a conditional row ahead of the fallback. Its result
            // leaves out the factor 3, so the same pair 5 and 12 gives VB07Z.
            if (chance(0.3)) trigger("EM", "Combination", code, pick(emergencyRules),
                                     hrg("VB", (investigation + treatment) % 11 + 1, 'Z'), "ALWAYS");
            trigger("EM", "Combination", code, "ALWAYS", result, "ALWAYS");
        }
    }
    trigger("EM", "AEPatGroup", "70", "ALWAYS", "VB11Z", "ALWAYS");
    trigger("EM", "AEPatGroup", "30", "ALWAYS", "UZ01Z", "ALWAYS");
    const char* units[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "90"};
    for (const char* unit : units) {
        // Counts down because five supported organs also satisfy the rules for fewer, and the
        // first match decides. Five organs give XC01Z, one gives XC05Z.
        for (int organs = 5; organs >= 1; --organs) {
            trigger("ACC1", "ACC_CCUF", unit, "ORGANS_" + std::to_string(organs), hrg("XC", 6 - organs, 'Z'), "ALWAYS");
        }
        // Without any supported organ, unit 90 ends in an error with UZ13 as its second result;
        // other units fall back to XC07Z.
        trigger("ACC1", "ACC_CCUF", unit, "ALWAYS", std::string(unit) == "90" ? "UZ01Z" : "XC07Z", "ALWAYS",
                std::string(unit) == "90" ? "UZ13" : "");
    }
    const std::pair<const char*, const char*> paediatric[] = {{"05", "XB01Z"}, {"06", "XB02Z"}, {"07", "XB03Z"},
                                                              {"13", "XB05Z"}, {"52", "XB06Z"}, {"53", "XB06Z"},
                                                              {"57", "XB07Z"}, {"58", "XB07Z"}, {"99", "XB09Z"}};
    for (const auto& [code, result] : paediatric) {
        // Both rows lead to the same result, so the random rule adds a test to evaluate but does
        // not change the outcome.
        trigger("PCC1", "CCAC", code, pick(paediatricRules), result, "ALWAYS");
        trigger("PCC1", "CCAC", code, "ALWAYS", result, "ALWAYS");
    }
    trigger("PCC1", "CCAC", "20", "ALWAYS", "UZ01Z", "ALWAYS", "UZ21");
    for (const char* stem : {"XB01", "XB02", "XB03", "XB05", "XB06", "XB07", "XB09"}) {
        // The stems are the first four characters of the PCC1 results, and each stem that occurs
        // there has its two rows here. A new PCC1 result needs its stem added to this loop.
        trigger("PCC2", "HRG6", stem, "PCC_HDU", std::string(stem) + "A", "ALWAYS");
        trigger("PCC2", "HRG6", stem, "ALWAYS", std::string(stem) + "Z", "ALWAYS");
    }
    const std::pair<const char*, const char*> neonatal[] = {{"01", "XA01Z"}, {"03", "XA03Z"}, {"05", "XA04Z"},
                                                            {"09", "XA05Z"}, {"11", "XA02Z"}, {"21", "XA01Z"},
                                                            {"99", "XA05Z"}};
    for (const auto& [code, result] : neonatal) {
        // As in the paediatric table, the conditional row and the fallback agree on the result.
        trigger("NCC1", "CCAC", code, pick(neonatalRules), result, "ALWAYS");
        trigger("NCC1", "CCAC", code, "ALWAYS", result, "ALWAYS");
    }
    trigger("NCC1", "CCAC", "20", "ALWAYS", "UZ01Z", "ALWAYS", "UZ21");
    for (const char* modality : {"HD", "HDF", "HHD", "APD", "CAPD", "PD"}) {
        trigger("Renal", "RenalMod", modality, pick(renalRules), "LD04A", "ALWAYS");
        // The infection test precedes the site test, so a patient who meets both gets LD01A. LD03A
        // remains for those who meet neither.
        trigger("Renal", "RenalMod", modality, "BBV_POSITIVE", "LD01A", "ALWAYS");
        trigger("Renal", "RenalMod", modality, "SITE_NOT_HOME", "LD02A", "ALWAYS");
        trigger("Renal", "RenalMod", modality, "ALWAYS", "LD03A", "ALWAYS");
    }
    // Fill the release to its size with further splits of diagnosis codes
    // that already have triggers (appended after their fallback, so rarely
    // reached, as in a release that grew over the years).
    while (out.triggerRows < 100000) {
        const std::string& code = pick(vocabulary.diagnoses);
        // Number 98 lies beyond those of the ordinary diagnosis results, so a filler row that does
        // match can be recognised by its result. Rule and gate are both random.
        trigger("Core1", "ICD", code, pick(diagnosisRules), hrg(chapterOf(diagnosisLetterIndex(code)), 98, 'Y'),
                pick(diagnosisRules));
    }
}

// Links each combined procedure to the rule that decides whether its combination applies. Needs
// combinationRules to be filled, as the modulo would otherwise divide by zero.
void Generator::writeCombinations() {
    out.combination = "CombinationName,Rule,Result\n";
    for (std::size_t index = 0; index < vocabulary.combinedProcedures.size(); ++index) {
        const std::string& code = vocabulary.combinedProcedures[index];
        // A row reads like A003,R4500,A003+C. There are 250 combined procedures and 250 rules, so
        // each rule is used once; the modulo matters only if the two counts drift apart.
        out.combination += code + ',' + combinationRules[index % combinationRules.size()] + ',' + code + "+C\n";
        ++out.combinationRows;
    }
}

// Writes the error codes with their texts, then ordinary results. The one text with a comma holds
// its own quotation marks, because rows are joined without quoting.
void Generator::writeCodes() {
    const std::pair<const char*, const char*> errors[] = {
        {"UZ01Z", "Data Invalid for Grouping"},
        {"UZ01", "Invalid Primary Diagnosis"},
        {"UZ02", "Poorly Coded Primary Diagnosis"},
        {"UZ03", "Diagnosis Conflicts with Age"},
        {"UZ05", "Invalid procedure for Casemix grouping purposes"},
        {"UZ06", "Poorly coded procedure"},
        {"UZ11", "Neonatal Critical Care Error"},
        {"UZ13", "ACC grouping error"},
        {"UZ14", "Renal (NRD) Error"},
        {"UZ15", "\"Burns, region unspecified or no body surface area code\""},
        {"UZ21", "CCAC Inappropriate for NCC"},
    };
    for (const auto& [code, text] : errors) {
        out.codes += std::string("HRG6,Error,") + code + ',' + text + '\n';
        ++out.codeRows;
    }
    // Descriptions of the ordinary HRGs, which the plug-in reads past.
    for (std::size_t index = 0; index < 3000; ++index) {
        // The number, chapter and letter all follow from the index: 0 gives AA00A, 31 gives BZ31B.
        // The description keeps the full index, so it stays distinct where the code repeats.
        out.codes += "HRG6,Core," + hrg(chapterOf(index), index, 'A' + index % 5) + ",Synthetic group " +
                     std::to_string(index) + '\n';
        ++out.codeRows;
    }
}

}  // namespace

// Built on the first call and shared by all later ones; C++ guarantees that concurrent first calls
// initialise it once. It uses no random numbers, so the codes are the same for every seed.
const CodeVocabulary& CodeVocabulary::standard() {
    static const CodeVocabulary vocabulary = [] {
        CodeVocabulary result;
        for (std::size_t index = 0; index < diagnosisCount; ++index) {
            // Quotient and remainder pick letter and number: index 1000 gives C040. No number
            // passes 479, so the codes of a letter end there.
            result.diagnoses.push_back(fourCharacterCode(diagnosisLetters[index / 480], index % 480 + 0));
        }
        for (std::size_t index = 0; index < procedureCount; ++index) {
            result.procedures.push_back(fourCharacterCode(procedureLetters[index / 1000], index % 1000));
        }
        for (std::size_t number = 700; number < 800; ++number) result.approaches.push_back(fourCharacterCode('Y', number));
        for (std::size_t number = 0; number < 1000; ++number) result.sites.push_back(fourCharacterCode('Z', number));
        // Every ninth number from 100 to 991. All have three digits, so sorting them as text below
        // also puts them in numeric order.
        for (std::size_t number = 100; number < 1000; number += 9) result.specialties.push_back(std::to_string(number));
        for (const char* specialty : {"192", "300", "315", "650", "651", "810", "811", "812"}) {
            result.specialties.push_back(specialty);
        }
        std::sort(result.specialties.begin(), result.specialties.end());
        // std::unique removes neighbouring duplicates only, so the sort must come first. It is
        // needed because 811 is in both sources: 100 + 79 * 9 = 811.
        result.specialties.erase(std::unique(result.specialties.begin(), result.specialties.end()),
                                 result.specialties.end());
        for (std::size_t index = 0; index < result.procedures.size(); index += 40) {
            // The fourth code of each block of 40. The number of procedures has to be a multiple
            // of 40, or at least leave four codes in the last block, for index + 3 to stay in
            // range.
            result.combinedProcedures.push_back(result.procedures[index + 3]);
        }
        return result;
    }();
    return vocabulary;
}

// A fresh generator for each call, so no state carries over and repeated calls with one seed in
// the same program agree.
SyntheticClassification SyntheticClassification::generate(std::uint64_t seed) { return Generator(seed).run(); }

// Counts the texts as held in memory, before any enciphering, with header rows and line breaks
// included.
std::size_t SyntheticClassification::plainTextBytes() const {
    return validationLists.size() + lists.size() + ruleDefs.size() + triggers.size() + combination.size() +
           codes.size();
}

namespace {

// Replaces an existing file. Binary mode keeps line breaks as single bytes on every platform, and
// keeps enciphered text unaltered.
void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream in a failed state in which write does nothing, so this one
    // test covers opening as well as writing.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Enciphers each text separately with the same key. Files are written one by one, so an exception
// part way leaves those already written in place.
void SyntheticClassification::writeEnciphered(const std::filesystem::path& directory, const std::string& key) const {
    std::filesystem::create_directories(directory);
    // Pointers avoid copying the texts, which together run to several hundred thousand rows. They
    // point into this object and are used only during the call.
    const std::pair<const char*, const std::string*> files[] = {
        {"ValidationLists.csv.enc", &validationLists}, {"Lists.csv.enc", &lists},
        {"RuleDefs.csv.enc", &ruleDefs},               {"TriggerAndRulesToHrg.csv.enc", &triggers},
        {"Combination.csv.enc", &combination},         {"Code.csv.enc", &codes}};
    for (const auto& [name, text] : files) writeFile(directory / name, encipherText(*text, key));
}

// Same six files and base names as the enciphered form, without the .enc ending, so both sets can
// share a directory.
void SyntheticClassification::writePlain(const std::filesystem::path& directory) const {
    std::filesystem::create_directories(directory);
    writeFile(directory / "ValidationLists.csv", validationLists);
    writeFile(directory / "Lists.csv", lists);
    writeFile(directory / "RuleDefs.csv", ruleDefs);
    writeFile(directory / "TriggerAndRulesToHrg.csv", triggers);
    writeFile(directory / "Combination.csv", combination);
    writeFile(directory / "Code.csv", codes);
}

}  // namespace velmar::bench
