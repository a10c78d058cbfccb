/*
 * Builds the service's route table: each entry joins a path and an HTTP method to a handler, and
 * the grouping and explaining entries also carry a check made on the request's head. That check
 * stores the current plug-in instance in the request, and the handler later works on that same
 * instance; the data routes fetch the current one themselves when they run. Apart from the page's,
 * the handlers hold a reference to the RouteContext and not a copy, so the context must outlive
 * the table. Routes that need an instance give a busy answer until one is prepared.
 */
#include "serve/ServiceRoutes.h"

#include "host/output/UtcTime.h"
#include "host/trace/Explainer.h"
#include "serve/DictionaryCache.h"
#include "serve/GroupingBody.h"
#include "serve/PageFiles.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <ctime>

namespace velmar::serve {

namespace {

constexpr std::size_t firstResponseBuffer = 64 * 1024;
constexpr const char* preparing = "the reference data is being prepared; try again shortly";

std::string isoTime(std::chrono::system_clock::time_point time) {
    return host::isoUtcTime(std::chrono::system_clock::to_time_t(time));
}

bool fromThisMachine(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

HttpAnswer answer(std::string contentType, std::string body, int status = 200) {
    HttpAnswer result;
    result.status = status;
    result.contentType = std::move(contentType);
    result.body = std::move(body);
    return result;
}

// POST /v1/group and /v1/explain: the same checks at the head (media type,
// a prepared instance), then the grouping on the instance taken there. The
// service gives them a place among the grouping requests held before their
// body is read.
void addGroupingRoutes(std::vector<Route>& routes, const RouteContext& context) {
    // Makes the head check for one route. The flag is copied into the check that is returned,
    // since atHead's own parameter is gone by the time requests arrive. An answer returned by the
    // check ends the request; std::nullopt lets it go on to the handler.
    auto atHead = [&context](bool explaining) {
        return [&context, explaining](RouteRequest& request) -> std::optional<HttpAnswer> {
            std::optional<BodyKind> kind = bodyKindOf(request.contentType);
            // A media type that bodyKindOf does not know gives no kind and is refused on all three
            // routes. Explaining takes one request at a time, so NDJSON, which /v1/group accepts,
            // is refused there too.
            if (!kind || (explaining && *kind != BodyKind::json)) {
                return errorAnswer(415, explaining ? "send one request with Content-Type application/json"
                                                   : "send Content-Type application/json (one request) or "
                                                     "application/x-ndjson (one request a line)");
            }
            // The request keeps this instance from its head to its answer. A reload that finishes
            // while the body is still arriving does not change it, so the explainer tested below
            // is the one the handler dereferences.
            request.instance = context.keeper.current();
            if (!request.instance) return busyAnswer(preparing);
            if (explaining && !request.instance->explainer()) {
                return errorAnswer(404, "explanations are turned off (--no-explain)");
            }
            return std::nullopt;
        };
    };
    routes.push_back({"/v1/group", "POST", "group", RouteWork::grouping,
                      [&context](RouteRequest& request) {
                          // Each thread keeps its own buffer between requests, so the first 64 KiB
                          // are set up once a thread and requests on different threads never write
                          // into the same buffer.
                          thread_local host::ResponseBuffer buffer(firstResponseBuffer);
                          // Dereferenced without a test: atHead(false) has already refused each
                          // content type for which bodyKindOf gives nothing.
                          BodyKind kind = *bodyKindOf(request.contentType);
                          HttpAnswer grouped = groupBody(*request.instance, kind, request.body, buffer);
                          context.countRecords("group", grouped.records);
                          return grouped;
                      },
                      atHead(false), true});
    routes.push_back({"/v1/explain", "POST", "explain", RouteWork::grouping,
                      [&context](RouteRequest& request) {
                          // Both dereferences rely on atHead(true), which answers before this
                          // point when there is no instance or no explainer. The compare route
                          // below relies on it in the same way.
                          HttpAnswer explained = explainBody(*request.instance->explainer(), request.body,
                                                             context.settings.maxResponseBytes);
                          context.countRecords("explain", explained.records);
                          return explained;
                      },
                      atHead(true), false});
    routes.push_back({"/v1/explain/compare", "POST", "compare", RouteWork::grouping,
                      [&context](RouteRequest& request) {
                          HttpAnswer compared = compareBody(*request.instance->explainer(), request.body,
                                                            context.settings.maxResponseBytes);
                          context.countRecords("compare", compared.records);
                          return compared;
                      },
                      atHead(true), false});
}

std::string identityJson(const PluginInstance& instance, const ServiceSettings& settings) {
    const PluginIdentity& identity = instance.identity();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The length is passed along, so a value is written whole even with a zero byte inside it, and
    // the writer does the JSON escaping. The name is read as a C string and ends at its first zero
    // byte.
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
    writer.Uint64(instance.generation());
    string("preparedAt", isoTime(instance.preparedAt()));
    const host::ReleaseDigest& release = instance.release();
    string("sha256", release.release);
    writer.Key("files");
    writer.StartObject();
    // One member for each file of the release, with the file's name as the key; a release without
    // files gives an empty object.
    for (const auto& [name, hex] : release.files) string(name.c_str(), hex);
    writer.EndObject();
    writer.EndObject();
    writer.Key("service");
    writer.StartObject();
    writer.Key("explain");
    writer.Bool(instance.explainer() != nullptr);
    writer.Key("adminReload");
    writer.Bool(settings.adminEndpoint);
    writer.Key("maxBodyBytes");
    writer.Uint64(settings.maxBodyBytes);
    writer.Key("maxResponseBytes");
    writer.Uint64(settings.maxResponseBytes);
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// GET /v1/schema and /v1/info: what the serving instance reports.
void addDataRoutes(std::vector<Route>& routes, const RouteContext& context) {
    routes.push_back({"/v1/schema", "GET", "schema", RouteWork::quick, [&context](RouteRequest&) {
                          // The local shared_ptr keeps the instance alive until the answer is
                          // built, even if a reload makes another one current meanwhile. Fetching
                          // it anew for each request is what lets the next request see the
                          // reloaded data.
                          std::shared_ptr<const PluginInstance> instance = context.keeper.current();
                          if (!instance) return busyAnswer(preparing);
                          return answer("application/json", instance->schema());
                      }, {}, false});
    routes.push_back({"/v1/dictionary", "GET", "dictionary", RouteWork::lengthy,
                      [&context, dictionary = std::make_shared<DictionaryCache>()](RouteRequest&) {
                          std::shared_ptr<const PluginInstance> instance = context.keeper.current();
                          if (!instance) return busyAnswer(preparing);
                          return answer("application/json", dictionary->of(*instance));
                      }, {}, false});
    routes.push_back({"/v1/info", "GET", "info", RouteWork::quick, [&context](RouteRequest&) {
                          std::shared_ptr<const PluginInstance> instance = context.keeper.current();
                          if (!instance) return busyAnswer(preparing);
                          return answer("application/json", identityJson(*instance, context.settings));
                      }, {}, false});
}

// GET /healthz and /metrics: for load balancers and monitoring.
void addStatusRoutes(std::vector<Route>& routes, const RouteContext& context) {
    routes.push_back({"/healthz", "GET", "health", RouteWork::quick, [&context](RouteRequest&) {
                          std::shared_ptr<const PluginInstance> instance = context.keeper.current();
                          // Stopping is tested before the instance, so a service that is shutting
                          // down answers 503 even while its data is ready. Ready is the one state
                          // answered with 200, as {"status":"ready","instance":3} for generation
                          // 3.
                          if (context.stopping()) return answer("application/json", "{\"status\":\"stopping\"}", 503);
                          if (!instance) return answer("application/json", "{\"status\":\"preparing\"}", 503);
                          return answer("application/json", "{\"status\":\"ready\",\"instance\":" +
                                                                std::to_string(instance->generation()) + "}");
                      }, {}, false});
    routes.push_back({"/metrics", "GET", "metrics", RouteWork::quick, [&context](RouteRequest&) {
                          // Needs no instance, so monitoring can read the metrics while the data
                          // is still being prepared.
                          return answer("text/plain; version=0.0.4; charset=utf-8", context.metricsText());
                      }, {}, false});
}

// The checking page: a fixed set of files built in, each at its one path,
// with a policy that lets them load only from this service.
void addPageRoutes(std::vector<Route>& routes) {
    for (const PageFile& file : pageFiles()) {
        // The handler captures its own copy of the PageFile, so it does not depend on the list
        // being walked here.
        routes.push_back({std::string(file.urlPath), "GET", "page", RouteWork::quick, [file](RouteRequest&) {
                              HttpAnswer page = answer(std::string(file.contentType), std::string(file.content));
                              page.headers = {{"Content-Security-Policy",
                                               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
                                               "base-uri 'none'; form-action 'none'"},
                                              {"Referrer-Policy", "no-referrer"}};
                              return page;
                          }, {}, false});
    }
}

// POST /v1/admin/reload (--admin): from this machine only, and only as JSON,
// which a page of another site cannot post without the browser asking first.
void addAdminRoutes(std::vector<Route>& routes, const RouteContext& context) {
    routes.push_back({"/v1/admin/reload", "POST", "admin", RouteWork::lengthy, [&context](RouteRequest& request) {
                          // Both checks sit in the handler because this route has no head check.
                          // The address comes first, so a client elsewhere gets 403 whatever it
                          // sends. A missing or unknown content type gives an empty optional,
                          // which never equals BodyKind::json, and so gets 415 just as NDJSON
                          // does.
                          if (!fromThisMachine(request.remoteAddress)) {
                              return errorAnswer(403, "the reload answers only to clients on this machine");
                          }
                          if (bodyKindOf(request.contentType) != BodyKind::json) {
                              return errorAnswer(415, "send the reload with Content-Type application/json");
                          }
                          context.log("reload asked for by " + request.remoteAddress);
                          PreparationOutcome outcome = context.keeper.reloadAndWait();
                          if (!outcome.succeeded) return errorAnswer(500, "reload failed: " + outcome.message);
                          // The message is free text and goes through jsonString, which also
                          // supplies the quotes that the literals here leave out.
                          return answer("application/json", "{\"reloaded\":true,\"instance\":" +
                                                                std::to_string(outcome.generation) + ",\"message\":" +
                                                                jsonString(outcome.message) + "}");
                      }, {}, false});
}

}  // namespace

std::vector<Route> serviceRoutes(const RouteContext& context) {
    std::vector<Route> routes;
    addGroupingRoutes(routes, context);
    addDataRoutes(routes, context);
    addStatusRoutes(routes, context);
    addPageRoutes(routes);
    // Without the setting the reload path is not in the table at all, rather than present and
    // refusing.
    if (context.settings.adminEndpoint) addAdminRoutes(routes, context);
    return routes;
}

}  // namespace velmar::serve
