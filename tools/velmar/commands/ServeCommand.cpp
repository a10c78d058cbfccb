#include "commands/Commands.h"

#include "host/CommandLine.h"
#include "host/HostSession.h"
#include "serve/HttpService.h"
#include "serve/InstanceKeeper.h"
#include "serve/ListenAddress.h"
#include "serve/ServiceSettings.h"
#include "serve/SignalWatcher.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

namespace velmar::host {

namespace {

const char* const serveUsage =
    "Usage: velmar serve [--data DIR] [--listen HOST:PORT] [--threads N] [OPTIONS]\n"
    "\n"
    "Groups requests over HTTP and serves a page for checking one spell. The reference data is\n"
    "chosen here and prepared once; SIGHUP (or the admin endpoint, when enabled) prepares it again\n"
    "beside the instance serving and switches over when it is ready; SIGTERM or SIGINT stops after\n"
    "answering the requests in flight (a second one stops at once, with exit code 128 + signal).\n"
    "\n"
    "  --data DIR               reference data directory (default: the bundled demo data)\n"
    "  --listen HOST:PORT       address to listen on (default 127.0.0.1:8080; [::1]:PORT for IPv6;\n"
    "                           port 0 takes a free one). Anything but a loopback address lets\n"
    "                           other machines group and use the page.\n"
    "  --threads N              requests grouped at the same time (default: the number of cores)\n"
    "  --max-requests N         grouping requests held at once, grouping or waiting (default 64);\n"
    "                           one more is answered 503 with Retry-After\n"
    "  --max-connections N      connections served at once (default 128); more wait to be taken\n"
    "  --max-body SIZE          largest request body, in bytes or with K or M (default 4M); 413 above\n"
    "  --read-timeout SECONDS   longest wait for the next bytes of a request (default 10)\n"
    "  --write-timeout SECONDS  longest wait for a client to take the next bytes (default 10)\n"
    "  --keep-alive-timeout SECONDS  an idle connection is closed after this (default 5)\n"
    "  --admin                  enable POST /v1/admin/reload (off by default; answers only clients\n"
    "                           on this machine, and only with Content-Type application/json)\n"
    "  --plugin PATH            the plug-in library (default: beside this program)\n"
    "\n"
    "Endpoints: POST /v1/group (application/json: one request; application/x-ndjson: one request a\n"
    "line, answered in order), GET /v1/schema, GET /v1/info, GET /healthz, GET /metrics (Prometheus\n"
    "text), GET / (the checking page). Grouping answers are the plug-in's responses byte for byte;\n"
    "errors are JSON with a status: 400 not a request, 413 too large, 415 wrong type, 503 busy or\n"
    "not prepared yet.\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 preparation failed, 2 usage, 3 cannot listen or load the\n"
    "plug-in.\n";

std::size_t parseSize(const std::string& option, const std::string& text) {
    std::string digits = text;
    long long unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) digits.pop_back();
    constexpr long long largest = 1LL << 30;
    long long count = parseCount(option, digits, 1, largest / unit);
    if (count * unit < 1024) throw UsageError(option + " needs at least 1K, not \"" + text + "\"");
    return static_cast<std::size_t>(count * unit);
}

// Writes the service's messages to standard error, one line each with the
// time, whole even when several threads log at once.
void logToStandardError(const std::string& message) {
    static std::mutex mutex;
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << "velmar serve: " << time << " " << message << std::endl;
}

}  // namespace

int runServe(const std::vector<std::string>& arguments) {
    CommandLine line(arguments,
                     {"--data", "--listen", "--threads", "--max-requests", "--max-connections", "--max-body",
                      "--read-timeout", "--write-timeout", "--keep-alive-timeout", "--plugin"},
                     {"--admin", "--help", "-h"});
    if (line.has("--help") || line.has("-h")) {
        std::cout << serveUsage;
        return exitDone;
    }
    if (!line.operands().empty()) throw UsageError("velmar serve takes no operands");

    serve::ServiceSettings settings;
    if (auto text = line.value("--listen")) settings.listen = serve::parseListenAddress(*text);
    settings.groupingThreads = std::max(1u, std::thread::hardware_concurrency());
    if (auto text = line.value("--threads")) settings.groupingThreads = parseCount("--threads", *text, 1, 1024);
    if (auto text = line.value("--max-requests")) settings.maxRequests = parseCount("--max-requests", *text, 1, 100000);
    if (auto text = line.value("--max-connections")) {
        settings.maxConnections = parseCount("--max-connections", *text, 1, 4096);
    }
    if (auto text = line.value("--max-body")) settings.maxBodyBytes = parseSize("--max-body", *text);
    if (auto text = line.value("--read-timeout")) {
        settings.readTimeoutSeconds = static_cast<int>(parseCount("--read-timeout", *text, 1, 3600));
    }
    if (auto text = line.value("--write-timeout")) {
        settings.writeTimeoutSeconds = static_cast<int>(parseCount("--write-timeout", *text, 1, 3600));
    }
    if (auto text = line.value("--keep-alive-timeout")) {
        settings.keepAliveSeconds = static_cast<int>(parseCount("--keep-alive-timeout", *text, 1, 3600));
    }
    settings.adminEndpoint = line.has("--admin");

    serve::InstanceSource source{line.value("--plugin"), line.value("--data")};
    if (!source.dataDirectory && bundledDataDirectory().empty()) {
        throw UsageError("no bundled demo data found; give the reference files with --data DIR");
    }
    // A library that cannot be loaded is a start-up error, not a failed
    // preparation.
    loadPlugin(source.pluginPath);

    serve::SignalWatcher::blockServiceSignals();
    // A client that hangs up must not end the service.
    signal(SIGPIPE, SIG_IGN);

    serve::ServiceLog log = logToStandardError;
    serve::InstanceKeeper keeper(
        [source](std::uint64_t generation, bool privateCopy) {
            return serve::PluginInstance::prepare(source, generation, privateCopy);
        },
        log);
    serve::HttpService service(settings, keeper, log);
    int port = service.bind();
    serve::ListenAddress bound = settings.listen;
    bound.port = port;
    log("listening on http://" + bound.text() + "/ (" + std::to_string(settings.groupingThreads) +
        " grouping threads, up to " + std::to_string(settings.maxRequests) + " requests and " +
        std::to_string(settings.maxConnections) + " connections at once; bodies up to " +
        std::to_string(settings.maxBodyBytes) + " bytes" + (settings.adminEndpoint ? "; admin reload on" : "") +
        ")");
    if (!bound.isLoopback()) {
        log("warning: " + bound.host + " is not a loopback address; other machines can reach the service");
    }

    std::atomic<int> exitCode{exitDone};
    std::thread firstPreparation([&] {
        if (!keeper.firstPreparation().succeeded) {
            exitCode = exitPreparationFailed;
            service.stop();
        }
    });
    {
        serve::SignalWatcher watcher({
            [&] {
                log("SIGHUP: reloading the reference data");
                keeper.requestReload();
            },
            [&](int signal) {
                log(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                    ": stopping; no new connections, finishing the requests in flight");
                service.stop();
            },
            [&](int signal) {
                log("second signal: stopping at once");
                std::_Exit(128 + signal);
            },
        });
        service.serve();
    }
    firstPreparation.join();
    log(exitCode == exitDone ? "stopped" : "stopped: the reference data could not be prepared");
    return exitCode;
}

}  // namespace velmar::host
