/*
 * Runs the service from its start to its exit code. The order matters: signals are blocked before
 * a thread starts, the keeper is made before the service that uses it, and the watcher comes after
 * both because its handlers call them. serve() then holds the calling thread until a signal or a
 * failed first preparation asks for a stop.
 */
#include "serve/ServiceRun.h"

#include "host/CommandErrors.h"
#include "serve/HttpService.h"
#include "serve/InstanceKeeper.h"
#include "serve/SignalWatcher.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

namespace velmar::serve {

namespace {

std::string startLine(const ServiceSettings& settings, int port) {
    ListenAddress bound = settings.listen;
    // The port comes from start(), because a configured port of 0 lets the system pick a free one;
    // only this copy is changed.
    bound.port = port;
    return "listening on http://" + bound.text() + "/ (" + std::to_string(settings.groupingThreads) +
           " grouping threads, up to " + std::to_string(settings.maxRequests) + " requests and " +
           std::to_string(settings.maxConnections) + " connections at once; bodies up to " +
           std::to_string(settings.maxBodyBytes) + " bytes" + (settings.adminEndpoint ? "; admin reload on" : "") +
           (settings.accessLog ? "; access log on" : "") + ")";
}

}  // namespace

int runService(const ServiceSettings& settings, const InstanceSource& source, const ServiceLog& log) {
    SignalWatcher::blockServiceSignals();
    SignalWatcher::ignoreBrokenConnections();

    // A thread that cannot start (a memory or thread limit) ends the start.
    auto starting = [](auto make) {
        try {
            return make();
        } catch (const std::system_error& error) {
            throw host::InputOutputError("cannot start the service: " + error.code().message());
        }
    };
    auto keeper = starting([&] {
        return std::make_unique<InstanceKeeper>(
            [source](std::uint64_t generation, bool privateCopy) {
                return PluginInstance::prepare(source, generation, privateCopy);
            },
            log);
    });
    HttpService service(settings, *keeper, log);
    int port = service.start();

    std::atomic<int> exitCode{host::exitDone};
    // The watcher can be neither copied nor moved: returned as a temporary, it is built directly
    // in `watcher`, so the `this` its thread holds stays right. Declared after the service and the
    // keeper, it is destroyed, and its thread joined, before them.
    SignalWatcher watcher = starting([&] {
        return SignalWatcher({
            [&] {
                log("SIGHUP: reloading the reference data");
                keeper->requestReload();
            },
            [&](int signal) {
                log(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                    ": stopping; no new connections, answering the requests read");
                service.stop();
            },
            [&](int signal) {
                log("second signal: stopping at once");
                // Skips destructors and exit handlers; SIGINT gives 130, SIGTERM 143.
                std::_Exit(128 + signal);
            },
        });
    });
    std::thread firstPreparation = starting([&] {
        return std::thread([&] {
            if (!keeper->firstPreparation().succeeded) {
                // Set before stop(), so that the code is in place when serve() returns.
                exitCode = host::exitPreparationFailed;
                service.stop();
            }
        });
    });
    log(startLine(settings, port));
    if (!settings.listen.isLoopback()) {
        log("warning: " + settings.listen.host + " is not a loopback address; other machines can reach the service");
    }
    service.serve();
    // After a stop by signal this still waits for firstPreparation() to return, so exitCode is
    // final when read below.
    firstPreparation.join();
    log(exitCode == host::exitDone ? "stopped" : "stopped: the reference data could not be prepared");
    return exitCode;
}

}  // namespace velmar::serve
