#include "serve/HttpService.h"

#include "host/HostErrors.h"
#include "host/plugin/PluginHost.h"
#include "serve/GroupingBody.h"
#include "serve/JsonAnswer.h"
#include "serve/PageFiles.h"

#include <httplib.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace velmar::serve {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* healthPath = "/healthz";
constexpr const char* metricsPath = "/metrics";
constexpr const char* groupPath = "/v1/group";
constexpr const char* explainPath = "/v1/explain";
constexpr const char* schemaPath = "/v1/schema";
constexpr const char* infoPath = "/v1/info";
constexpr const char* reloadPath = "/v1/admin/reload";
constexpr std::size_t firstResponseBuffer = 64 * 1024;
constexpr std::size_t keepAliveRequests = 10000;

// When the request on this connection's thread reached the router.
thread_local std::optional<Clock::time_point> requestStart;

// cpp-httplib takes route patterns as regular expressions; each route here
// is one literal path.
std::string literalRoute(std::string_view path) {
    std::string pattern;
    for (char c : path) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// Hands the answer's body to the response without copying it.
void send(httplib::Response& response, HttpAnswer answer) {
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.set_header("Content-Type", answer.contentType);
}

// The page's files carry a policy that lets them load only from this
// service. Every GET answer is marked not to be stored (see the post-routing
// handler); grouping answers (POST) carry only the service-wide
// X-Content-Type-Options: no browser caches or renders them, and each header
// costs a noticeable share of a small request's time.
void setPageHeaders(httplib::Response& response) {
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
                        "form-action 'none'");
    response.set_header("Referrer-Policy", "no-referrer");
}

void sendBusy(httplib::Response& response, std::string_view message) {
    send(response, errorAnswer(503, message));
    response.set_header("Retry-After", "1");
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Reads the rest of a body that is not wanted, so that the connection can
// carry the next request; a body beyond the limit is left unread.
void discardBody(const httplib::ContentReader& reader, std::size_t limit) {
    std::size_t seen = 0;
    reader([&](const char*, std::size_t length) {
        seen += length;
        return seen <= limit;
    });
}

bool fromThisMachine(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

struct HttpService::Routes {
    httplib::Server server;
};

HttpService::HttpService(const ServiceSettings& serviceSettings, InstanceKeeper& instanceKeeper, ServiceLog serviceLog)
    : settings(serviceSettings),
      keeper(instanceKeeper),
      log(std::move(serviceLog)),
      gate(serviceSettings.maxRequests, serviceSettings.groupingThreads),
      routes(std::make_unique<Routes>()) {
    httplib::Server& server = routes->server;
    const std::size_t connections = std::max<std::size_t>(1, settings.maxConnections);
    server.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
    server.set_payload_max_length(settings.maxBodyBytes);
    server.set_read_timeout(settings.readTimeoutSeconds, 0);
    server.set_write_timeout(settings.writeTimeoutSeconds, 0);
    server.set_keep_alive_timeout(settings.keepAliveSeconds);
    server.set_keep_alive_max_count(keepAliveRequests);
    // Headers and body go out in separate writes; without this the second
    // waits for the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method != "POST") response.set_header("Cache-Control", "no-store");
    });
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        Endpoint endpoint = Endpoint::other;
        const std::string& path = request.path;
        if (path == groupPath) endpoint = Endpoint::group;
        else if (path == explainPath) endpoint = Endpoint::explain;
        else if (path == schemaPath) endpoint = Endpoint::schema;
        else if (path == infoPath) endpoint = Endpoint::info;
        else if (path == healthPath) endpoint = Endpoint::health;
        else if (path == metricsPath) endpoint = Endpoint::metrics;
        else if (path == reloadPath) endpoint = Endpoint::admin;
        else {
            for (const PageFile& file : pageFiles()) {
                if (path == file.urlPath) endpoint = Endpoint::page;
            }
        }
        double seconds = requestStart ? std::chrono::duration<double>(Clock::now() - *requestStart).count() : -1;
        requestStart.reset();
        metrics.recordRequest(endpoint, response.status, seconds);
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& request,
                                                                          httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::string& path = request.path;
        bool postOnly = path == groupPath || path == explainPath || (settings.adminEndpoint && path == reloadPath);
        bool getOnly = path == schemaPath || path == infoPath || path == healthPath || path == metricsPath;
        for (const PageFile& file : pageFiles()) getOnly = getOnly || path == file.urlPath;
        if (response.status == 404 && (postOnly || getOnly)) {
            response.status = 405;
            response.set_header("Allow", postOnly ? "POST" : "GET, HEAD");
            send(response, errorAnswer(405, std::string(path) + " takes " + (postOnly ? "POST" : "GET") + " only"));
        } else if (response.status == 404) {
            send(response, errorAnswer(404, "no such endpoint: " + path));
        } else if (response.status == 413) {
            send(response, errorAnswer(413, "the request body is larger than " + std::to_string(settings.maxBodyBytes) +
                                                " bytes (--max-body)"));
        } else {
            send(response, errorAnswer(response.status, reasonPhrase(response.status)));
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([this](const httplib::Request& request, httplib::Response& response,
                                        std::exception_ptr failure) {
        std::string reason = "unknown failure";
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
        }
        log("request " + request.method + " " + request.path + " failed: " + reason);
        send(response, errorAnswer(500, "the service failed to answer: " + reason));
    });

    for (const PageFile& file : pageFiles()) {
        server.Get(literalRoute(file.urlPath), [file](const httplib::Request&, httplib::Response& response) {
            setPageHeaders(response);
            response.set_content(file.content.data(), file.content.size(), std::string(file.contentType).c_str());
        });
    }

    server.Get(healthPath, [this](const httplib::Request&, httplib::Response& response) {
        std::shared_ptr<const PluginInstance> instance = keeper.current();
        if (stopRequested) {
            send(response, {503, "application/json", "{\"status\":\"stopping\"}"});
        } else if (!instance) {
            send(response, {503, "application/json", "{\"status\":\"preparing\"}"});
        } else {
            send(response, {200, "application/json",
                            "{\"status\":\"ready\",\"instance\":" + std::to_string(instance->generation()) + "}"});
        }
    });

    server.Get(metricsPath, [this](const httplib::Request&, httplib::Response& response) {
        ServiceState state;
        if (std::shared_ptr<const PluginInstance> instance = keeper.current()) {
            state.ready = true;
            state.generation = instance->generation();
            state.preparedAtSeconds =
                std::chrono::duration<double>(instance->preparedAt().time_since_epoch()).count();
        }
        ReloadFigures reloads = keeper.reloadFigures();
        state.reloadsSucceeded = reloads.succeeded;
        state.reloadsFailed = reloads.failed;
        state.groupingInFlight = gate.admitted();
        state.groupingLimit = settings.maxRequests;
        response.set_content(metrics.render(state), "text/plain; version=0.0.4; charset=utf-8");
    });

    server.Get(schemaPath, [this](const httplib::Request&, httplib::Response& response) {
        std::shared_ptr<const PluginInstance> instance = keeper.current();
        if (!instance) return sendBusy(response, "the reference data is being prepared; try again shortly");
        response.set_content(instance->schema(), "application/json");
    });

    server.Get(infoPath, [this](const httplib::Request&, httplib::Response& response) {
        std::shared_ptr<const PluginInstance> instance = keeper.current();
        if (!instance) return sendBusy(response, "the reference data is being prepared; try again shortly");
        const PluginIdentity& identity = instance->identity();
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        auto string = [&](const char* name, const std::string& value) {
            writer.Key(name);
            writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
        };
        writer.StartObject();
        writer.Key("plugin");
        writer.StartObject();
        string("name", identity.name);
        string("type", identity.pluginType);
        string("protocolFormat", identity.protocolFormat);
        string("description", identity.description);
        writer.Key("versionMajor");
        writer.Int(identity.versionMajor);
        writer.Key("versionMinor");
        writer.Int(identity.versionMinor);
        writer.Key("interfaceVersion");
        writer.Int(identity.interfaceVersion);
        writer.EndObject();
        writer.Key("data");
        writer.StartObject();
        writer.Key("instance");
        writer.Uint64(instance->generation());
        string("preparedAt", isoTime(instance->preparedAt()));
        const host::ReleaseDigest& release = instance->release();
        string("sha256", release.release);
        writer.Key("files");
        writer.StartObject();
        for (const auto& [name, hex] : release.files) string(name.c_str(), hex);
        writer.EndObject();
        writer.EndObject();
        writer.Key("service");
        writer.StartObject();
        writer.Key("explain");
        writer.Bool(instance->explainer() != nullptr);
        writer.Key("adminReload");
        writer.Bool(settings.adminEndpoint);
        writer.Key("maxBodyBytes");
        writer.Uint64(settings.maxBodyBytes);
        writer.EndObject();
        writer.EndObject();
        response.set_content(buffer.GetString(), buffer.GetSize(), "application/json");
    });

    // POST /v1/group and /v1/explain: the same checks, limits and body
    // reading; only the grouping differs.
    auto groupingRoute = [this](Endpoint endpoint) {
        return [this, endpoint](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
            const bool explaining = endpoint == Endpoint::explain;
            std::optional<BodyKind> kind = bodyKindOf(request.get_header_value("Content-Type"));
            if (!kind || (explaining && *kind != BodyKind::json)) {
                discardBody(reader, settings.maxBodyBytes);
                return send(response, errorAnswer(415, explaining
                                                           ? "send one request with Content-Type application/json"
                                                           : "send Content-Type application/json (one request) or "
                                                             "application/x-ndjson (one request a line)"));
            }
            std::shared_ptr<const PluginInstance> instance = keeper.current();
            if (!instance) {
                discardBody(reader, settings.maxBodyBytes);
                return sendBusy(response, "the reference data is being prepared; try again shortly");
            }
            if (explaining && !instance->explainer()) {
                discardBody(reader, settings.maxBodyBytes);
                return send(response, errorAnswer(404, "explanations are turned off (--no-explain)"));
            }
            std::optional<AdmissionGate::Ticket> ticket = gate.tryAdmit();
            if (!ticket) {
                discardBody(reader, settings.maxBodyBytes);
                return sendBusy(response, "the service holds " + std::to_string(settings.maxRequests) +
                                              " grouping requests already (--max-requests); try again shortly");
            }
            std::string body;
            if (request.has_header("Content-Length")) {
                body.reserve(std::min<std::size_t>(settings.maxBodyBytes,
                                                   request.get_header_value<std::uint64_t>("Content-Length")));
            }
            bool tooLarge = false;
            bool whole = reader([&](const char* bytes, std::size_t length) {
                if (length > settings.maxBodyBytes - body.size()) {
                    tooLarge = true;
                    return false;
                }
                body.append(bytes, length);
                return true;
            });
            if (!whole) {
                if (tooLarge || response.status == 413) {
                    return send(response, errorAnswer(413, "the request body is larger than " +
                                                               std::to_string(settings.maxBodyBytes) +
                                                               " bytes (--max-body)"));
                }
                return send(response,
                            errorAnswer(400, "the request body could not be read whole (cut off or too slow)"));
            }
            thread_local host::ResponseBuffer buffer(firstResponseBuffer);
            HttpAnswer answer;
            {
                AdmissionGate::Ticket::Slot slot = ticket->waitToGroup();
                try {
                    answer = explaining ? explainBody(*instance->explainer(), body)
                                        : groupBody(*instance, *kind, body, buffer);
                } catch (const std::exception& error) {
                    log(std::string(explaining ? "explaining" : "grouping") + " failed: " + error.what());
                    answer = errorAnswer(500, std::string("the grouping gave no usable answer: ") + error.what());
                }
            }
            metrics.addRecords(endpoint, answer.records);
            send(response, std::move(answer));
        };
    };
    server.Post(groupPath, groupingRoute(Endpoint::group));
    server.Post(explainPath, groupingRoute(Endpoint::explain));

    if (settings.adminEndpoint) {
        server.Post(reloadPath, [this](const httplib::Request& request, httplib::Response& response) {
            if (!fromThisMachine(request.remote_addr)) {
                return send(response, errorAnswer(403, "the reload answers only to clients on this machine"));
            }
            // A page of another site can post a form or plain text here
            // without the browser asking first, but not JSON.
            if (bodyKindOf(request.get_header_value("Content-Type")) != BodyKind::json) {
                return send(response, errorAnswer(415, "send the reload with Content-Type application/json"));
            }
            log("reload asked for by " + request.remote_addr);
            PreparationOutcome outcome = keeper.reloadAndWait();
            if (!outcome.succeeded) return send(response, errorAnswer(500, "reload failed: " + outcome.message));
            send(response, {200, "application/json",
                            "{\"reloaded\":true,\"instance\":" + std::to_string(outcome.generation) +
                                ",\"message\":" + jsonString(outcome.message) + "}"});
        });
    }
}

HttpService::~HttpService() = default;

int HttpService::bind() {
    httplib::Server& server = routes->server;
    errno = 0;
    int port = settings.listen.port;
    bool bound = false;
    if (port == 0) {
        port = server.bind_to_any_port(settings.listen.host);
        bound = port > 0;
    } else {
        bound = server.bind_to_port(settings.listen.host, port);
    }
    if (!bound) {
        std::string reason = errno != 0 ? std::strerror(errno) : "not an address of this machine, or in use";
        throw host::InputOutputError("cannot listen on " + settings.listen.text() + ": " + reason);
    }
    return port;
}

void HttpService::serve() {
    {
        std::lock_guard<std::mutex> lock(startMutex);
        if (stopRequested) return;
        serveStarted = true;
    }
    routes->server.listen_after_bind();
    serveEnded = true;
}

void HttpService::stop() {
    {
        std::lock_guard<std::mutex> lock(startMutex);
        stopRequested = true;
        if (!serveStarted) return;  // serve() will not start the loop
    }
    // The server can be stopped only once its loop runs; serve() has begun
    // starting it, so wait for that (or for its end).
    while (!serveEnded) {
        if (routes->server.is_running()) {
            routes->server.stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace velmar::serve
