#pragma once

#include "serve/ListenAddress.h"

#include <cstddef>

namespace velmar::serve {

// How the service listens and what it accepts; every limit has a safe
// default and is set from the command line.
struct ServiceSettings {
    ListenAddress listen{"127.0.0.1", 8080};
    std::size_t groupingThreads = 1;     // requests grouped at the same time
    std::size_t maxRequests = 64;        // grouping requests held at once; one more gets 503
    std::size_t maxConnections = 128;    // connections served at once; more wait to be taken
    std::size_t maxBodyBytes = 4 << 20;  // a larger request body gets 413
    int readTimeoutSeconds = 10;         // longest wait for the next bytes of a request
    int writeTimeoutSeconds = 10;        // longest wait for the client to take the next bytes
    int keepAliveSeconds = 5;            // an idle connection is closed after this
    bool adminEndpoint = false;          // POST /v1/admin/reload, from this machine only
};

}  // namespace velmar::serve
