/*
 * Lets a test pose as a grouping method by setting public fields, which the IModeProcessor
 * overrides hand back unchanged.
 */
#pragma once

#include "methods/IModeProcessor.h"

#include <functional>
#include <utility>

namespace velmar::test {

// A grouping method with fixed identity and field lists whose grouping is a
// given function, for exercising the response and schema writers.
class FakeMode : public IModeProcessor {
public:
    // Both texts are held as bare pointers, so a replacement string must outlive this object.
    const char* modeName = "FAKE";
    const char* modeDescription = "Fake method";
    std::int32_t modeMaxEpisodes = 1;
    bool modeHidesSpellOutput = true;
    // The four lists start empty and are returned by reference, so a later assignment shows
    // through references already taken.
    FieldList outputSpell;
    FieldList outputEpisode;
    FieldList inputSpell;
    FieldList inputEpisode;
    // Leaves the spell untouched and reports true; assigning an empty function instead makes
    // group() throw std::bad_function_call.
    std::function<bool(Spell&)> grouping = [](Spell&) { return true; };

    const char* name() const override { return modeName; }
    const char* description() const override { return modeDescription; }
    bool prepare(ReferenceData&, RequirementObserver*) override { return true; }
    bool group(Spell& spell) const override { return grouping(spell); }
    const FieldList& outputSpellFields() const override { return outputSpell; }
    const FieldList& outputEpisodeFields() const override { return outputEpisode; }
    const FieldList& inputSpellFields() const override { return inputSpell; }
    const FieldList& inputEpisodeFields() const override { return inputEpisode; }
    std::int32_t maxEpisodes() const override { return modeMaxEpisodes; }
    bool hideSpellOutput() const override { return modeHidesSpellOutput; }
};

}  // namespace velmar::test
