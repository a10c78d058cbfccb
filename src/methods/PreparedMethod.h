#pragma once

#include "methods/IModeProcessor.h"

#include <memory>

namespace velmar {

// The four field lists a prepared method publishes through the interface.
struct MethodFields {
    FieldList outputSpell;
    FieldList outputEpisode;
    FieldList inputSpell;
    FieldList inputEpisode;
};

// The base of every grouping method. A method's whole prepared state is one
// immutable object of its `Prepared` type (rule evaluator, code deleters,
// derivers, validators, the tables it looks up and its field lists), made by
// `Prepared::build` and installed only when the whole preparation succeeded;
// `group` reads nothing else. Each preparation first drops the object of the
// previous one, whose references into reloaded tables would be stale, so a
// method holds either one complete preparation or none, and without one it
// publishes empty field lists. Methods are neither copied nor moved: the
// registry points at them.
template <class Prepared>
class PreparedMethod : public IModeProcessor {
public:
    PreparedMethod() = default;
    PreparedMethod(const PreparedMethod&) = delete;
    PreparedMethod& operator=(const PreparedMethod&) = delete;

    bool prepare(ReferenceData& data, RequirementObserver* observer = nullptr) override {
        prepared.reset();
        prepared = Prepared::build(RequirementLookup(data, observer));
        return prepared != nullptr;
    }

    const FieldList& outputSpellFields() const final { return fields().outputSpell; }
    const FieldList& outputEpisodeFields() const final { return fields().outputEpisode; }
    const FieldList& inputSpellFields() const final { return fields().inputSpell; }
    const FieldList& inputEpisodeFields() const final { return fields().inputEpisode; }

protected:
    // The installed preparation; null before the first and after a failed one.
    const Prepared* preparedState() const { return prepared.get(); }

private:
    const MethodFields& fields() const {
        static const MethodFields none;
        return prepared ? prepared->fields : none;
    }

    std::unique_ptr<const Prepared> prepared;
};

}  // namespace velmar
