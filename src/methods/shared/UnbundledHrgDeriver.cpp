/*
 * Adds unbundled HRGs to a record in two independent steps. The first walks the procedure list and
 * tries each code against two ordered groups of trigger tables, blanking the codes behind a hit so
 * that later searches do not see them; a specialty table is consulted once in between. The second
 * adds at most one palliative-care HRG with its number of days. Both append to the same
 * "UnbundledHRG" list, and both need a successful `prepare` before `derive` does anything. A bit
 * mask per code, built during preparation, lets `derive` pass over tables that do not hold the
 * code.
 */
#include "methods/shared/UnbundledHrgDeriver.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmar {

namespace {

// An entry with this result counts as a match but adds nothing to the record.
constexpr std::string_view noPalliativeHrg = "UZ99";

// "1", or the item's own text when it holds a day count other than "" or "0".
std::string dayCount(const Episode& record, ItemName itemName) {
    // The text is passed on without being parsed: "7" stays "7", while a missing item, "" and "0"
    // give "1".
    const std::string* days = record.findItem(itemName);
    if (days != nullptr && !days->empty() && *days != "0") return *days;
    return "1";
}

// Joins the HRG and the days with "*", so an entry for seven days ends in "*7".
std::string withDays(std::string_view hrg, std::string_view days) {
    std::string entry;
    entry.reserve(hrg.size() + 1 + days.size());
    entry.append(hrg).append("*").append(days);
    return entry;
}

// Tells the tracer about the palliative-care HRG just added, from `entry`.
[[gnu::always_inline]] inline void tracePalliativeHrg(const Episode& record, const TriggerEntry* entry,
                                                      std::string_view how) {
    // Takes the last list position as the new HRG's, so it must be called straight after the
    // append, before anything else is added.
    whenTraced(record, [&](GroupingTracer& tracer) {
        const TracedItem inputs[] = {{item::TRETSPEF}, {item::SPCDAYS}};
        tracer.derived(record, {.item = item::UnbundledHRG,
                                .position = record.findListItem(item::UnbundledHRG)->size() - 1,
                                .entry = entry,
                                .how = how,
                                .inputs = inputs});
    });
}

}  // namespace

// With two groups one code can give two HRGs, one from each. The specialty step falls between
// them.
UnbundledConfiguration UnbundledConfiguration::admittedPatientCare() {
    return UnbundledConfiguration{{"Uassess", "UChem1", "UChem2", "UDrugs", "URad"},
                                  true,
                                  {"URadiot1", "URadiot2", "Urehab", "URenal"}};
}

// All nine tables form one group, so a code gives at most one HRG, from the first table in this
// order that matches. The second group is empty and there is no specialty step.
UnbundledConfiguration UnbundledConfiguration::nonAdmitted() {
    return UnbundledConfiguration{
        {"Uassess", "UChem1", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab", "URenal"}, false, {}};
}

// Keeps the addresses of the deleter and evaluator, so both must outlive this object.
bool UnbundledHrgDeriver::prepare(const CodeDeleteLogic& codeDeleter, const RuleEvaluator& ruleEvaluator,
                                  const RequirementLookup& data, const UnbundledConfiguration& configuration) {
    // Preparing again starts from scratch, so the tables always follow the configuration.
    prepared = false;
    firstGroup.clear();
    secondGroup.clear();
    tablesHolding.clear();
    specialtyTable = nullptr;
    evaluator = &ruleEvaluator;
    deleter = &codeDeleter;

    // One bit per table in the index below: the two configurations name nine.
    if (configuration.firstGroup.size() + configuration.secondGroup.size() > 32) return false;

    // Every table is looked up, so that each missing one is reported.
    const auto resolve = [&data](const std::vector<std::string>& names, std::vector<NamedTable>& group) {
        bool complete = true;
        for (const std::string& name : names) {
            const TriggerTable* table = data.triggerTable(name, "OPCS");
            if (table == nullptr) complete = false;
            // A missing table is stored as null. This does no harm, since the groups are cleared
            // below unless all tables were found.
            group.push_back(NamedTable{name, table});
        }
        return complete;
    };

    bool complete = resolve(configuration.firstGroup, firstGroup);
    if (configuration.specialtyStep && findIn(data.data().triggers, "UNPCC") != nullptr) {
        // The specialty table is optional, but when "UNPCC" exists it must be keyed by specialty.
        specialtyTable = data.data().findTriggerTable("UNPCC", "TRETSPEF");
        if (specialtyTable == nullptr) {
            // Reported by hand because the lookup above goes to the data directly instead of
            // through `data.triggerTable`.
            data.reportMissing("trigger table UNPCC/TRETSPEF (UNPCC exists without it)");
            complete = false;
        }
    }
    // `resolve` comes first so that the second group is looked up even when something is already
    // missing.
    complete = resolve(configuration.secondGroup, secondGroup) && complete;
    if (!complete) {
        firstGroup.clear();
        secondGroup.clear();
        specialtyTable = nullptr;
        return false;
    }
    // Bits follow table order, the second group continuing where the first stops. For admitted
    // care the first group has bits 0 to 4 and the second bits 5 to 8: a code in both UDrugs (bit
    // 3) and Urehab (bit 7) gets 8 + 128 = 136. `derive` relies on this same order.
    std::uint32_t bit = 1;
    for (const std::vector<NamedTable>* group : {&firstGroup, &secondGroup}) {
        for (const NamedTable& category : *group) {
            for (const TriggerTable::Code& code : category.table->codes()) tablesHolding[code.code] |= bit;
            bit <<= 1;
        }
    }
    // Set last, so that any early return leaves `derive` switched off.
    prepared = true;
    return true;
}

// Returns false when not prepared or when any hit gave an error HRG; a record with no hit at all
// returns true.
bool UnbundledHrgDeriver::derive(Episode& record) const {
    if (!prepared || (firstGroup.empty() && secondGroup.empty())) return false;
    const TraceStep step(record, "unbundled HRGs");

    bool result = true;
    // The specialty step must run exactly once per record, whether or not there are procedures.
    bool specialtyPending = true;
    record.setItem(item::GateTriggerField) = "Procedure";

    // The position of the code being tried is written to "GateTriggerPos"
    // only before a search reads it, and at the end: nothing else reads the
    // item in between, and most codes are in no table.
    std::int64_t unwrittenPosition = -1;
    const auto writeGatePosition = [&]() {
        if (unwrittenPosition < 0) return;
        record.setItem(item::GateTriggerPos) = text::decimal(unwrittenPosition);
        // Reset so that further searches for the same code do not write the same position again.
        unwrittenPosition = -1;
    };

    // The first table of a group that holds the code and whose rules match
    // produces the hit; the hit's codes are blanked before anything else looks.
    // `holders` are the tables holding the code as it now stands; true when
    // the group had a hit (which may have changed the code).
    const auto tryGroup = [&](const std::vector<NamedTable>& group, std::size_t firstBit, ItemList& procedures,
                              std::size_t position, bool reportsErrors, const std::uint32_t* holders) {
        // Null means that no table of either group holds the code.
        if (holders == nullptr) return false;
        const std::uint32_t groupHolders = *holders >> firstBit;
        // Keeps only this group's bits. With the mask 136 and five tables in the first group, the
        // first group tests 136 & 31 = 8; the second shifts by 5 to get 4, which is its table 2,
        // Urehab. An empty group has the mask 0 and ends here.
        if ((groupHolders & ((std::uint32_t{1} << group.size()) - 1)) == 0) return false;
        const std::string code = procedures[position];
        for (std::size_t index = 0; index < group.size(); ++index) {
            if ((groupHolders >> index & 1) == 0) continue;
            const NamedTable& category = group[index];
            const TriggerGroupList* groups = category.table->find(code);
            if (groups == nullptr) continue;
            // Has to come before `findTrigger`, as the rules may read the position of the code
            // being tried.
            writeGatePosition();
            const TriggerMatch match = evaluator->findTrigger(record, *groups, false);
            // Holding the code is not enough: when none of its rules holds, the next table of the
            // group is tried.
            if (!match) continue;

            const std::int32_t gatePosition = text::saturate(static_cast<std::int64_t>(position));
            const TriggerEntry& entry = *match.entry;
            // An error HRG is still appended to the list like any other. It makes `derive` return
            // false, and a grouping error is added only for the first group and only for UZ05 or
            // UZ06.
            if (isErrorHrg(entry.result)) {
                result = false;
                if (reportsErrors) {
                    if (entry.secondResult == "UZ05")
                        record.addError(
                            GroupingError("Procedure", code, gatePosition, messageInvalidProcedure, sectionEpisode));
                    else if (entry.secondResult == "UZ06")
                        record.addError(GroupingError("Procedure", code, gatePosition, messagePoorlyCodedProcedure,
                                                      sectionEpisode));
                }
                record.appendListItem(item::UnbundledHRG, std::string(entry.result));
            } else if (category.name == "Urehab") {
                // Only rehabilitation HRGs carry a day count here; without a usable count it is
                // "*1".
                record.appendListItem(item::UnbundledHRG, withDays(entry.result, dayCount(record, item::REHABILITATIONDAYS)));
            } else {
                record.appendListItem(item::UnbundledHRG, std::string(entry.result));
            }
            whenTraced(record, [&](GroupingTracer& tracer) {
                const TracedItem inputs[] = {{item::Procedure, position}};
                const std::string how = "from " + std::string(category.name) + " for the procedure \"" + code + "\"";
                tracer.derived(record, {.item = item::UnbundledHRG,
                                        .position = record.findListItem(item::UnbundledHRG)->size() - 1,
                                        .entry = match.entry,
                                        .how = how,
                                        .inputs = inputs});
            });
            // A plus sign marks a code made by combining others. It is recorded before the
            // deletion below can blank it in the procedure list.
            if (code.find('+') != std::string::npos) {
                record.appendListItem(item::ProcedureOld, code);
                whenTraced(record, [&](GroupingTracer& tracer) {
                    tracer.derived(record, {.item = item::ProcedureOld,
                                            .position = record.findListItem(item::ProcedureOld)->size() - 1,
                                            .how = "the combined code that gave an unbundled HRG"});
                });
            }
            // Comes last because it changes the procedure list, possibly including the code at
            // this position.
            deleter->deleteTriggerCodes(gatePosition, match, procedures, record.tracer);
            // Ends the group at its first hit, so later tables of the same group are not tried for
            // this code.
            return true;
        }
        return false;
    };

    const auto specialtyStep = [&]() {
        if (specialtyTable == nullptr) return;
        // An absent specialty is looked up as an empty text.
        const TriggerGroupList* groups = specialtyTable->find(record.setItem(item::TRETSPEF));
        if (groups == nullptr) return;
        writeGatePosition();
        const TriggerMatch match = evaluator->findTrigger(record, *groups, false);
        if (!match) return;
        // Fails the result without adding a grouping error.
        if (isErrorHrg(match.entry->result)) result = false;
        record.appendListItem(item::UnbundledHRG, std::string(match.entry->result));
        whenTraced(record, [&](GroupingTracer& tracer) {
            const TracedItem inputs[] = {{item::TRETSPEF}};
            tracer.derived(record, {.item = item::UnbundledHRG,
                                    .position = record.findListItem(item::UnbundledHRG)->size() - 1,
                                    .entry = match.entry,
                                    .how = "for the treatment specialty",
                                    .inputs = inputs});
        });
    };

    // The pointer is held for the whole loop while other lists of the record grow, so it depends
    // on the record keeping this list in place.
    if (ItemList* procedures = record.findListItem(item::Procedure)) {
        // Blanking keeps the list's length, so positions count every entry.
        for (std::size_t position = 0; position < procedures->size(); ++position) {
            // Covers codes blank from the start as well as those blanked by an earlier hit. Such
            // entries do not set off the specialty step.
            if ((*procedures)[position].empty()) continue;
            unwrittenPosition = static_cast<std::int64_t>(position);
            const std::uint32_t* holders = tablesHolding.find((*procedures)[position]);
            const bool firstGroupHit = tryGroup(firstGroup, 0, *procedures, position, true, holders);
            // Runs after the first group has seen the first code that is not blank, and before the
            // second group sees it. The HRGs are therefore appended in the order first group,
            // specialty, second group.
            if (specialtyPending) {
                specialtyPending = false;
                specialtyStep();
            }
            // The second group sees the code as the first group left it: only
            // a hit changes codes, so only then is it looked up again.
            if (firstGroupHit) holders = tablesHolding.find((*procedures)[position]);
            // An error HRG from this group fails the result but adds no error, as `reportsErrors`
            // is false.
            tryGroup(secondGroup, firstGroup.size(), *procedures, position, false, holders);
        }
    }
    // Reached with the step still pending only when there was no procedure code to try.
    if (specialtyPending) specialtyStep();
    // Leaves the position of the last code tried in the item, even if no search needed it. With no
    // codes nothing is written.
    writeGatePosition();
    return result;
}

// This variant needs both tables, and looks up both before testing so that each miss is reported.
bool PalliativeCareHrgDeriver::prepare(const CodeDeleteLogic& codeDeleter, const RuleEvaluator& ruleEvaluator,
                                       const RequirementLookup& data) {
    evaluator = &ruleEvaluator;
    deleter = &codeDeleter;
    specialtyTable = data.triggerTable("USPC1", "TRETSPEF");
    fallbackTable = data.triggerTable("USPC3", "SPC");
    prepared = specialtyTable != nullptr && fallbackTable != nullptr;
    return prepared;
}

bool PalliativeCareHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    evaluator = &ruleEvaluator;
    deleter = nullptr;
    specialtyTable = data.triggerTable("USPC2", "TRETSPEF");
    // Null turns the fallback in `derive` off, and clears a table left by the other `prepare`.
    fallbackTable = nullptr;
    prepared = specialtyTable != nullptr;
    return prepared;
}

// False means only that it was not prepared; true does not say that an HRG was added.
bool PalliativeCareHrgDeriver::derive(Episode& record) const {
    if (!prepared) return false;
    const TraceStep step(record, "palliative care HRG");
    const std::string days = dayCount(record, item::SPCDAYS);

    // A specialty match ends the step, even one with "UZ99" (no palliative HRG).
    if (const TriggerGroupList* groups = specialtyTable->find(record.setItem(item::TRETSPEF))) {
        // If the specialty is in the table but none of its entries holds, control falls through to
        // the fallback table.
        if (const TriggerMatch match = evaluator->findTrigger(record, *groups, false)) {
            if (match.entry->result != noPalliativeHrg) {
                record.appendListItem(item::UnbundledHRG, withDays(match.entry->result, days));
                tracePalliativeHrg(record, match.entry, "for palliative care, by the treatment specialty");
            }
            return true;
        }
    }
    if (fallbackTable != nullptr) {
        // The key is fixed, so the rules of the entries alone decide whether one applies to this
        // record.
        if (const TriggerGroupList* groups = fallbackTable->find("SPC3")) {
            const TriggerMatch match = evaluator->findTrigger(record, *groups, false);
            if (match && match.entry->result != noPalliativeHrg) {
                record.appendListItem(item::UnbundledHRG, withDays(match.entry->result, days));
                tracePalliativeHrg(record, match.entry, "for palliative care days (SPC3)");
            }
        }
    }
    return true;
}

}  // namespace velmar
