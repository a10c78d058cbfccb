#include "methods/critical_care/PCCProcessor.h"

namespace velmar {

bool PCCProcessor::prepare(ReferenceData&) { return false; }

bool PCCProcessor::group(Spell&) const { return false; }

}  // namespace velmar
