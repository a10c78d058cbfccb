/*
 * Builds the attribute table that definitionFor answers from. The constructor fills a shared map
 * keyed by field name, then a second map of overrides keyed by method, both through
 * makeDefinition. A lookup tries the method's overrides first and falls back to the shared map, so
 * only a field that differs for some method needs a second entry. Nothing changes the maps after
 * construction, so a returned pointer stays valid as long as the table does.
 */
#include "model/FieldDefinitionTable.h"

#include <initializer_list>

namespace velmar {
namespace {

using Attributes = std::initializer_list<std::pair<const char*, const char*>>;

// Copies the pairs into owned strings, in the order written. The array behind an initializer list
// lasts only for the call, so storing the list itself would leave it dangling.
FieldDefinition makeDefinition(Attributes attributes) {
    FieldDefinition definition;
    for (const auto& [name, value] : attributes) definition.emplace_back(name, value);
    return definition;
}

}  // namespace

FieldDefinitionTable::FieldDefinitionTable() {
    auto add = [this](const char* name, Attributes attributes) { definitions.emplace(name, makeDefinition(attributes)); };
    add("Id", {{"persistOnCopy", "true"}});
    add("PROCODET", {{"default", "XXX"}, {"persistOnCopy", "true"}});
    add("Diagnosis", {{"uppercase", "true"}, {"persistOnCopy", "true"}, {"persistOnCopyLimit", "1"}});
    add("Procedure", {{"uppercase", "true"}});
    add("Age", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "25"}});
    add("SEX", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "1"}});
    add("DISDATE", {{"required", "true"}, {"default", "20230410"}, {"persistOnCopy", "true"}, {"date", "true"}});
    add("MAINSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}});
    add("TRETSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}});
    add("FIRSTATT", {{"required", "true"}, {"default", "1"}});
    add("ACC_CCUF", {{"required", "true"}, {"default", "01"}});
    for (const char* name : {"BCSD", "ACSD", "BRSD", "ARSD", "RSD", "NSD", "DSD", "LSD", "CCL2D", "CCL3D"}) {
        add(name, {{"default", "1"}});
    }
    add("CC_Start_Date", {{"default", "20230401"}});
    add("CC_Discharge_Date", {{"default", "20230401"}});
    add("PCC_CCUF", {{"required", "true"}, {"default", "04"}, {"persistOnCopy", "true"}});
    // Values are held as text, so "3.000" keeps its three decimals.
    add("PerWt", {{"required", "true"}, {"default", "3.000"}, {"persistOnCopy", "true"}});
    add("GestLen", {{"required", "true"}, {"default", "40"}, {"persistOnCopy", "true"}});
    add("Age_days", {{"required", "true"}, {"default", "0"}, {"incrementOnCopy", "1"}});
    add("NCC_CCUF", {{"required", "true"}, {"default", "13"}, {"persistOnCopy", "true"}});
    add("CCDate", {{"required", "true"}, {"default", "20230401"}, {"incrementOnCopy", "1"}, {"date", "true"}});
    add("ADMISORC", {{"required", "true"}, {"default", "19"}, {"persistOnCopy", "true"}});
    add("ADMIMETH", {{"required", "true"}, {"default", "11"}, {"persistOnCopy", "true"}});
    add("DISMETH", {{"required", "true"}, {"default", "1"}, {"persistOnCopy", "true"}});
    add("DISDEST", {{"required", "true"}, {"default", "19"}, {"persistOnCopy", "true"}});
    add("CLASSPAT", {{"required", "true"}, {"default", "1"}, {"persistOnCopy", "true"}});
    add("NEOCARE", {{"default", "8"}, {"persistOnCopy", "true"}});
    add("EpiDur", {{"required", "true"}, {"default", "0"}, {"persistOnCopy", "true"}});
    add("CRITICALCAREDAYS", {{"default", "0"}});
    add("REHABILITATIONDAYS", {{"default", "0"}});
    add("SPCDAYS", {{"default", "0"}});
    add("HBV", {{"default", "UNK"}});
    add("HCV", {{"default", "UNK"}});
    add("HIV", {{"default", "UNK"}});
    add("RenalMod", {{"required", "true"}});
    add("RenalSite", {{"required", "true"}});

    auto addMode = [this](const char* method, const char* name, Attributes attributes) {
        // Indexing creates the method's map on its first override; the later "APC" calls add to
        // that same map.
        modeDefinitions[method].emplace(name, makeDefinition(attributes));
    };
    // An override is not merged with the shared entry, so persistOnCopy has to be repeated here to
    // survive.
    addMode("APC", "Id", {{"required", "true"}, {"persistOnCopy", "true"}});
    addMode("APC", "PROCODET", {{"required", "true"}, {"default", "XXX"}, {"persistOnCopy", "true"}});
    addMode("APC", "Diagnosis",
            {{"required", "true"}, {"requiredLimit", "1"}, {"uppercase", "true"}, {"persistOnCopy", "true"},
             {"persistOnCopyLimit", "1"}});
    // Leaves out the shared default and persistOnCopy: "EM" with "Age" yields "required" alone,
    // while "APC" with "Age" finds no override and gets the shared entry with default "25".
    addMode("NRD", "Age", {{"required", "true"}});
    addMode("EM", "Age", {{"required", "true"}});
    // Drops persistOnCopy and its limit for this method; only "uppercase" remains.
    addMode("PCC", "Diagnosis", {{"uppercase", "true"}});
}

const FieldDefinitionTable& FieldDefinitionTable::instance() {
    static const FieldDefinitionTable table;
    return table;
}

// A method without overrides is no error: it gets the shared definition. Null means that neither
// map holds the name.
const FieldDefinition* FieldDefinitionTable::definitionFor(std::string_view method, std::string_view name) const {
    if (const StringMap<FieldDefinition>* overrides = findIn(modeDefinitions, method)) {
        if (const FieldDefinition* definition = findIn(*overrides, name)) return definition;
    }
    return findIn(definitions, name);
}

namespace {
// Forces construction during static initialisation, so later callers find the table already
// filled.
[[maybe_unused]] const FieldDefinitionTable& builtAtLoad = FieldDefinitionTable::instance();
}  // namespace

}  // namespace velmar
