#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// The number a known data-item name is filed under in a record's store.
enum class ItemId : std::uint16_t {};

// A known data item's name together with its number: wherever text is wanted
// it converts to its spelling, and a record looks it up by the number, with
// no hashing and no comparison of strings.
struct ItemName {
    std::string_view text;
    ItemId id;
    constexpr operator std::string_view() const noexcept { return text; }
    operator std::string() const { return std::string(text); }
};

// Every data-item name the code knows: the items grouping reads and writes
// and every item the kind registry gives a kind. Each constant below is
// spelt as its item is, so the list names each item once. The names are the
// dataset's own, compared exactly and case-sensitively.
#define VELMAR_KNOWN_ITEMS(X) \
    X(ACCDays) X(ACC_CCUF) X(ACSD) X(ADMIMETH) X(ADMISORC) X(AdmiType) X(AdmiTypeNE) X(AEPatGroup) X(Age) X(AgeType) \
    X(Age_days) X(ALT_HRG) X(ARSD) X(BCSD) X(BP) X(BRSD) X(BurnHRG) X(Calc_CC_Days) X(CCAC) X(CCDate) X(CCL2D) \
    X(CCL3D) X(CC_Discharge_Date) X(CC_Start_Date) X(CLASSPAT) X(CRITICALCAREDAYS) X(DGVP) X(DiagHRG) X(Diagnosis) \
    X(DiagnosisCC) X(DISDATE) X(DISDEST) X(DISMETH) X(DomCC) X(DomTraumaProcedure) X(DSD) X(EpiCount) X(EpiDur) \
    X(EpiDurArray) X(EpiDurV) X(EpiDurValue) X(ExceptHRG) X(ExcessBeddays) X(FIRSTATT) X(Flag) X(GateTriggerField) \
    X(GateTriggerPos) X(GestLen) X(GroupingMethodFlag) X(HBV) X(HCV) X(HIV) X(HRG) X(HRG_ERROR) X(Id) X(Invest) \
    X(Loopback1) X(Loopback2) X(Loopback3) X(LSD) X(MAINSPEF) X(NCC_CCUF) X(NEOCARE) X(NSD) X(PBC) X(PCC_CCUF) \
    X(PDiag) X(PerWt) X(PerWtBand) X(PINV) X(Procedure) X(ProcedureOld) X(ProcHRG) X(PROCODET) X(PSSAge) \
    X(PSSCLASSPAT) X(PTRE) X(REHABILITATIONDAYS) X(RenalAccess) X(RenalBBV) X(RenalMod) X(RenalSite) \
    X(ReportingEpiDur) X(RSD) X(SDiag) X(SEX) X(SPCDAYS) X(SpellEpiDurValue) X(SpellExcessBeddays) X(SpellReportFlag) \
    X(SpellReportingEpiDur) X(SpellSSC) X(SpellTrimpoint) X(SSC) X(TraumaHRG) X(Treat) X(TRETSPEF) X(Trimpoint) \
    X(UnbundledHRG)

namespace detail {
enum class KnownItem : std::uint16_t {
#define VELMAR_KNOWN_ITEM_ENUMERATOR(name) name,
    VELMAR_KNOWN_ITEMS(VELMAR_KNOWN_ITEM_ENUMERATOR)
#undef VELMAR_KNOWN_ITEM_ENUMERATOR
        count
};
}  // namespace detail

inline constexpr std::size_t knownItemCount = static_cast<std::size_t>(detail::KnownItem::count);

// The known name of that spelling; nullopt for a name the code does not
// know (a request's own extra items, names only reference data uses).
std::optional<ItemName> knownItem(std::string_view name);
// The known name filed under `id` (which must be below knownItemCount).
ItemName knownItem(ItemId id);

}  // namespace velmar

namespace velmar::item {

// The names of the data items, each spelt once. Grouping refers to items only
// through these constants (the check scripts/check-item-names keeps it so),
// so a misspelt name does not compile instead of silently creating a new item
// on the record.
#define VELMAR_KNOWN_ITEM_CONSTANT(name) \
    inline constexpr ItemName name{#name, static_cast<ItemId>(::velmar::detail::KnownItem::name)};
VELMAR_KNOWN_ITEMS(VELMAR_KNOWN_ITEM_CONSTANT)
#undef VELMAR_KNOWN_ITEM_CONSTANT

}  // namespace velmar::item
