#pragma once

#include "methods/IModeProcessor.h"

namespace velmar {

// The four field lists every grouping method owns and publishes through the
// method interface. A method refills them in each `prepare`, starting from
// `clearFieldLists`, so that every successful preparation yields the same
// lists (and so the same schema).
class ModeProcessorBase : public IModeProcessor {
public:
    const FieldList& outputSpellFields() const final { return outputSpell; }
    const FieldList& outputEpisodeFields() const final { return outputEpisode; }
    const FieldList& inputSpellFields() const final { return inputSpell; }
    const FieldList& inputEpisodeFields() const final { return inputEpisode; }

protected:
    void clearFieldLists() {
        outputSpell.clear();
        outputEpisode.clear();
        inputSpell.clear();
        inputEpisode.clear();
    }

    FieldList outputSpell;
    FieldList outputEpisode;
    FieldList inputSpell;
    FieldList inputEpisode;
};

}  // namespace velmar
