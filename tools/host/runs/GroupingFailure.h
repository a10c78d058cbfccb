#pragma once

#include "host/HostErrors.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace velmar::host {

// Runs one batch's work on a grouping thread and says what a failure in it
// means to the run: an input or output error and running out of memory pass
// as they are (each has its own message and exit); any other exception is
// the run's InputOutputError "grouping failed: ...", so the command stops
// with exit 3 naming the cause instead of ending the process.
template <typename Work>
void runAsGroupingWork(Work&& work) {
    try {
        std::forward<Work>(work)();
    } catch (const InputOutputError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw InputOutputError(std::string("grouping failed: ") + error.what());
    }
}

}  // namespace velmar::host
