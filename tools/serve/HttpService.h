#pragma once

#include "serve/AdmissionGate.h"
#include "serve/InstanceKeeper.h"
#include "serve/ServiceLog.h"
#include "serve/ServiceMetrics.h"
#include "serve/ServiceSettings.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace velmar::serve {

// The service over HTTP: its endpoints (grouping, schema, identity, health,
// metrics, the checking page and, when enabled, the reload), the limits of
// its settings and its graceful stop, on cpp-httplib's server. Every grouping
// answer comes from the instance the InstanceKeeper serves at the start of
// the request, byte for byte as the plug-in wrote it.
class HttpService {
public:
    HttpService(const ServiceSettings& settings, InstanceKeeper& keeper, ServiceLog log);
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;
    ~HttpService();

    // Opens the listening socket; throws host::InputOutputError naming the
    // address when it cannot. Returns the port (the one chosen, for port 0).
    int bind();
    // Serves until stop() and returns once every request taken has been
    // answered and every connection closed.
    void serve();
    // Takes no new connection, finishes the requests in flight and makes
    // serve() return (or, called first, keeps it from serving); idle
    // connections close within the keep-alive time. Safe from any thread.
    void stop();

private:
    struct Routes;
    const ServiceSettings settings;
    InstanceKeeper& keeper;
    const ServiceLog log;
    AdmissionGate gate;
    ServiceMetrics metrics;
    std::mutex startMutex;
    bool serveStarted = false;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> serveEnded{false};
    std::unique_ptr<Routes> routes;  // the server and its handlers
};

}  // namespace velmar::serve
