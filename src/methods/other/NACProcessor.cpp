#include "methods/other/NACProcessor.h"

namespace velmar {

bool NACProcessor::prepare(ReferenceData&) { return false; }

bool NACProcessor::group(Spell&) const { return false; }

}  // namespace velmar
