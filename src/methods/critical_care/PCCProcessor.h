#pragma once

#include "plugin/IModeProcessor.h"

namespace velmar {

// The "PCC" grouping method. Not built yet: it never prepares, and so
// refuses to group.
class PCCProcessor : public IModeProcessor {
public:
    const char* name() const override { return "PCC"; }
    const char* description() const override { return "Paediatric Critical Care (PCC)"; }
    bool prepare(ReferenceData& data) override;
    bool group(Spell& spell) const override;
    const FieldList& outputSpellFields() const override { return outputSpell; }
    const FieldList& outputEpisodeFields() const override { return outputEpisode; }
    const FieldList& inputSpellFields() const override { return inputSpell; }
    const FieldList& inputEpisodeFields() const override { return inputEpisode; }
    std::int32_t maxEpisodes() const override { return 99; }
    bool hideSpellOutput() const override { return true; }

private:
    FieldList outputSpell;
    FieldList outputEpisode;
    FieldList inputSpell;
    FieldList inputEpisode;
};

}  // namespace velmar
