#include "plugin/IProcessor.h"

// Defined out of line so that the library exports the constructors, the
// assignment and the class's virtual table. The class has no state: the
// constructors only set up dispatch and the assignment copies nothing.

IProcessor::IProcessor() = default;

IProcessor::IProcessor(const IProcessor&) = default;

IProcessor& IProcessor::operator=(const IProcessor&) { return *this; }

IProcessor::~IProcessor() = default;

#if defined(_WIN32)
void* VELMAR_THISCALL IProcessor::destroyOnHostRequest(unsigned int) { return this; }
#endif
