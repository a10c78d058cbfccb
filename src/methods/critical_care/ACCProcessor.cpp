#include "methods/critical_care/ACCProcessor.h"

namespace velmar {

bool ACCProcessor::prepare(ReferenceData&) { return false; }

bool ACCProcessor::group(Spell&) const { return false; }

}  // namespace velmar
