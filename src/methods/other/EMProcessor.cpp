#include "methods/other/EMProcessor.h"

namespace velmar {

bool EMProcessor::prepare(ReferenceData&) { return false; }

bool EMProcessor::group(Spell&) const { return false; }

}  // namespace velmar
