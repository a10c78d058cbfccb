#pragma once

#include "serve/HttpService.h"
#include "serve/InstanceKeeper.h"
#include "serve/ServiceSettings.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmar::test {

// Prepares instances of the built plug-in on the demo data, as the command
// does.
serve::InstanceKeeper::Preparer demoPreparer();
// The same on `dataDirectory`; without an Explainer unless `explain`.
serve::InstanceKeeper::Preparer preparerFor(const std::string& dataDirectory, bool explain = true);

// Settings for a test: a free loopback port, two grouping threads.
serve::ServiceSettings testSettings();

// A service running in this process on a free loopback port, stopped and
// joined on destruction. Its log lines are kept.
class RunningService {
public:
    explicit RunningService(serve::ServiceSettings settings = testSettings(),
                            serve::InstanceKeeper::Preparer preparer = demoPreparer());
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;
    ~RunningService();

    int port() const { return boundPort; }
    serve::InstanceKeeper& keeper() { return *instanceKeeper; }
    serve::HttpService& service() { return *httpService; }
    // A keep-alive client of this service.
    std::unique_ptr<httplib::Client> client() const;
    // Waits until the first preparation has ended; true when it succeeded.
    bool ready();
    std::vector<std::string> log() const;

private:
    mutable std::mutex logMutex;
    std::vector<std::string> logLines;
    std::unique_ptr<serve::InstanceKeeper> instanceKeeper;
    std::unique_ptr<serve::HttpService> httpService;
    int boundPort = 0;
    std::thread serving;
};

// A plain TCP connection to a loopback port, for requests sent in pieces.
class RawConnection {
public:
    explicit RawConnection(int port);
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection();

    void send(const std::string& bytes);
    // Everything the server sends until it closes the connection or
    // `limit` has passed.
    std::string receiveUntilClosed(std::chrono::milliseconds limit);
    // Reads one whole HTTP response with a Content-Length body.
    std::string receiveResponse(std::chrono::milliseconds limit);
    // Reads `count` whole responses (each with a Content-Length body), in
    // the order they come; fewer if the connection closes or `limit` passes.
    std::vector<std::string> receiveResponses(std::size_t count, std::chrono::milliseconds limit);
    // Waits until the server closes the connection, dropping what it sends;
    // false if it is still open after `limit`.
    bool waitUntilClosed(std::chrono::milliseconds limit);

private:
    // What arrives until `complete` says the bytes so far are enough, the
    // server closes the connection or `limit` has passed.
    std::string receive(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& complete);

    int socketDescriptor = -1;
    std::string pending;  // bytes read past the last whole response
    bool closedByServer = false;
};

// The body of one HTTP response as received.
std::string bodyOf(const std::string& response);
// The status code of one HTTP response as received (0 if none).
int statusOf(const std::string& response);

// True when a TCP connection to the loopback port is accepted.
bool acceptsConnections(int port);

// The value of one sample of a Prometheus text, or -1 when absent.
double metricValue(const std::string& metrics, const std::string& sample);

// Asks /metrics through `client` until the service holds `count` grouping
// requests (taken, their bodies perhaps still coming); false if it does not
// within `limit`.
bool waitForGroupingInFlight(httplib::Client& client, int count,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

// The lines of the example requests of every method and the responses
// recorded beside them.
struct ExampleLines {
    std::vector<std::string> requests;
    std::vector<std::string> responses;
};
ExampleLines allExamples();

}  // namespace velmar::test
