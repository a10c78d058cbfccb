#include "model/FieldKindRegistry.h"

#include <array>

namespace velmar {
namespace {

// The registered names in insertion order (inserting a name again would
// change nothing).
constexpr std::array<std::string_view, 87> registeredNames{
    "HRG", "ALT_HRG", "GroupingMethodFlag", "DGVP", "UnbundledHRG", "Loopback1", "Loopback2", "Loopback3", "Id",
    "Age", "SEX", "Procedure", "ProcedureOld", "CCAC", "RenalMod", "RenalSite", "RenalAccess", "HBV", "HCV", "HIV",
    "RenalBBV", "MAINSPEF", "TRETSPEF", "FIRSTATT", "Treat", "Invest", "AEPatGroup", "ACCDays", "ACC_CCUF", "BCSD",
    "ACSD", "BRSD", "ARSD", "RSD", "NSD", "DSD", "LSD", "CCL2D", "CCL3D", "CC_Start_Date", "CC_Discharge_Date",
    "Calc_CC_Days", "Flag", "PCC_CCUF", "PerWt", "PerWtBand", "GestLen", "Age_days", "NCC_CCUF", "CCDate", "DISDATE",
    "EpiCount", "ADMISORC", "ADMIMETH", "CLASSPAT", "CRITICALCAREDAYS", "Diagnosis", "DiagnosisCC", "DISDEST",
    "DISMETH", "EpiDur", "EpiDurArray", "REHABILITATIONDAYS", "NEOCARE", "PBC", "SPCDAYS", "SpellReportFlag", "PDiag",
    "SDiag", "SSC", "SpellSSC", "BP", "AgeType", "AdmiType", "AdmiTypeNE", "PSSCLASSPAT", "PSSAge", "PROCODET",
    "ReportingEpiDur", "Trimpoint", "ExcessBeddays", "SpellReportingEpiDur", "SpellTrimpoint", "SpellExcessBeddays",
    "EpiDurV", "EpiDurValue", "SpellEpiDurValue"};

constexpr std::array<std::string_view, 14> listNames{
    "UnbundledHRG", "Procedure", "ProcedureOld", "CCAC", "RenalBBV", "Treat", "Invest",
    "ACCDays", "Diagnosis", "DiagnosisCC", "EpiDurArray", "SSC", "SpellSSC", "BP"};

bool isListName(std::string_view name) {
    for (std::string_view listName : listNames) {
        if (listName == name) return true;
    }
    return false;
}

}  // namespace

FieldKindRegistry::FieldKindRegistry() {
    for (std::string_view name : registeredNames) kinds[name] = isListName(name) ? kindList : kindSingle;
}

const FieldKindRegistry& FieldKindRegistry::instance() {
    static const FieldKindRegistry registry;
    return registry;
}

std::int32_t FieldKindRegistry::kindOf(std::string_view name) const {
    const std::int32_t* kind = kinds.find(name);
    return kind ? *kind : kindNone;
}

namespace {
// Built when the library loads, before any export can be called.
[[maybe_unused]] const FieldKindRegistry& builtAtLoad = FieldKindRegistry::instance();
}  // namespace

}  // namespace velmar
