#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"

namespace velmar {

// Builds the record of a spell of several episodes from its episodes: chooses
// the dominant episode (trauma in the first episode, then the procedure with
// the highest "ProcHier" value above 2, then the first diagnosis with the
// highest "DiagHier" value, then the first episode), merges the diagnoses
// with the dominant episode's first, copies the patient data of the first,
// dominant and last episodes, collects the unbundled HRGs and sums the day
// counts. Expects the joined "Procedure" list and `episodeRefs` to be in place.
class SpellHrgDeriver {
public:
    // Keeps the lists "ProcHier", "DiagHier" and "PNCO"; false if any is missing.
    bool prepare(const RequirementLookup& data);
    bool isPrepared() const { return prepared; }
    // False when not prepared or the spell has no episode ("Zero episode spell").
    bool derive(Spell& spell) const;

private:
    Episode* dominantByProcedure(const Spell& spell) const;
    bool holdsNoPnco(const ItemList* diagnoses) const;

    bool prepared = false;
    const CodeList* procedureHierarchy = nullptr;
    const CodeList* diagnosisHierarchy = nullptr;
    const CodeList* pncoList = nullptr;
};

}  // namespace velmar
