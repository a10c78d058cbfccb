#include "serve/HttpService.h"

#include "host/HostErrors.h"
#include "serve/AdmissionGate.h"
#include "serve/ConnectionWatch.h"
#include "serve/GroupingPool.h"
#include "serve/ListeningSocket.h"
#include "serve/MemoryRelease.h"
#include "serve/RouteTable.h"
#include "serve/ServiceMetrics.h"
#include "serve/ServiceRoutes.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace velmar::serve {

namespace {

using Clock = std::chrono::steady_clock;

// A request body or answer from this size on is "large": after it the
// allocator's free memory is handed back.
constexpr std::size_t largeExchange = 1 << 20;
// A body beyond the limit is read and dropped up to this many times the
// limit before the answer goes out and the connection is closed.
constexpr std::size_t discardedBodyLimit = 4;
// A grouping body up to this size is grouped on the connection's thread.
constexpr std::size_t inlineGroupingBody = 16 * 1024;
// How often the connections' deadlines are looked at.
constexpr auto watchPeriod = std::chrono::milliseconds(100);
// At a stop, how long a connection may take to bring the rest of a request
// it has begun sending before it counts as idle.
constexpr auto stopGrace = std::chrono::seconds(1);
// At most this many messages of the HTTP library are logged a minute.
constexpr int libraryMessagesPerMinute = 20;

// The methods a log line may show; anything else is "other".
std::string_view loggedMethod(std::string_view method) {
    for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT"}) {
        if (method == known) return known;
    }
    return "other";
}

void deleteText(void* text) { delete static_cast<std::string*>(text); }

// What a request's head says of its body's length.
struct BodyFraming {
    int lengths = 0;  // Content-Length fields
    std::string firstLength;
    bool lengthsDiffer = false;
    int encodings = 0;  // Transfer-Encoding fields
    bool chunkedOnly = true;
};

MHD_Result readFraming(void* framing, MHD_ValueKind, const char* name, const char* value) {
    auto& seen = *static_cast<BodyFraming*>(framing);
    std::string_view field(name);
    auto is = [&](std::string_view wanted) {
        return field.size() == wanted.size() && std::equal(field.begin(), field.end(), wanted.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    std::string text = value != nullptr ? value : "";
    if (is("content-length")) {
        if (seen.lengths++ == 0) seen.firstLength = text;
        else if (text != seen.firstLength) seen.lengthsDiffer = true;
    } else if (is("transfer-encoding")) {
        ++seen.encodings;
        std::string lower;
        for (char c : text) {
            if (c != ' ' && c != '\t') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        if (lower != "chunked") seen.chunkedOnly = false;
    }
    return MHD_YES;
}

// The answer to a request whose body cannot be taken as its head frames it:
// an encoding other than chunked (501), a length beyond the limit (413), or
// framing that two readers could take differently (several lengths that
// differ, a length beside chunked: 400), which a proxy in front could read
// otherwise than this service. None when the body may be read.
std::optional<HttpAnswer> unclearBody(MHD_Connection* connection, std::size_t maxBodyBytes) {
    BodyFraming framing;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, readFraming, &framing);
    if (framing.encodings > 0 && !framing.chunkedOnly) {
        return errorAnswer(501, "the only transfer coding taken is chunked");
    }
    if (framing.lengthsDiffer || (framing.lengths > 0 && framing.encodings > 0)) {
        return errorAnswer(400, "the body's length is given more than once, or beside chunked");
    }
    if (framing.lengths > 0) {
        std::uint64_t announced = 0;
        const std::string& text = framing.firstLength;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), announced);
        if (error == std::errc::result_out_of_range || (error == std::errc() && announced > maxBodyBytes)) {
            return errorAnswer(413, "the request body is larger than " + std::to_string(maxBodyBytes) +
                                        " bytes (--max-body)");
        }
    }
    return std::nullopt;
}

}  // namespace

// One request on its way through the service.
struct Exchange {
    enum class Phase { waitingForPlace, reading, grouping, answered };
    RouteTable::Match match;
    RouteRequest request;
    std::optional<HttpAnswer> refusal;  // chosen at the head; the body is read and dropped
    bool refuseAtOnce = false;          // the refusal goes out before the body, and the connection closes
    bool headAgain = false;             // resumed while the head was taken: the library calls for it again
    Phase phase = Phase::reading;
    Clock::time_point started;
    Clock::time_point bodyDeadline;
    std::size_t bodyBytes = 0;
    HttpAnswer answer;  // from a grouping thread
    bool post = false;
    std::string_view method;
    int status = 0;
    std::size_t sentBytes = 0;
    ConnectionWatch::Connection* connection = nullptr;
};

struct HttpService::Server {
    Server(const ServiceSettings& serviceSettings, InstanceKeeper& instanceKeeper, ServiceLog serviceLog);

    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* data, std::size_t* size, void** exchange);
    static void onCompleted(void* self, MHD_Connection* connection, void** exchange,
                            MHD_RequestTerminationCode code);
    static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static void onLibraryMessage(void* self, const char* format, va_list arguments);

    Exchange* begin(MHD_Connection* connection, const char* url, const char* method);
    MHD_Result take(MHD_Connection* connection, Exchange& exchange, const char* data, std::size_t* size);
    MHD_Result finish(MHD_Connection* connection, Exchange& exchange);
    MHD_Result send(MHD_Connection* connection, Exchange& exchange, HttpAnswer answer, bool close = false);
    void waitForPlace(MHD_Connection* connection, Exchange& exchange);
    HttpAnswer answerSafely(const Route& route, RouteRequest& request);
    void watchConnections();
    std::string metricsText();
    void drain();

    const ServiceSettings settings;
    InstanceKeeper& keeper;
    const ServiceLog log;
    AdmissionGate gate;
    std::atomic<bool> stopping{false};
    RouteContext context;
    RouteTable routes;
    ServiceMetrics metrics;
    ConnectionWatch watch;

    std::unique_ptr<ListeningSocket> socket;
    std::unique_ptr<GroupingPool> pool;
    MHD_Daemon* daemon = nullptr;
    std::thread watcher;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopAsked = false;
    bool watcherDone = false;
    std::atomic<bool> releaseWanted{false};

    std::mutex messageMutex;
    bool started = false;
    std::string startMessages;
    Clock::time_point messageMinute;
    int messagesThisMinute = 0;
};

HttpService::Server::Server(const ServiceSettings& serviceSettings, InstanceKeeper& instanceKeeper,
                            ServiceLog serviceLog)
    : settings(serviceSettings),
      keeper(instanceKeeper),
      log(std::move(serviceLog)),
      gate(serviceSettings.maxRequests),
      context{settings, keeper, log, [this] { return metricsText(); }, [this] { return stopping.load(); },
              [this](std::string_view endpoint, std::uint64_t records) {
                  const auto& names = routes.endpointNames();
                  auto at = std::find(names.begin(), names.end(), endpoint);
                  if (at != names.end()) metrics.addRecords(static_cast<std::size_t>(at - names.begin()), records);
              }},
      routes(serviceRoutes(context)),
      metrics(routes.endpointNames(), routes.groupingEndpoints()) {}

std::string HttpService::Server::metricsText() {
    ServiceState state;
    if (std::shared_ptr<const PluginInstance> instance = keeper.current()) {
        state.ready = true;
        state.generation = instance->generation();
        state.preparedAtSeconds = std::chrono::duration<double>(instance->preparedAt().time_since_epoch()).count();
    }
    ReloadFigures reloads = keeper.reloadFigures();
    state.reloadsSucceeded = reloads.succeeded;
    state.reloadsFailed = reloads.failed;
    state.groupingInFlight = gate.admitted();
    state.groupingWaiting = gate.waiting();
    state.groupingLimit = settings.maxRequests;
    state.connectionsOpen = watch.open();
    state.connectionLimit = settings.maxConnections;
    return metrics.render(state);
}

MHD_Result HttpService::Server::onRequest(void* self, MHD_Connection* connection, const char* url,
                                          const char* method, const char*, const char* data, std::size_t* size,
                                          void** exchange) {
    auto* server = static_cast<Server*>(self);
    if (*exchange == nullptr) {
        Exchange* fresh = server->begin(connection, url, method);
        *exchange = fresh;
        // A body announced beyond the limit is refused before it is sent
        // (no "100 Continue"), and so is a body whose length is unclear;
        // the connection is closed.
        if (fresh->refuseAtOnce) {
            return server->send(connection, *fresh, std::move(*fresh->refusal), true);
        }
        if (fresh->phase == Exchange::Phase::waitingForPlace) server->waitForPlace(connection, *fresh);
        return MHD_YES;
    }
    auto& current = *static_cast<Exchange*>(*exchange);
    if (*size > 0) return server->take(connection, current, data, size);
    // A connection suspended while its head was taken is called for the head
    // once more when resumed; its body follows.
    if (current.headAgain) {
        current.headAgain = false;
        return MHD_YES;
    }
    return server->finish(connection, current);
}

Exchange* HttpService::Server::begin(MHD_Connection* connection, const char* url, const char* method) {
    auto exchange = std::make_unique<Exchange>();
    exchange->started = Clock::now();
    exchange->bodyDeadline = exchange->started + std::chrono::seconds(settings.bodyTimeoutSeconds);
    exchange->method = loggedMethod(method);
    exchange->post = exchange->method == "POST";
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
        exchange->connection = static_cast<ConnectionWatch::Connection*>(info->socket_context);
    }
    if (exchange->connection != nullptr) exchange->connection->requestStarted(exchange->bodyDeadline);
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned int>(settings.readTimeoutSeconds));

    exchange->match = routes.find(url, method);
    if (const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE)) {
        exchange->request.contentType = type;
    }
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        exchange->request.remoteAddress = addressText(info->client_addr);
    }
    if (std::optional<HttpAnswer> unclear = unclearBody(connection, settings.maxBodyBytes)) {
        exchange->refusal = std::move(unclear);
        exchange->refuseAtOnce = true;
        return exchange.release();
    }
    if (exchange->match.route == nullptr) {
        exchange->refusal = std::move(exchange->match.refusal);
    } else if (exchange->match.route->atHead) {
        exchange->refusal = exchange->match.route->atHead(exchange->request);
    }
    if (!exchange->refusal && exchange->match.route->work == RouteWork::grouping) {
        std::optional<AdmissionGate::Ticket> ticket = gate.tryAdmit();
        if (ticket) exchange->request.ticket.emplace(std::move(*ticket));
        else exchange->phase = Exchange::Phase::waitingForPlace;
    }
    return exchange.release();
}

MHD_Result HttpService::Server::take(MHD_Connection* connection, Exchange& exchange, const char* data,
                                     std::size_t* size) {
    std::size_t length = *size;
    *size = 0;
    if (exchange.phase != Exchange::Phase::reading) return MHD_YES;
    if (Clock::now() > exchange.bodyDeadline) return MHD_NO;  // closes the connection
    exchange.bodyBytes += length;
    if (exchange.bodyBytes > settings.maxBodyBytes && !(exchange.refusal && exchange.refusal->status == 413)) {
        // Told only while it comes (chunked): the rest is read and dropped,
        // so that the client reads the answer and may go on with the
        // connection; a body far beyond is answered at once and the
        // connection closed.
        exchange.request.body.clear();
        exchange.request.body.shrink_to_fit();
        exchange.refusal = errorAnswer(413, "the request body is larger than " +
                                                std::to_string(settings.maxBodyBytes) + " bytes (--max-body)");
    }
    if (exchange.bodyBytes / discardedBodyLimit > settings.maxBodyBytes) {
        return send(connection, exchange, std::move(*exchange.refusal), true);
    }
    if (!exchange.refusal) exchange.request.body.append(data, length);
    return MHD_YES;
}

void HttpService::Server::waitForPlace(MHD_Connection* connection, Exchange& exchange) {
    // The connection sleeps, its body unread, until a place is free or the
    // wait is over; the library calls again once it is resumed.
    MHD_suspend_connection(connection);
    gate.wait([this, connection, &exchange](std::optional<AdmissionGate::Ticket> ticket) {
        if (ticket) {
            exchange.request.ticket.emplace(std::move(*ticket));
        } else {
            exchange.refusal = busyAnswer("the service holds " + std::to_string(settings.maxRequests) +
                                          " grouping requests already (--max-requests) and none ended in time; "
                                          "try again shortly");
        }
        exchange.phase = Exchange::Phase::reading;
        exchange.headAgain = true;
        MHD_resume_connection(connection);
    });
}

HttpAnswer HttpService::Server::answerSafely(const Route& route, RouteRequest& request) {
    try {
        return route.handler(request);
    } catch (const std::exception& error) {
        log(std::string(route.endpoint) + " failed: " + error.what());
        return errorAnswer(500, std::string("the service failed to answer: ") + error.what());
    }
}

MHD_Result HttpService::Server::finish(MHD_Connection* connection, Exchange& exchange) {
    switch (exchange.phase) {
        case Exchange::Phase::waitingForPlace:
        case Exchange::Phase::answered: return MHD_YES;
        case Exchange::Phase::grouping: return send(connection, exchange, std::move(exchange.answer));
        case Exchange::Phase::reading: break;
    }
    if (exchange.connection != nullptr) exchange.connection->bodyRead();
    if (exchange.refusal) return send(connection, exchange, std::move(*exchange.refusal));
    const Route& route = *exchange.match.route;
    // Quick answers, and the grouping of a small body (tens of microseconds),
    // are given here: handing them to another thread would cost more than
    // they take.
    bool small = route.groupsSmallBodiesInline && exchange.request.body.size() <= inlineGroupingBody;
    if (route.work == RouteWork::quick || small) return send(connection, exchange, answerSafely(route, exchange.request));
    // Larger work waits on a grouping thread; the connection sleeps
    // meanwhile and the library calls again once it is resumed.
    exchange.phase = Exchange::Phase::grouping;
    MHD_suspend_connection(connection);
    pool->post([this, connection, &exchange, &route] {
        exchange.answer = answerSafely(route, exchange.request);
        MHD_resume_connection(connection);
    });
    return MHD_YES;
}

MHD_Result HttpService::Server::send(MHD_Connection* connection, Exchange& exchange, HttpAnswer answer,
                                     bool close) {
    exchange.phase = Exchange::Phase::answered;
    exchange.status = answer.status;
    exchange.sentBytes = answer.body.size();
    auto* text = new std::string(std::move(answer.body));
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), deleteText, text);
    if (response == nullptr) {
        delete text;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // Every GET answer is marked not to be stored; grouping answers (POST)
    // are cached by no browser, and each header costs a share of a small
    // request's time.
    if (!exchange.post) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close || stopping) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
    MHD_destroy_response(response);
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned int>(settings.writeTimeoutSeconds));
    return queued;
}

void HttpService::Server::onCompleted(void* self, MHD_Connection* connection, void** context,
                                      MHD_RequestTerminationCode code) {
    auto* server = static_cast<Server*>(self);
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(*context));
    *context = nullptr;
    if (!exchange) return;
    auto now = Clock::now();
    double seconds = std::chrono::duration<double>(now - exchange->started).count();
    server->metrics.recordRequest(exchange->match.endpoint, exchange->status, exchange->status != 0 ? seconds : -1);
    if (server->settings.accessLog) {
        // The route's own path, never the path as sent, and no body: nothing
        // a client sent reaches the log.
        const std::string path = exchange->match.route ? exchange->match.route->path : "(no such endpoint)";
        server->log("access " + exchange->request.remoteAddress + " " + std::string(exchange->method) + " " + path +
                    " " + (exchange->status != 0 ? std::to_string(exchange->status) : "unanswered") + " " +
                    std::to_string(exchange->sentBytes) + " bytes " +
                    std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now - exchange->started).count()) +
                    " us");
    }
    if (exchange->connection != nullptr) {
        exchange->connection->requestEnded(now + std::chrono::seconds(server->settings.headerTimeoutSeconds));
    }
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                  static_cast<unsigned int>(server->settings.keepAliveSeconds));
    }
    // Once a large request's memory is free, the watch hands it back.
    bool large = exchange->sentBytes >= largeExchange || exchange->bodyBytes >= largeExchange;
    exchange.reset();
    if (large) server->releaseWanted = true;
}

void HttpService::Server::onConnection(void* self, MHD_Connection* connection, void** socketContext,
                                       MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<Server*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) return;
        *socketContext = server->watch.opened(
            info->connect_fd, Clock::now() + std::chrono::seconds(server->settings.headerTimeoutSeconds));
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
        server->watch.closed(static_cast<ConnectionWatch::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

void HttpService::Server::onLibraryMessage(void* self, const char* format, va_list arguments) {
    auto* server = static_cast<Server*>(self);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    std::lock_guard<std::mutex> lock(server->messageMutex);
    if (!server->started) {
        server->startMessages += (server->startMessages.empty() ? "" : "; ") + message;
        return;
    }
    auto now = Clock::now();
    if (now - server->messageMinute > std::chrono::minutes(1)) {
        server->messageMinute = now;
        server->messagesThisMinute = 0;
    }
    if (++server->messagesThisMinute <= libraryMessagesPerMinute) server->log("HTTP library: " + message);
}

void HttpService::Server::watchConnections() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!watcherDone) {
        changed.wait_for(lock, watchPeriod);
        lock.unlock();
        auto now = Clock::now();
        watch.closeOverdue(now, false);
        gate.expire(now - std::chrono::milliseconds(settings.admissionWaitMilliseconds));
        if (releaseWanted.exchange(false)) releaseFreeMemory();
        lock.lock();
    }
}

void HttpService::Server::drain() {
    stopping = true;
    // No new connection: those in the backlog are refused.
    MHD_quiesce_daemon(daemon);
    socket->close();
    // Requests waiting for a place are answered busy now.
    gate.expire(Clock::now() + std::chrono::hours(1));
    const auto begun = Clock::now();
    const auto limit = begun + std::chrono::seconds(settings.bodyTimeoutSeconds + settings.writeTimeoutSeconds + 5);
    for (;;) {
        auto now = Clock::now();
        // A connection that holds no request once the grace is over is
        // closed; the others close after their answer (Connection: close).
        if (now - begun >= stopGrace) watch.closeOverdue(now, true);
        std::size_t open = watch.open();
        if (open == 0) break;
        if (now >= limit) {
            log("closing " + std::to_string(open) + " connections that did not finish in time");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HttpService::HttpService(const ServiceSettings& settings, InstanceKeeper& keeper, ServiceLog log)
    : server(std::make_unique<Server>(settings, keeper, std::move(log))) {}

HttpService::~HttpService() {
    stop();
    serve();
}

int HttpService::start() {
    Server& s = *server;
    keepLargeBlocksApart();
    raiseOpenFileLimit();
    s.socket = std::make_unique<ListeningSocket>(s.settings.listen, s.settings.backlog);
    const std::string where = "cannot start the service on " + s.settings.listen.text() + ": ";
    try {
        s.pool = std::make_unique<GroupingPool>(s.settings.groupingThreads);
    } catch (const host::InputOutputError& error) {
        s.socket.reset();
        throw host::InputOutputError(where + error.what());
    }
    // poll, not epoll: libmicrohttpd 0.9.75's stop (MHD_quiesce_daemon) with
    // a thread pool removes the listening socket from each thread's epoll
    // set while that thread may be removing it too, and aborts the process
    // when the second removal fails. poll builds its set afresh each round.
    unsigned int flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    const auto connectionThreads = static_cast<unsigned int>(std::max<std::size_t>(1, s.settings.connectionThreads));
    // The logger comes first, so that the library's words about the options
    // after it reach the service's log; one connection thread is the
    // daemon's own internal thread, without a pool (a pool of size 0 or 1
    // is a warning to the library).
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Server::onLibraryMessage), &s},
        {MHD_OPTION_LISTEN_SOCKET, static_cast<intptr_t>(s.socket->descriptor()), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(s.settings.maxConnections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(s.settings.keepAliveSeconds), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Server::onCompleted), &s},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Server::onConnection), &s}};
    if (connectionThreads > 1)
        options.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(connectionThreads), nullptr});
    options.push_back({MHD_OPTION_END, 0, nullptr});
    s.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Server::onRequest, &s, MHD_OPTION_ARRAY, options.data(),
                                MHD_OPTION_END);
    if (s.daemon == nullptr) {
        s.pool.reset();
        s.socket.reset();
        std::lock_guard<std::mutex> lock(s.messageMutex);
        throw host::InputOutputError(where + (s.startMessages.empty() ? "the HTTP library could not start"
                                                                       : s.startMessages));
    }
    {
        std::lock_guard<std::mutex> lock(s.messageMutex);
        s.started = true;
    }
    try {
        s.watcher = std::thread([&s] { s.watchConnections(); });
    } catch (const std::system_error& error) {
        MHD_stop_daemon(s.daemon);
        s.daemon = nullptr;
        s.pool.reset();
        s.socket.reset();
        throw host::InputOutputError(where + "cannot start the connection watch: " + error.code().message());
    }
    return s.socket->port();
}

void HttpService::serve() {
    Server& s = *server;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.daemon == nullptr) return;
        s.changed.wait(lock, [&] { return s.stopAsked; });
    }
    s.drain();
    // Groupings still under way finish (and resume their connections)
    // before the library stops.
    s.pool.reset();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.watcherDone = true;
    }
    s.changed.notify_all();
    s.watcher.join();
}

void HttpService::stop() {
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->stopAsked = true;
    }
    server->changed.notify_all();
}

}  // namespace velmar::serve
