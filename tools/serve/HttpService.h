#pragma once

#include "serve/InstanceKeeper.h"
#include "serve/ServiceLog.h"
#include "serve/ServiceSettings.h"

#include <memory>

namespace velmar::serve {

// The service over HTTP, on GNU libmicrohttpd: a pool of threads each waits
// (poll) on its share of the connections' bytes, so an open connection costs
// its buffers, not a thread; small groupings are answered there, larger work
// runs on grouping threads of its own; the routes come from one table (see
// ServiceRoutes). It holds every connection to its limits:
// the connection limit (more wait in the backlog), a deadline for each
// request head and body besides the wait between two reads, the body size,
// the grouping requests held at once. Every grouping answer comes from the
// instance the InstanceKeeper serves when the request's head arrives, byte
// for byte as the plug-in wrote it.
class HttpService {
public:
    HttpService(const ServiceSettings& settings, InstanceKeeper& keeper, ServiceLog log);
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;
    ~HttpService();

    // Opens the listening socket and starts every thread of the service;
    // from its return, connections are taken. Throws host::InputOutputError
    // with the reason when it cannot ("cannot listen on 127.0.0.1:8080:
    // address in use", a thread that cannot start). Returns the port (the
    // one chosen, for port 0).
    int start();
    // Serves until stop(); then takes no new connection, answers the
    // requests read (with Connection: close), closes the idle connections and
    // returns once every connection is closed. Returns at once if start()
    // was not called or failed.
    void serve();
    // Asks serve() to stop; returns at once. Safe from any thread.
    void stop();

private:
    struct Server;
    std::unique_ptr<Server> server;
};

}  // namespace velmar::serve
