#pragma once

#include "serve/PluginInstance.h"
#include "serve/ServiceLog.h"
#include "serve/ServiceSettings.h"

namespace velmar::serve {

// One run of the service as `velmar serve` makes it: the signals taken by a
// watcher of their own, the first instance prepared while the service
// listens (answering 503 until it is ready), reloads on SIGHUP, and a
// graceful stop on SIGTERM or SIGINT (a second one stops at once, with exit
// code 128 + signal). "listening" is logged only once connections are
// taken. Returns the exit code: 0 stopped by a signal, 1 the first
// preparation failed; throws host::InputOutputError when the service cannot
// start (exit 3).
int runService(const ServiceSettings& settings, const InstanceSource& source, const ServiceLog& log);

}  // namespace velmar::serve
