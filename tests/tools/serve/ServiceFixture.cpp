/*
 * Runs the grouping service inside the test process and gives the tests two ways to talk to it: an
 * ordinary HTTP client, and a bare socket for requests sent in pieces. RunningService builds the
 * instance keeper, then the HTTP service that works with it, and serves on a thread of its own
 * until it is destroyed. The receiving methods of RawConnection all go through receive(), and
 * bytes read beyond one response wait in `pending` for the next call. The free functions take
 * responses, metrics and example files apart for the checks.
 */
#include "ServiceFixture.h"

#include "VelmarProcess.h"

#include "support/TestPaths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace velmar::test {

serve::InstanceKeeper::Preparer preparerFor(const std::string& dataDirectory, bool explain) {
    serve::InstanceSource source{std::string(pluginPath), dataDirectory, explain};
    // Captures the source by value, so the preparer can be called after the arguments of
    // preparerFor are gone.
    return [source](std::uint64_t generation, bool privateCopy) {
        return serve::PluginInstance::prepare(source, generation, privateCopy);
    };
}

serve::InstanceKeeper::Preparer demoPreparer() { return preparerFor(demoDataDirectory()); }

serve::ServiceSettings testSettings() {
    serve::ServiceSettings settings;
    // Port 0 leaves the choice to the system; start() returns the port that was bound.
    settings.listen = {"127.0.0.1", 0};
    settings.groupingThreads = 2;
    settings.maxConnections = 32;
    return settings;
}

RunningService::RunningService(serve::ServiceSettings settings, serve::InstanceKeeper::Preparer preparer) {
    // The service may log from several threads, so the lines are guarded by a mutex. The function
    // keeps a pointer to this object, which must therefore stay where it is.
    serve::ServiceLog log = [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.push_back(line);
    };
    instanceKeeper = std::make_unique<serve::InstanceKeeper>(std::move(preparer), log);
    httpService = std::make_unique<serve::HttpService>(settings, *instanceKeeper, log);
    // start() comes before the thread, so `boundPort` is set by the time a test can ask for a
    // client.
    boundPort = httpService->start();
    serving = std::thread([this] { httpService->serve(); });
}

RunningService::~RunningService() {
    // stop() has to come first: the thread ends only when serve() returns, and the join would
    // otherwise wait for it without end.
    httpService->stop();
    serving.join();
}

std::unique_ptr<httplib::Client> RunningService::client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", boundPort);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_read_timeout(30, 0);
    return client;
}

bool RunningService::ready() { return instanceKeeper->firstPreparation().succeeded; }

std::vector<std::string> RunningService::log() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
}

RawConnection::RawConnection(int port) {
    socketDescriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socketDescriptor < 0 ||
        connect(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    if (socketDescriptor >= 0) close(socketDescriptor);
}

void RawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error, which is thrown below, where SIGPIPE would end the
        // test program.
        ssize_t now = ::send(socketDescriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (now <= 0) throw std::runtime_error("cannot send on the test connection");
        sent += static_cast<std::size_t>(now);
    }
}

std::string RawConnection::receive(std::chrono::milliseconds limit,
                                   const std::function<bool(const std::string&)>& complete) {
    // Starts with what an earlier call read too much. The clear is needed because a string that
    // was moved from has no specified content.
    std::string received = std::move(pending);
    pending.clear();
    auto deadline = std::chrono::steady_clock::now() + limit;
    char block[4096];
    // Tested before the first read, as the bytes kept from before may already be a whole response.
    while (!complete(received)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return received;
        pollfd wait{socketDescriptor, POLLIN, 0};
        // On a timeout the bytes so far are returned and `closedByServer` stays as it was, so the
        // two endings can be told apart.
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return received;
        ssize_t got = recv(socketDescriptor, block, sizeof block, 0);
        if (got <= 0) {
            closedByServer = true;
            return received;
        }
        received.append(block, static_cast<std::size_t>(got));
    }
    return received;
}

namespace {

// The length of the first whole response in `received`, or 0.
std::size_t wholeResponseLength(const std::string& received) {
    std::size_t headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return 0;
    std::size_t length = 0;
    std::size_t field = received.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". The field must stand before the blank line, so the
    // same words in a body do not count. With the blank line at 80 and a length of 20, the
    // response is 104 bytes long.
    if (field != std::string::npos && field < headerEnd) length = std::stoul(received.substr(field + 16));
    std::size_t whole = headerEnd + 4 + length;
    return received.size() >= whole ? whole : 0;
}

}  // namespace

std::vector<std::string> RawConnection::receiveResponses(std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::string> responses;
    // One deadline for all the responses together, not one for each.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (responses.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        std::string received = receive(left, [](const std::string& text) { return wholeResponseLength(text) > 0; });
        std::size_t whole = wholeResponseLength(received);
        if (whole == 0) {
            // An incomplete response is put back, so that a later call can go on with it.
            pending = std::move(received);
            break;
        }
        responses.push_back(received.substr(0, whole));
        // If two responses came in one read, the second is kept here and the next pass finds it
        // without waiting.
        pending = received.substr(whole);
    }
    return responses;
}

bool RawConnection::waitUntilClosed(std::chrono::milliseconds limit) {
    // The bytes received are dropped; only the closing matters here.
    receiveUntilClosed(limit);
    return closedByServer;
}

std::string bodyOf(const std::string& response) {
    std::size_t headerEnd = response.find("\r\n\r\n");
    return headerEnd == std::string::npos ? std::string() : response.substr(headerEnd + 4);
}

int statusOf(const std::string& response) {
    // 12 is the 9 characters of "HTTP/1.1 " and the three digits of the status. 0 stands for no
    // readable status.
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

std::string RawConnection::receiveUntilClosed(std::chrono::milliseconds limit) {
    // The condition is never met, so only a close, an error or the time limit ends the reading.
    return receive(limit, [](const std::string&) { return false; });
}

std::string RawConnection::receiveResponse(std::chrono::milliseconds limit) {
    std::vector<std::string> responses = receiveResponses(1, limit);
    if (!responses.empty()) return responses.front();
    // Hands over the incomplete bytes, so that a failing test can show them. An empty string means
    // that nothing came.
    std::string partial = std::move(pending);
    pending.clear();
    return partial;
}

bool acceptsConnections(int port) {
    try {
        RawConnection connection(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

double metricValue(const std::string& metrics, const std::string& sample) {
    std::istringstream lines(metrics);
    std::string line;
    while (std::getline(lines, line)) {
        // The space after the name keeps a sample from matching a longer name that begins the same
        // way. A missing sample gives -1, which no count can be.
        if (line.size() > sample.size() && line.compare(0, sample.size(), sample) == 0 && line[sample.size()] == ' ') {
            return std::stod(line.substr(sample.size() + 1));
        }
    }
    return -1;
}

bool waitForGroupingInFlight(httplib::Client& client, int count, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto metrics = client.Get("/metrics");
        // Exactly `count`, not at least. The metrics are asked for before the clock is looked at,
        // so even a limit of 0 gets one try.
        if (metrics && metricValue(metrics->body, "velmar_grouping_requests_in_flight") == count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ExampleLines allExamples() {
    ExampleLines lines;
    // Both files of a method are read in the same pass, so request i and response i belong
    // together as long as the two files have equally many lines.
    for (const char* method : {"apc", "acc", "pcc", "ncc", "nac", "em", "nrd"}) {
        std::filesystem::path examples = std::filesystem::path(sourceDir) / "examples";
        for (const std::string& line : splitLines(readFile(examples / (std::string(method) + ".requests.jsonl")))) {
            lines.requests.push_back(line);
        }
        for (const std::string& line : splitLines(readFile(examples / (std::string(method) + ".responses.jsonl")))) {
            lines.responses.push_back(line);
        }
    }
    return lines;
}

}  // namespace velmar::test
