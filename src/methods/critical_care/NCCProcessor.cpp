#include "methods/critical_care/NCCProcessor.h"

namespace velmar {

bool NCCProcessor::prepare(ReferenceData&) { return false; }

bool NCCProcessor::group(Spell&) const { return false; }

}  // namespace velmar
