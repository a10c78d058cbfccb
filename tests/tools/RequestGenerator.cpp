/*
 * Produces random grouping requests as JSON text, most of them plausible and some with odd or
 * invalid values. A call of next() draws a number that chooses the kind of request, and one of
 * three builders puts the text together from the value tables and further draws. The generator
 * state is all that carries over from one request to the next, and every draw advances it. Adding,
 * removing or moving a draw therefore changes all the requests after it for the same starting
 * state.
 */
#include "RequestGenerator.h"

#include <iterator>

namespace velmar::test {

namespace {

// The macro takes a variable number of arguments because the commas between the values would
// otherwise split them; it is undefined again after the last table.
#define VALUES(name, ...) const char* const name[] = {__VA_ARGS__}

// Unusual entries are mixed in on purpose of variety, such as i219, the lower-case form of I219.
// Repeating an entry would raise its share of the draws.
VALUES(diagnoses, "I219", "I209", "R074", "J189", "J440", "J459", "A419", "K358", "K802", "C189", "C509", "M161",
       "S720", "S822", "S270", "S066", "T202", "T243", "T300", "N185", "N179", "E119", "O800", "Z515", "Z524", "P073",
       "R69X", "Y349", "I10X", "T311", "T313", "Z501", "Z509", "i219", "Q999");
VALUES(procedures, "K401", "K262", "K634", "U201", "W371", "Z941", "Z942", "W191", "W241", "J183", "J331", "Y751",
       "H011", "M459", "G451", "X582", "X701", "X709", "X721", "X892", "U051", "Y973", "X651", "X671", "U501", "X401",
       "X409", "Y981", "X998", "X621", "X622", "X623", "w371", "Q123");
VALUES(specialties, "100", "110", "180", "192", "300", "315", "320", "361", "420", "812", "999");
VALUES(admissionMethods, "11", "12", "21", "22", "28", "81", "77");
// The empty value has to stay last: apcSpell leaves it out by drawing from one entry fewer.
VALUES(sexes, "1", "2", "9", "");
VALUES(unitFunctions, "01", "02", "03", "06", "10", "99");
VALUES(activityCodes, "01", "03", "05", "06", "07", "09", "11", "13", "20", "21", "52", "53", "99", "xx");
VALUES(investigations, "01", "03", "05", "06", "24", "77");
VALUES(treatments, "01", "02", "03", "12", "99", "50");
VALUES(patientGroups, "10", "30", "70", "80", "");
VALUES(modalities, "HD", "HDF", "HHD", "APD", "CAPD", "PD", "XX");
VALUES(renalSites, "HOSP", "SAT", "HOME", "");
VALUES(virusStatuses, "POS", "NEG", "UNK", "unk", "", "MAYBE");
// The list ends with a decimal comma and an empty weight beside the well-formed numbers.
VALUES(weights, "0.850", "1.500", "2.000", "3.250", "10.000", "1,5", "");

#undef VALUES

// The size comes from the array type, so a table can grow without a count to keep in step. A plain
// pointer does not compile here, which rules out a wrong count.
template <std::size_t Size>
constexpr std::uint32_t countOf(const char* const (&)[Size]) {
    return static_cast<std::uint32_t>(Size);
}

// Name and value are written as they are, without escaping, so neither may contain a quote, a
// backslash or a control character. Numbers become JSON strings too: member("Age", "30") gives
// "Age":"30".
std::string member(const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + value + "\"";
}

}  // namespace

// Gives a number from 0 to bound - 1. The bound must not be 0, as the remainder would be
// undefined. The state must not be 0 either: shifts and XOR turn 0 into 0 again, and each draw
// would then return 0.
std::uint32_t RequestGenerator::random(std::uint32_t bound) {
    // xorshift32: small, fast and the same on every platform.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % bound;
}

// The count must be at least 1 and no larger than the table; a smaller one leaves out the entries
// at the end.
const char* RequestGenerator::pick(const char* const* values, std::uint32_t count) { return values[random(count)]; }

std::string RequestGenerator::apcEpisode(int index, const ApcPatient& patient) {
    // Now and then an episode disagrees with the rest of its spell.
    bool odd = random(12) == 0;
    // An odd episode, one in twelve, draws its own age and sex, which may still happen to match
    // the patient's. Its sex can also be empty, which the patient's never is. Class and admission
    // method stay those of the patient.
    std::string episode = "{" + member("Id", std::to_string(index)) + "," + member("PROCODET", "RXX") + "," +
                          member("Age", odd ? std::to_string(random(100)) : patient.age) + "," +
                          member("SEX", odd ? pick(sexes, countOf(sexes)) : patient.sex) + "," +
                          member("CLASSPAT", patient.patientClass) + "," + member("ADMISORC", "19") + "," +
                          member("ADMIMETH", patient.admissionMethod) + "," + member("DISDEST", "19") + "," +
                          member("DISMETH", "1") + "," + member("EpiDur", std::to_string(random(30))) + "," +
                          member("MAINSPEF", pick(specialties, countOf(specialties))) + "," +
                          member("TRETSPEF", pick(specialties, countOf(specialties))) + "," + member("NEOCARE", "8");
    // These day counts are drawn without regard to EpiDur and can exceed it, for example 14
    // rehabilitation days in an episode of 2.
    if (random(4) == 0) episode += "," + member("CRITICALCAREDAYS", std::to_string(random(5)));
    if (random(6) == 0) episode += "," + member("REHABILITATIONDAYS", std::to_string(random(15)));
    if (random(6) == 0) episode += "," + member("SPCDAYS", std::to_string(random(4)));
    // One episode in twenty has no Diagnosis member at all, which is not the same as an empty
    // list. The others have 1 to 4 codes, and a code may come up twice.
    if (random(20) != 0) {
        episode += ",\"Diagnosis\":[";
        int count = 1 + static_cast<int>(random(4));
        for (int code = 0; code < count; ++code) {
            // The comma goes before each code but the first, so the list never ends with one.
            episode += (code ? ",\"" : "\"") + std::string(pick(diagnoses, countOf(diagnoses))) + "\"";
        }
        episode += "]";
    }
    // 0 to 4 procedures; with 0 the member is left out.
    int procedureCount = static_cast<int>(random(5));
    if (procedureCount > 0) {
        episode += ",\"Procedure\":[";
        for (int code = 0; code < procedureCount; ++code) {
            episode += (code ? ",\"" : "\"") + std::string(pick(procedures, countOf(procedures))) + "\"";
        }
        episode += "]";
    }
    return episode + "}";
}

std::string RequestGenerator::apcSpell(int episodes) {
    std::string request = "{\"Group\":\"APC\",\"Spell\":{" + member("Id", "S" + std::to_string(random(100000))) +
                          ",\"Episodes\":[";
    // Drawn once for the spell, so that its episodes agree on these values. One patient in four
    // has class 2. The braces fill the members in the order in which ApcPatient declares them.
    ApcPatient patient{std::to_string(random(100)), pick(sexes, countOf(sexes) - 1), random(4) ? "1" : "2",
                       pick(admissionMethods, countOf(admissionMethods))};
    for (int index = 1; index <= episodes; ++index) {
        request += (index > 1 ? "," : "") + apcEpisode(index, patient);
    }
    // The first two brackets close Episodes and Spell, so ExtraSpellItems stands beside Spell and
    // not inside it.
    return request + "]},\"ExtraSpellItems\":[\"AgeType\",\"AdmiType\"]}";
}

// Builds one episode for each day of care. A method other than NCC gets the PCC fields.
std::string RequestGenerator::criticalCareDays(const char* method) {
    bool neonatal = std::string(method) == "NCC";
    int days = 1 + static_cast<int>(random(5));
    std::string request = std::string("{\"Group\":\"") + method + "\",\"Spell\":{" + member("Id", "C") +
                          ",\"Episodes\":[";
    for (int day = 1; day <= days; ++day) {
        request += day > 1 ? ",{" : "{";
        // The date is made by adding one digit, so there can be at most 9 days. With 1 to 5 they
        // run from 20230401 to 20230405 and never pass the discharge date. One day in eight writes
        // that date with dashes.
        request += member("Id", std::to_string(day)) + "," + member("CCDate", "2023040" + std::to_string(day)) + "," +
                   member("DISDATE", random(8) ? "20230405" : "2023-04-05") + "," +
                   member("DISMETH", random(6) ? "1" : "4");
        if (neonatal) {
            // The gestation length ranges from 30 to 41 and the age from 0 to 11 days, each drawn
            // anew for every day, so the days of one spell need not agree.
            request += "," + member("NCC_CCUF", random(3) ? "13" : "14") + "," +
                       member("Age_days", std::to_string(random(12))) + "," +
                       member("GestLen", std::to_string(30 + random(12))) + "," +
                       member("PerWt", pick(weights, countOf(weights)));
        } else {
            request += "," + member("PCC_CCUF", random(3) ? "16" : "18");
        }
        // The list is written even when it has no codes, as [], unlike Procedure in the other
        // builders.
        request += ",\"CCAC\":[";
        int codes = static_cast<int>(random(3));
        for (int code = 0; code < codes; ++code) {
            request += (code ? ",\"" : "\"") + std::string(pick(activityCodes, countOf(activityCodes))) + "\"";
        }
        request += "]}";
    }
    return request + "]}}";
}

// Builds a request with a single episode. The last branch takes every name that is not EM, NRD or
// ACC, so a new method needs a branch of its own before it.
std::string RequestGenerator::simpleEpisode(const char* method) {
    std::string name = method;
    std::string episode = member("Id", "1");
    if (name == "EM") {
        episode += "," + member("Age", std::to_string(random(90))) + "," +
                   member("AEPatGroup", pick(patientGroups, countOf(patientGroups)));
        // A draw of 0 leaves the member out, so one request in five has no investigation; the same
        // goes for the treatment, independently.
        if (random(5)) episode += ",\"Invest\":[\"" + std::string(pick(investigations, countOf(investigations))) + "\"]";
        if (random(5)) episode += ",\"Treat\":[\"" + std::string(pick(treatments, countOf(treatments))) + "\"]";
    } else if (name == "NRD") {
        episode += "," + member("Age", std::to_string(random(90))) + "," +
                   member("RenalMod", pick(modalities, countOf(modalities))) + "," +
                   member("RenalSite", pick(renalSites, countOf(renalSites))) + "," + member("RenalAccess", "AVF") +
                   "," + member("HBV", pick(virusStatuses, countOf(virusStatuses))) + "," +
                   member("HCV", pick(virusStatuses, countOf(virusStatuses)));
    } else if (name == "ACC") {
        episode += "," + member("ACC_CCUF", pick(unitFunctions, countOf(unitFunctions)));
        // Each count appears in about half of the requests, with a value from 0 to 3, so both a
        // missing and a zero count occur.
        for (const char* days : {"BCSD", "ACSD", "BRSD", "ARSD", "RSD", "NSD", "DSD", "LSD", "CCL2D", "CCL3D"}) {
            if (random(2)) episode += "," + member(days, std::to_string(random(4)));
        }
        // One discharge in six falls on 20230331, the day before the start.
        episode += "," + member("CC_Start_Date", "20230401") + "," +
                   member("CC_Discharge_Date", random(6) ? "20230404" : "20230331");
    } else {  // NAC
        episode += "," + member("Age", std::to_string(random(90))) + "," + member("SEX", pick(sexes, countOf(sexes))) +
                   "," + member("MAINSPEF", pick(specialties, countOf(specialties))) + "," +
                   member("TRETSPEF", pick(specialties, countOf(specialties))) + "," +
                   member("FIRSTATT", std::to_string(1 + random(5)));
        int codes = static_cast<int>(random(3));
        if (codes > 0) {
            episode += ",\"Procedure\":[";
            for (int code = 0; code < codes; ++code) {
                episode += (code ? ",\"" : "\"") + std::string(pick(procedures, countOf(procedures))) + "\"";
            }
            episode += "]";
        }
    }
    return std::string("{\"Group\":\"") + method + "\",\"Spell\":{" + member("Id", "1") + ",\"Episodes\":[{" +
           episode + "}]}}";
}

std::string RequestGenerator::next() {
    // The limits below are running totals, so the share of a kind is the distance to the limit
    // before it: 35 APC, 15 EM, 12 NAC, 8 each for ACC, PCC and NCC, 12 NRD, and 1 each for the
    // last two. Changing one limit also changes the share of the kind after it.
    std::uint32_t choice = random(100);
    if (choice < 35) return apcSpell(1 + static_cast<int>(random(3)));
    if (choice < 50) return simpleEpisode("EM");
    if (choice < 62) return simpleEpisode("NAC");
    if (choice < 70) return simpleEpisode("ACC");
    if (choice < 78) return criticalCareDays("PCC");
    if (choice < 86) return criticalCareDays("NCC");
    if (choice < 98) return simpleEpisode("NRD");
    // Well-formed JSON with a group name that none of the builders above is given.
    if (choice < 99) return "{\"Group\":\"RENAL\",\"Spell\":{\"Id\":\"1\",\"Episodes\":[{\"Id\":\"1\"}]}}";
    return "{\"Group\":\"EM\",\"Spell\":";  // cut off: not JSON
}

}  // namespace velmar::test
