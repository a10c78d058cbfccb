#pragma once

#include "methods/IModeProcessor.h"

#include <functional>
#include <map>
#include <string>

namespace velmar {

// Method name to the method object, ordered byte-wise by name. The pointers
// do not own: the methods are members of the processor.
using ModeRegistry = std::map<std::string, IModeProcessor*, std::less<>>;

}  // namespace velmar
