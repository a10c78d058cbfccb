#pragma once

#include "model/Episode.h"
#include "model/FlatStringMap.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/CodeDeleteLogic.h"
#include "rules/RuleEvaluator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmar {

// Which trigger tables an unbundled-HRG step searches. The admitted patient
// care method uses two groups with the "UNPCC" specialty step between them;
// the non-admitted method one group of nine tables and no specialty step.
struct UnbundledConfiguration {
    std::vector<std::string> firstGroup;
    bool specialtyStep = false;
    std::vector<std::string> secondGroup;

    static UnbundledConfiguration admittedPatientCare();
    static UnbundledConfiguration nonAdmitted();
};

// Collects the procedure-driven unbundled HRGs (and, where configured, the
// treatment-specialty one) into "UnbundledHRG", blanking each procedure that
// produced one so that the core grouping no longer sees it.
class UnbundledHrgDeriver {
public:
    bool prepare(const CodeDeleteLogic& deleter, const RuleEvaluator& evaluator, const RequirementLookup& data,
                 const UnbundledConfiguration& configuration);
    bool isPrepared() const { return prepared; }
    // False when a result was "UZ01Z" or the deriver is not usable.
    bool derive(Episode& record) const;

private:
    struct NamedTable {
        std::string name;
        const TriggerTable* table = nullptr;
    };
    bool prepared = false;
    std::vector<NamedTable> firstGroup;
    const TriggerTable* specialtyTable = nullptr;
    std::vector<NamedTable> secondGroup;
    // For every code some table of the two groups holds: bit i for table i
    // of the first group, bit (first group's size + j) for table j of the
    // second. One lookup here passes over the tables without the code, which
    // are most of them for most procedures.
    FlatStringMap<std::uint32_t> tablesHolding;
    const RuleEvaluator* evaluator = nullptr;
    const CodeDeleteLogic* deleter = nullptr;
};

// Appends the specialist palliative care HRG with its day count, from a
// treatment-specialty table and, for admitted care, the fixed "SPC3" fallback.
class PalliativeCareHrgDeriver {
public:
    // Admitted care: "USPC1" / "TRETSPEF" with the "USPC3" / "SPC" fallback.
    bool prepare(const CodeDeleteLogic& deleter, const RuleEvaluator& evaluator, const RequirementLookup& data);
    // Non-admitted: "USPC2" / "TRETSPEF" only.
    bool prepare(const RuleEvaluator& evaluator, const RequirementLookup& data);
    bool isPrepared() const { return prepared; }
    bool derive(Episode& record) const;

private:
    bool prepared = false;
    const TriggerTable* specialtyTable = nullptr;
    const TriggerTable* fallbackTable = nullptr;
    const RuleEvaluator* evaluator = nullptr;
    const CodeDeleteLogic* deleter = nullptr;
};

}  // namespace velmar
