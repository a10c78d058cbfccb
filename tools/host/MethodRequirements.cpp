/*
 * Holds a fixed table of what each grouping method looks up and compares one entry of it with
 * loaded reference data. A caller takes an entry from methodRequirements and passes it to
 * missingRequirements for the lists and trigger tables, or to missingValidationLists for the
 * validation lists; an empty result means that nothing is missing. The combinations flag is
 * carried as data and plays no part in either check.
 */
#include "host/MethodRequirements.h"

namespace velmar::host {

namespace {

// The procedure-driven unbundled families, in the order APC tries them.
const std::vector<std::string> unbundledTablesApc = {
    "Uassess/OPCS", "UChem1/OPCS", "UChem2/OPCS", "UDrugs/OPCS", "URad/OPCS",
    "URadiot1/OPCS", "URadiot2/OPCS", "Urehab/OPCS", "URenal/OPCS",
};

// Takes the first list by value, so the shared family list stays unchanged and can start both the
// APC and the NAC entry.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Cuts at each slash: "Core1/ICD" gives two parts and "Core7/Default/0" three. After the last
// slash find returns npos, and substr clamps the huge length to the end of the text, so the last
// part is kept too.
std::vector<std::string> splitRequirement(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

}  // namespace

const std::vector<MethodRequirements>& methodRequirements() {
    // Built on the first call and shared from then on. It copies unbundledTablesApc, so that call
    // must not come from another file's static initialiser, which might run before the list is
    // filled.
    static const std::vector<MethodRequirements> requirements = {
        {"ACC", {"Approach", "Site"}, {"ACC1/ACC_CCUF"}, {"ACC_CCUF", "ACCDays"}},
        {"APC",
         {"Approach", "Site", "ProcHier", "MTPH", "DiagHier", "PNCO"},
         joined(unbundledTablesApc,
                {"USPC1/TRETSPEF", "USPC3/SPC", "Core7/Default/0", "Core3/HRG6", "Core4/ICD", "Core4/OPCS",
                 "Core1/OPCS", "Core5/Default/0", "Core1/ICD", "PBC1/ICD", "ABP1/HRG7"}),
         {"Age", "SEX", "ADMISORC", "ADMIMETH", "DISDEST", "DISMETH", "MAINSPEF", "TRETSPEF", "NEOCARE", "ICD",
          "OPCS", "EpiDur", "CLASSPAT", "EPIORDER"},
         true},
        {"EM", {"Approach", "Site"}, {"EM/Combination", "EM/AEPatGroup"}, {"Invest", "Treat", "Age", "AEPatGroup"}},
        {"NAC",
         {"Approach", "Site", "ProcHier"},
         joined(unbundledTablesApc, {"USPC2/TRETSPEF", "Core1/OPCS", "Core5/Default", "Core6/MAINSPEF"}),
         {"Age", "SEX", "MAINSPEF", "TRETSPEF", "FIRSTATT", "OPCS"},
         true},
        {"NCC",
         {"Approach", "Site", "NCCHier"},
         {"NCC1/CCAC"},
         {"DISMETH", "Age_days", "CCAC", "NCC_CCUF", "PerWtBand", "GestLen"}},
        {"NRD", {"Approach", "Site"}, {"Renal/RenalMod"}, {"Age", "RenalMod", "RenalSite", "RenalAccess", "RenalBBV"}},
        {"PCC",
         {"Approach", "Site", "PCCHier"},
         {"PCC1/CCAC", "PCC2/HRG6"},
         {"PCC_CCUF", "CCAC", "DISMETH", "ICD", "OPCS"}},
    };
    return requirements;
}

std::vector<std::string> missingRequirements(const MethodRequirements& requirements, const ReferenceData& data) {
    std::vector<std::string> missing;
    for (const std::string& list : requirements.lists) {
        if (!data.findList(list)) missing.push_back("list " + list);
    }
    for (const std::string& requirement : requirements.triggerTables) {
        std::vector<std::string> parts = splitRequirement(requirement);
        // Both parts are read without a check, so every entry in triggerTables needs at least one
        // slash.
        const TriggerTable* table = data.findTriggerTable(parts[0], parts[1]);
        std::string tableName = parts[0] + "/" + parts[1];
        if (!table) {
            // A missing table is reported once, without its code: for "Core7/Default/0" the code 0
            // is looked up only when Core7/Default was found.
            missing.push_back("trigger table " + tableName);
        } else if (parts.size() > 2 && !table->find(parts[2])) {
            missing.push_back("code " + parts[2] + " of trigger table " + tableName);
        }
    }
    // The specialty table of the unbundled step is optional, but an "UNPCC"
    // table without its "TRETSPEF" classification fails preparation.
    if (std::string(requirements.method) == "APC" && findIn(data.triggers, "UNPCC") &&
        !data.findTriggerTable("UNPCC", "TRETSPEF")) {
        missing.push_back("trigger table UNPCC/TRETSPEF (UNPCC exists without it)");
    }
    return missing;
}

std::vector<std::string> missingValidationLists(const MethodRequirements& requirements, const ReferenceData& data) {
    std::vector<std::string> missing;
    for (const std::string& list : requirements.validationLists) {
        // Names are returned bare, without the "list " prefix that missingRequirements adds.
        if (!data.findValidationList(list)) missing.push_back(list);
    }
    return missing;
}

}  // namespace velmar::host
