#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/DeletionMarks.h"
#include "rules/RuleEvaluator.h"

#include <cstdint>

namespace velmar {

// Blanks the procedure codes a decision consumed: the trigger code, the
// qualifiers after it and the codes the deciding rules named. Deleting is
// replacing by "": the list keeps its length and positions stay valid.
class CodeDeleteLogic {
public:
    bool prepare(const RequirementLookup& data);
    bool isPrepared() const { return ready; }
    bool isQualifier(std::string_view code) const;

    void markDeletions(std::int32_t gatePosition, const Rule* rule, const ItemList& procedures, DeletionMarks& marks,
                       bool deleteAll) const;
    // `tracer`, when given, is told which positions each rule and the trigger
    // code itself blanked.
    void deleteTriggerCodes(std::int32_t gatePosition, const TriggerMatch& match, ItemList& procedures,
                            GroupingTracer* tracer = nullptr) const;
    static void applyDeletions(ItemList& procedures, const DeletionMarks& marks);

private:
    bool ready = false;
    const CodeList* site = nullptr;
    const CodeList* approach = nullptr;
};

// Replaces procedure codes that name a combination by the combination's
// result when one of its rules holds, blanking the codes that rule consumed.
class CombinationLogic {
public:
    bool prepare(const CodeDeleteLogic& deleter, const RuleEvaluator& evaluator, const RequirementLookup& data);
    bool isPrepared() const { return ready; }
    // False only when not prepared.
    bool applyCombinations(Episode& record) const;

private:
    bool ready = false;
    const CodeList* site = nullptr;
    const CodeList* approach = nullptr;
    const RuleEvaluator* evaluator = nullptr;
    const StringMap<CombinationList>* combinations = nullptr;
    const CodeDeleteLogic* deleter = nullptr;
};

}  // namespace velmar
