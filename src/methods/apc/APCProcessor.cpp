#include "methods/apc/APCProcessor.h"

namespace velmar {

bool APCProcessor::prepare(ReferenceData&) { return false; }

bool APCProcessor::group(Spell&) const { return false; }

}  // namespace velmar
