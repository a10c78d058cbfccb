/*
 * Builds random JSON requests, one spell each, for seven grouping methods. A request is chosen by
 * method name or by a weighted draw, and one builder per method then fills the same frame: a group
 * code, a spell id and an array of episodes. The builders write through a small JSON appender that
 * shares one text buffer with the frame and tracks where commas belong. All of them advance the
 * same random engine and spell counter, so a request depends on those made before it, and adding
 * or reordering draws changes every later request from the same seed.
 */
#include "generator/SyntheticRequests.h"

#include "generator/SyntheticClassification.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace velmar::bench {
namespace {

// Appends JSON members; values are codes and numbers, which need no escaping.
class JsonText {
public:
    // Keeps a reference to the caller's string, so that string must outlive this object. The
    // caller may also append to it directly, as spellRequest does for the outermost braces.
    explicit JsonText(std::string& text) : text(text) {}

    void member(std::string_view name, std::string_view value) {
        separate();
        text += '"';
        text += name;
        text += "\":\"";
        text += value;
        text += '"';
    }
    // An empty vector gives "name":[]. Commas inside the array come from the index rather than
    // from the first flag, which separate() has already cleared for the next sibling.
    void list(std::string_view name, const std::vector<std::string>& values) {
        separate();
        text += '"';
        text += name;
        text += "\":[";
        for (std::size_t index = 0; index < values.size(); ++index) {
            if (index > 0) text += ',';
            text += '"';
            text += values[index];
            text += '"';
        }
        text += ']';
    }
    // Starts a named object or array. Setting first again lets the first child go in without a
    // comma; the caller must later pass the matching bracket to close().
    void open(std::string_view name, char bracket) {
        separate();
        text += '"';
        text += name;
        text += "\":";
        text += bracket;
        first = true;
    }
    // Starts an unnamed object, the form that elements of an array need.
    void openElement() {
        separate();
        text += '{';
        first = true;
    }
    // The enclosing container now holds at least this one child, so first becomes false even if
    // the closed container was empty. That is why one flag serves every nesting depth without a
    // stack: after an episode closes, the next openElement() writes ",{".
    void close(char bracket) {
        text += bracket;
        first = false;
    }

private:
    void separate() {
        if (!first) text += ',';
        first = false;
    }

    std::string& text;
    bool first = true;
};

// Turns a zero-based day count into a date by subtracting month lengths from April onwards. For
// 300, the nine months to December take 275, leaving 25 in January: "20240126". The remainder
// keeps day at 364 or less, so the loop stops at the last month at the latest.
std::string date(int dayOfYear) {
    // Days of 2023 from 1 April, as yyyymmdd.
    static constexpr int monthDays[] = {30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31};
    int month = 0;
    int day = dayOfYear % 365;
    while (day >= monthDays[month]) day -= monthDays[month++];
    const int calendarMonth = (month + 3) % 12 + 1;
    // Index 9 is January, the first month that falls in the following calendar year.
    const int year = month >= 9 ? 2024 : 2023;
    char text[12];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, calendarMonth, day + 1);
    return text;
}

// Picks each array slot with equal chance, so repeating a value in a table is how it gets more
// weight: with {"1", "2", "1", "2", "9"}, "9" comes up one time in five.
template <std::size_t N>
std::string_view oneOf(std::mt19937_64& random, const std::string_view (&values)[N]) {
    return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}


// The request frame: "Group", then the spell with its "Id" and its "Episodes"
// array, whose elements `writeEpisodes` appends.
template <class WriteEpisodes>
std::string spellRequest(std::string_view group, const std::string& spellId, std::size_t reserve,
                         WriteEpisodes&& writeEpisodes) {
    std::string text;
    text.reserve(reserve);
    JsonText json(text);
    // The outermost object has no name, so its brace is written by hand. The appender starts with
    // first set, which keeps a comma from preceding "Group".
    text += '{';
    json.member("Group", group);
    json.open("Spell", '{');
    json.member("Id", spellId);
    json.open("Episodes", '[');
    // Runs with the array open; the callback must close each element it opens, or the brackets
    // below will not match.
    writeEpisodes(json);
    json.close(']');
    json.close('}');
    text += '}';
    return text;
}

}  // namespace

// Returns an index from 0 to size - 1 that favours low values, by cubing a uniform draw: with size
// 100, a draw of 0.5 gives 12. An index below k has a chance of about the cube root of k / size,
// so skewed(5) is 0 in about 58 percent of calls. Size must be at least 1, because size - 1 wraps
// round at zero; the minimum guards against rounding up to size.
std::size_t SyntheticRequests::skewed(std::size_t size) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    return std::min(size - 1, static_cast<std::size_t>(static_cast<double>(size) * u * u * u));
}

// Any name not tested here, not just "NRD", falls through to a renal request.
std::string SyntheticRequests::next(std::string_view method) {
    if (method == "APC") return admitted();
    if (method == "ACC") return adultCriticalCare();
    if (method == "PCC") return paediatricCriticalCare();
    if (method == "NCC") return neonatalCriticalCare();
    if (method == "NAC") return consultation();
    if (method == "EM") return emergency();
    return renal();
}

std::string SyntheticRequests::nextMixed() {
    // The limits below are cumulative out of 1000, so each share is the gap to the previous limit:
    // 35 percent admitted, 40 consultation, 18 emergency, 4.5 renal, 1 adult, 0.8 paediatric and
    // 0.7 neonatal critical care.
    const std::size_t draw = uniform(0, 999);
    if (draw < 350) return admitted();
    if (draw < 750) return consultation();
    if (draw < 930) return emergency();
    if (draw < 975) return renal();
    if (draw < 985) return adultCriticalCare();
    if (draw < 993) return paediatricCriticalCare();
    return neonatalCriticalCare();
}

std::string SyntheticRequests::admitted() {
    const CodeVocabulary& codes = CodeVocabulary::standard();
    static constexpr std::string_view sexes[] = {"1", "2", "1", "2", "9"};
    static constexpr std::string_view sources[] = {"19", "19", "19", "51", "29", "54", "79"};
    static constexpr std::string_view methods[] = {"11", "12", "21", "21", "22", "28", "13", "31", "81"};
    static constexpr std::string_view destinations[] = {"19", "19", "19", "51", "29", "54", "79", "98"};
    static constexpr std::string_view dischargeMethods[] = {"1", "1", "1", "2", "3", "4", "8"};
    static constexpr std::string_view classes[] = {"1", "1", "2", "2", "3", "4", "5"};
    static constexpr std::string_view neonatal[] = {"8", "8", "8", "0", "1"};

    // The counter is incremented while the arguments are evaluated, before the callback runs, so
    // the spellNumber read inside matches the id: spell 301 has Id "S301" and PROCODET "RX1".
    return spellRequest("APC", "S" + std::to_string(++spellNumber), 4096, [&](JsonText& json) {
        // One to five episodes. The values drawn before the loop belong to the whole spell and
        // repeat in every episode, while those drawn inside it vary.
        const std::size_t episodes = 1 + skewed(5);
        const std::string age = std::to_string(skewed(100) < 15 ? uniform(0, 17) : uniform(18, 99));
        const std::string_view sex = oneOf(random, sexes);
        const std::string_view patientClass = oneOf(random, classes);
        const std::string_view admissionMethod = oneOf(random, methods);
        const std::string_view admissionSource = oneOf(random, sources);
        const std::size_t primaryGroup = skewed(codes.diagnoses.size());
        for (std::size_t episode = 1; episode <= episodes; ++episode) {
            json.openElement();
            json.member("Id", std::to_string(episode));
            json.member("PROCODET", "RX" + std::to_string(spellNumber % 300));
            json.member("Age", chance(0.003) ? "" : age);
            json.member("SEX", sex);
            json.member("CLASSPAT", patientClass);
            json.member("ADMISORC", admissionSource);
            json.member("ADMIMETH", admissionMethod);
            // Only the last episode draws a destination and a discharge method; earlier ones carry
            // the fixed "98" and "8".
            json.member("DISDEST", episode == episodes ? oneOf(random, destinations) : "98");
            json.member("DISMETH", episode == episodes ? oneOf(random, dischargeMethods) : "8");
            // Class "2" forces a duration of zero; other classes get 0 to 59. The day counts
            // further down take their upper bounds from this value.
            const std::size_t duration = patientClass == "2" ? 0 : skewed(60);
            json.member("EpiDur", std::to_string(duration));
            const std::string& specialty = codes.specialties[skewed(codes.specialties.size())];
            json.member("MAINSPEF", specialty);
            // Repeats the main specialty four times in five; otherwise it draws evenly from the
            // whole list, which can still land on the same code.
            json.member("TRETSPEF", chance(0.8) ? specialty : codes.specialties[uniform(0, codes.specialties.size() - 1)]);
            json.member("NEOCARE", oneOf(random, neonatal));

            std::vector<std::string> diagnoses;
            const std::size_t diagnosisCount = 1 + skewed(20);
            // The first episode uses primaryGroup itself, since its offset is zero. Later ones
            // move a short way along the vocabulary: episode 3 drawing 2 uses the code four places
            // on. The remainder wraps past the end, and this entry means the diagnosis list is
            // never empty.
            diagnoses.push_back(codes.diagnoses[(primaryGroup + (episode - 1) * uniform(0, 3)) % codes.diagnoses.size()]);
            for (std::size_t index = 1; index < diagnosisCount; ++index) {
                // The literal lacks the letter-and-three-digits shape of the vocabulary, so about
                // one secondary diagnosis in 200 is an unknown code.
                diagnoses.push_back(chance(0.005) ? std::string("X99X9") : codes.diagnoses[skewed(codes.diagnoses.size())]);
            }
            json.list("Diagnosis", diagnoses);

            std::vector<std::string> procedures;
            const std::size_t procedureCount = chance(0.4) ? 0 : 1 + skewed(24);
            // Tests the size instead of counting passes, because one pass can append two codes.
            while (procedures.size() < procedureCount) {
                if (chance(0.05)) {
                    procedures.push_back(codes.combinedProcedures[uniform(0, codes.combinedProcedures.size() - 1)]);
                } else {
                    procedures.push_back(codes.procedures[skewed(codes.procedures.size())]);
                }
                // A qualifier always follows a procedure and is added only while there is room, so
                // the list ends at exactly procedureCount entries. With a count of 1 there is
                // never a qualifier.
                if (procedures.size() < procedureCount && chance(0.25)) {
                    procedures.push_back(chance(0.5) ? codes.approaches[uniform(0, codes.approaches.size() - 1)]
                                                     : codes.sites[uniform(0, codes.sites.size() - 1)]);
                }
            }
            json.list("Procedure", procedures);
            // The upper bound of duration + 1 keeps the range valid when the duration is zero,
            // where the result is 1.
            json.member("CRITICALCAREDAYS", chance(0.05) ? std::to_string(uniform(1, duration + 1)) : "0");
            json.member("REHABILITATIONDAYS", chance(0.03) ? std::to_string(uniform(0, duration)) : "0");
            json.member("SPCDAYS", chance(0.02) ? std::to_string(uniform(0, duration)) : "");
            json.close('}');
        }
    });
}

std::string SyntheticRequests::adultCriticalCare() {
    static constexpr std::string_view units[] = {"01", "01", "01", "02", "03", "04", "05", "06", "07", "08",
                                                 "09", "10", "11", "90"};
    static constexpr std::string_view days[] = {"BCSD", "ACSD", "BRSD", "ARSD", "RSD",
                                                "NSD",  "DSD",  "LSD",  "CCL2D", "CCL3D"};
    return spellRequest("ACC", "C" + std::to_string(++spellNumber), 1024, [&](JsonText& json) {
        json.openElement();
        json.member("Id", "1");
        json.member("ACC_CCUF", oneOf(random, units));
        const std::size_t length = 1 + skewed(30);
        for (std::string_view item : days) {
            // Each item is a number from 0 to length in 40 percent of cases, "0" in 30 and empty
            // in 30, so both ways of giving no days occur.
            json.member(item, chance(0.4) ? std::to_string(uniform(0, length)) : (chance(0.5) ? "0" : ""));
        }
        const int start = static_cast<int>(uniform(0, 300));
        json.member("CC_Start_Date", date(start));
        // One request in a hundred carries a month 13, which is no calendar date. Otherwise the
        // stay counts both end days, so a length of 1 starts and ends on the same date.
        json.member("CC_Discharge_Date", chance(0.01) ? "20231399" : date(start + static_cast<int>(length) - 1));
        json.close('}');
    });
}

std::string SyntheticRequests::paediatricCriticalCare() {
    const CodeVocabulary& codes = CodeVocabulary::standard();
    static constexpr std::string_view units[] = {"04", "16", "17", "18"};
    static constexpr std::string_view activity[] = {"05", "06", "07", "13", "13", "52", "53", "57", "58", "99", "99"};
    return spellRequest("PCC", "P" + std::to_string(++spellNumber), 8192, [&](JsonText& json) {
        const std::size_t dayCount = 1 + skewed(30);
        const int start = static_cast<int>(uniform(0, 300));
        // Equals the CCDate of the last daily episode, because the loop writes one episode per day
        // from start. The latest possible day is 300 + 30 - 1 = 329, or "20240224", so a stay
        // never wraps back to April.
        const std::string discharge = date(start + static_cast<int>(dayCount) - 1);
        const std::string_view dischargeMethod = chance(0.05) ? "4" : "1";
        const std::string_view unit = oneOf(random, units);
        for (std::size_t day = 0; day < dayCount; ++day) {
            json.openElement();
            json.member("Id", std::to_string(day + 1));
            json.member("PROCODET", "RX" + std::to_string(spellNumber % 300));
            json.member("CCDate", date(start + static_cast<int>(day)));
            json.member("DISDATE", discharge);
            json.member("DISMETH", dischargeMethod);
            json.member("PCC_CCUF", unit);
            std::vector<std::string> activities;
            // The count is drawn once, when the loop starts. Zero leaves an empty list, and
            // independent draws can repeat a code.
            for (std::size_t count = uniform(0, 3); count > 0; --count) activities.emplace_back(oneOf(random, activity));
            json.list("CCAC", activities);
            std::vector<std::string> diagnoses{codes.diagnoses[skewed(codes.diagnoses.size())]};
            json.list("Diagnosis", diagnoses);
            std::vector<std::string> procedures;
            if (chance(0.3)) procedures.push_back(codes.procedures[skewed(codes.procedures.size())]);
            json.list("Procedure", procedures);
            json.close('}');
        }
    });
}

std::string SyntheticRequests::neonatalCriticalCare() {
    static constexpr std::string_view units[] = {"13", "14", "15"};
    static constexpr std::string_view activity[] = {"01", "03", "05", "09", "11", "21", "99", "99"};
    return spellRequest("NCC", "N" + std::to_string(++spellNumber), 8192, [&](JsonText& json) {
        const std::size_t dayCount = 1 + skewed(30);
        const int start = static_cast<int>(uniform(0, 300));
        const std::string discharge = date(start + static_cast<int>(dayCount) - 1);
        const std::string gestation = std::to_string(uniform(23, 42));
        char weight[16];
        // The fraction is padded to three digits so that 3 and 45 give "3.045" and not "3.45".
        std::snprintf(weight, sizeof weight, "%zu.%03zu", uniform(0, 4), uniform(0, 999));
        const std::string_view unit = oneOf(random, units);
        for (std::size_t day = 0; day < dayCount; ++day) {
            json.openElement();
            json.member("Id", std::to_string(day + 1));
            json.member("PROCODET", "RX" + std::to_string(spellNumber % 300));
            json.member("CCDate", date(start + static_cast<int>(day)));
            json.member("DISDATE", discharge);
            json.member("NCC_CCUF", unit);
            json.member("Age_days", std::to_string(day + uniform(0, 3)));
            json.member("DISMETH", "1");
            json.member("GestLen", gestation);
            json.member("PerWt", weight);
            std::vector<std::string> activities;
            // At least one activity per day, unlike the paediatric request, which may have none.
            for (std::size_t count = uniform(1, 3); count > 0; --count) activities.emplace_back(oneOf(random, activity));
            json.list("CCAC", activities);
            json.close('}');
        }
    });
}

std::string SyntheticRequests::consultation() {
    const CodeVocabulary& codes = CodeVocabulary::standard();
    static constexpr std::string_view sexes[] = {"1", "2", "1", "2", "9"};
    static constexpr std::string_view attendances[] = {"1", "2", "2", "3", "4", "5"};
    return spellRequest("NAC", "O" + std::to_string(++spellNumber), 1024, [&](JsonText& json) {
        json.openElement();
        json.member("Id", "1");
        json.member("Age", std::to_string(uniform(0, 99)));
        json.member("SEX", oneOf(random, sexes));
        const std::string& specialty = codes.specialties[skewed(codes.specialties.size())];
        json.member("MAINSPEF", specialty);
        json.member("TRETSPEF", specialty);
        json.member("FIRSTATT", oneOf(random, attendances));
        std::vector<std::string> procedures;
        // About two requests in three send an empty procedure list; the rest carry one to five
        // codes, possibly repeated.
        if (chance(0.35)) {
            for (std::size_t count = 1 + skewed(5); count > 0; --count) {
                procedures.push_back(codes.procedures[skewed(codes.procedures.size())]);
            }
        }
        json.list("Procedure", procedures);
        json.close('}');
    });
}

std::string SyntheticRequests::emergency() {
    static constexpr std::string_view groups[] = {"10", "10", "20", "30", "40", "50", "60", "70", "80"};
    return spellRequest("EM", "E" + std::to_string(++spellNumber), 1024, [&](JsonText& json) {
        json.openElement();
        json.member("Id", "1");
        json.member("Age", std::to_string(uniform(0, 99)));
        json.member("AEPatGroup", oneOf(random, groups));
        std::vector<std::string> investigations;
        std::vector<std::string> treatments;
        // Room for two digits and the terminator; the codes written here never exceed 99.
        char code[4];
        // Most attendances record an investigation; a few record neither half.
        for (std::size_t count = chance(0.9) ? 1 + skewed(4) : 0; count > 0; --count) {
            std::snprintf(code, sizeof code, "%02zu", 1 + skewed(24));
            investigations.emplace_back(code);
        }
        // Zero treatments come up in about 58 percent of requests. Together with the one in ten
        // without investigations, roughly 6 percent have both lists empty.
        for (std::size_t count = skewed(5); count > 0; --count) {
            // The explicit type gives both branches std::size_t, as the format expects. One code
            // in five is "99"; the others run from "01" to "26", with low ones favoured.
            std::snprintf(code, sizeof code, "%02zu", chance(0.2) ? std::size_t{99} : 1 + skewed(26));
            treatments.emplace_back(code);
        }
        json.list("Invest", investigations);
        json.list("Treat", treatments);
        json.close('}');
    });
}

std::string SyntheticRequests::renal() {
    static constexpr std::string_view modalities[] = {"HD", "HD", "HD", "HDF", "HHD", "APD", "CAPD", "PD"};
    static constexpr std::string_view sites[] = {"HOSP", "SAT", "SAT", "HOME"};
    static constexpr std::string_view accesses[] = {"AVF", "AVF", "AVG", "TLN", "NLN", "PDC", ""};
    // Shared by three independent draws below, so mixed results occur within one request. The
    // lower-case and empty entries each turn up one time in eight.
    static constexpr std::string_view statuses[] = {"NEG", "NEG", "NEG", "NEG", "neg", "POS", "UNK", ""};
    return spellRequest("NRD", "D" + std::to_string(++spellNumber), 1024, [&](JsonText& json) {
        json.openElement();
        json.member("Id", "1");
        json.member("RenalMod", oneOf(random, modalities));
        json.member("RenalSite", oneOf(random, sites));
        json.member("RenalAccess", oneOf(random, accesses));
        json.member("HBV", oneOf(random, statuses));
        json.member("HCV", oneOf(random, statuses));
        json.member("HIV", oneOf(random, statuses));
        json.member("Age", std::to_string(uniform(18, 95)));
        json.close('}');
    });
}

}  // namespace velmar::bench
