#pragma once

#include "serve/ListenAddress.h"

#include <cstddef>

namespace velmar::serve {

// How the service listens and what it accepts; every limit has a safe
// default and is set from the command line.
struct ServiceSettings {
    ListenAddress listen{"127.0.0.1", 8080};
    std::size_t groupingThreads = 1;         // threads grouping large requests and explaining
    std::size_t connectionThreads = 2;       // threads serving the connections, grouping small requests
    std::size_t maxRequests = 64;            // grouping requests held at once; more wait for a place
    int admissionWaitMilliseconds = 2000;    // longest wait for a place, then 503
    std::size_t maxConnections = 4096;       // connections open at once; more wait in the backlog
    int backlog = 4096;                      // connections waiting to be taken (the system may allow fewer)
    std::size_t maxBodyBytes = 4 << 20;      // a larger request body gets 413
    std::size_t maxResponseBytes = 16 << 20; // a larger explanation gets 413
    int headerTimeoutSeconds = 10;           // a request head must arrive whole within this
    int bodyTimeoutSeconds = 60;             // and its body within this of its head
    int readTimeoutSeconds = 10;             // longest wait for the next bytes of a request
    int writeTimeoutSeconds = 10;            // longest wait for the client to take the next bytes
    int keepAliveSeconds = 5;                // an idle connection is closed after this
    bool adminEndpoint = false;              // POST /v1/admin/reload, from this machine only
    bool accessLog = false;                  // a log line for every request answered
};

}  // namespace velmar::serve
