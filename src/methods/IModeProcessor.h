#pragma once

#include "model/Episode.h"
#include "model/FieldName.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmar {

// A published field list: the items' names in order, each with its number and
// kind resolved when the list is made.
using FieldList = std::vector<FieldName>;

// The interface of one grouping method. `prepare` builds everything the method
// needs from the reference data; `group` works on the request's records only
// and never changes the method object, so prepared methods can group several
// requests at once.
class IModeProcessor {
public:
    virtual ~IModeProcessor() = default;
    virtual const char* name() const = 0;
    virtual const char* description() const = 0;
    // True when every table the method needs was found; each one it looked
    // for and did not find is reported to `observer`, when given.
    virtual bool prepare(ReferenceData& data, RequirementObserver* observer = nullptr) = 0;
    // False only for a failure of the method itself (including a method whose
    // preparation did not succeed), never for invalid data.
    virtual bool group(Spell& spell) const = 0;
    virtual const FieldList& outputSpellFields() const = 0;
    virtual const FieldList& outputEpisodeFields() const = 0;
    virtual const FieldList& inputSpellFields() const = 0;
    virtual const FieldList& inputEpisodeFields() const = 0;
    virtual std::int32_t maxEpisodes() const = 0;
    virtual bool hideSpellOutput() const = 0;
};

}  // namespace velmar
