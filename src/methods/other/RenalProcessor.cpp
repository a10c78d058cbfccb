#include "methods/other/RenalProcessor.h"

namespace velmar {

bool RenalProcessor::prepare(ReferenceData&) { return false; }

bool RenalProcessor::group(Spell&) const { return false; }

}  // namespace velmar
