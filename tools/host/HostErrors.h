#pragma once

// The host's error types (UsageError: exit 2, InputOutputError: exit 3), from
// wherever the command line's header keeps them.
#if __has_include("host/CommandErrors.h")
#include "host/CommandErrors.h"
#else
#include "host/CommandLine.h"
#endif
