/*
 * Assigns each registered item name a kind, single or list, in an array indexed by item number.
 * The constructor walks the registered names and asks isListName which kind applies; whatever it
 * does not visit stays at kindNone. Lookups by text first turn the name into its number and then
 * read the same array.
 */
#include "model/FieldKindRegistry.h"

#include <array>
#include <optional>

namespace velmar {
namespace {

// The registered names (naming one twice would change nothing).
constexpr std::array<ItemName, 87> registeredNames{
    item::HRG, item::ALT_HRG, item::GroupingMethodFlag, item::DGVP, item::UnbundledHRG, item::Loopback1,
    item::Loopback2, item::Loopback3, item::Id, item::Age, item::SEX, item::Procedure, item::ProcedureOld, item::CCAC,
    item::RenalMod, item::RenalSite, item::RenalAccess, item::HBV, item::HCV, item::HIV, item::RenalBBV,
    item::MAINSPEF, item::TRETSPEF, item::FIRSTATT, item::Treat, item::Invest, item::AEPatGroup, item::ACCDays,
    item::ACC_CCUF, item::BCSD, item::ACSD, item::BRSD, item::ARSD, item::RSD, item::NSD, item::DSD, item::LSD,
    item::CCL2D, item::CCL3D, item::CC_Start_Date, item::CC_Discharge_Date, item::Calc_CC_Days, item::Flag,
    item::PCC_CCUF, item::PerWt, item::PerWtBand, item::GestLen, item::Age_days, item::NCC_CCUF, item::CCDate,
    item::DISDATE, item::EpiCount, item::ADMISORC, item::ADMIMETH, item::CLASSPAT, item::CRITICALCAREDAYS,
    item::Diagnosis, item::DiagnosisCC, item::DISDEST, item::DISMETH, item::EpiDur, item::EpiDurArray,
    item::REHABILITATIONDAYS, item::NEOCARE, item::PBC, item::SPCDAYS, item::SpellReportFlag, item::PDiag,
    item::SDiag, item::SSC, item::SpellSSC, item::BP, item::AgeType, item::AdmiType, item::AdmiTypeNE,
    item::PSSCLASSPAT, item::PSSAge, item::PROCODET, item::ReportingEpiDur, item::Trimpoint, item::ExcessBeddays,
    item::SpellReportingEpiDur, item::SpellTrimpoint, item::SpellExcessBeddays, item::EpiDurV, item::EpiDurValue,
    item::SpellEpiDurValue};

// The subset of the registered names that hold lists; the other 73 become single. A name added
// here alone gets no kind, because the constructor walks only registeredNames.
constexpr std::array<ItemName, 14> listNames{
    item::UnbundledHRG, item::Procedure, item::ProcedureOld, item::CCAC, item::RenalBBV, item::Treat, item::Invest,
    item::ACCDays, item::Diagnosis, item::DiagnosisCC, item::EpiDurArray, item::SSC, item::SpellSSC, item::BP};

// A linear scan is enough, as it runs only while the registry is being built.
bool isListName(ItemName name) {
    for (ItemName listName : listNames) {
        if (listName.id == name.id) return true;
    }
    return false;
}

}  // namespace

FieldKindRegistry::FieldKindRegistry() {
    for (ItemName name : registeredNames) {
        std::int32_t& kind = kinds[static_cast<std::size_t>(name.id)];
        // Tested before the kind is written, so a repeated name is counted once.
        if (kind == kindNone) ++registered;
        kind = isListName(name) ? kindList : kindSingle;
    }
}

const FieldKindRegistry& FieldKindRegistry::instance() {
    static const FieldKindRegistry registry;
    return registry;
}

// Returns kindNone both for text that is no known item and for a known item that is not
// registered, so callers cannot tell the two apart.
std::int32_t FieldKindRegistry::kindOf(std::string_view name) const {
    const std::optional<ItemName> known = knownItem(name);
    return known ? kindOf(known->id) : kindNone;
}

namespace {
// Built when the library loads, before any export can be called.
[[maybe_unused]] const FieldKindRegistry& builtAtLoad = FieldKindRegistry::instance();
}  // namespace

}  // namespace velmar
