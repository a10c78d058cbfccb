/*
 * Starts the HTTP grouping service from its command line. addServeCommand binds the options to a
 * ServeOptions, and runServe turns them into the service's settings and the source of its
 * instances, tries out the plug-in library and then hands over to serve::runService. Sizes are
 * read as text by parseSize, so a malformed one is reported when the command runs and not while
 * the options are parsed. Log messages of the service return through logToStandardError, which may
 * be called from several threads.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/output/UtcTime.h"
#include "host/session/PluginSession.h"
#include "serve/ListenAddress.h"
#include "serve/ServiceRun.h"
#include "serve/ServiceSettings.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace velmar::host {

namespace {

// Reads a size with an optional K or M in either case and returns it in bytes: "4M" becomes 4 x
// 1048576 = 4194304. The option name serves the error messages. Text outside the range from 1K to
// 1024M, or with anything else in it, throws UsageError.
std::size_t parseSize(const std::string& option, const std::string& text) {
    std::string digits = text;
    long long unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
    // Removes the one suffix letter. In "4MB" the last letter is B, so the unit stays 1, nothing
    // is removed, and the number is refused below for the letters left over.
    if (unit != 1) digits.pop_back();
    constexpr long long largest = 1LL << 30;
    long long count = 0;
    // Taken after the suffix is gone, since pop_back shortens the text and the end must match what
    // is left to parse.
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, count);
    // Comparing with largest / unit keeps the later product from overflowing: with M the bound is
    // 1024, so 1024M passes and 1025M does not. A lone "K" leaves no digits, "12x" stops before
    // the end, and "-1" parses but is below 1.
    if (digits.empty() || error != std::errc() || stop != end || count < 1 || count > largest / unit) {
        throw UsageError(option + " needs a size in bytes, or with K or M, up to 1024M, not \"" + text + "\"");
    }
    // The minimum applies to the product, so "1000" is refused while "1K" and "1024" are accepted.
    if (count * unit < 1024) throw UsageError(option + " needs at least 1K, not \"" + text + "\"");
    return static_cast<std::size_t>(count * unit);
}

// Writes the service's messages to standard error, one line each with the
// time, whole even when several threads log at once.
void logToStandardError(const std::string& message) {
    // Static, so that all callers share one mutex; one per call would guard nothing.
    static std::mutex mutex;
    // Taken before the lock, so the stamp tells when the message was logged and not when its turn
    // to be written came.
    const std::string time = isoUtcTime(std::time(nullptr));
    std::lock_guard<std::mutex> lock(mutex);
    // The whole line is written and flushed under the lock, which keeps lines of different threads
    // from mixing.
    std::cerr << "velmar serve: " << time << " " << message << std::endl;
}

}  // namespace

// The command line of `serve`, as parsed.
struct ServeOptions {
    PluginOptions plugin;
    std::string listen;
    CLI::Option* listenOption = nullptr;
    // The count of cores may be reported as 0; at least one thread is kept.
    long long threads = std::max(1u, std::thread::hardware_concurrency());
    long long maxRequests = 64;
    long long maxConnections = 4096;
    // Kept as text for parseSize. When the option is absent the string is not looked at, and the
    // default of ServiceSettings holds; the same goes for listen and maxResponse.
    std::string maxBody;
    CLI::Option* maxBodyOption = nullptr;
    std::string maxResponse;
    CLI::Option* maxResponseOption = nullptr;
    long long headerTimeout = 10;
    long long bodyTimeout = 60;
    long long readTimeout = 10;
    long long writeTimeout = 10;
    long long keepAliveTimeout = 5;
    bool admin = false;
    bool noExplain = false;
    bool accessLog = false;
};

// Translates the options into settings, rules out start-up errors that can be found early, and
// then runs the service. The value returned by the service is the exit code.
int runServe(const ServeOptions& options) {
    serve::ServiceSettings settings;
    // An address that was not given leaves the listen default of ServiceSettings in place.
    if (auto text = givenValue(options.listenOption, options.listen)) settings.listen = serve::parseListenAddress(*text);
    settings.groupingThreads = static_cast<std::size_t>(options.threads);
    // The connections' threads group small requests themselves.
    settings.connectionThreads = settings.groupingThreads;
    settings.maxRequests = static_cast<std::size_t>(options.maxRequests);
    settings.maxConnections = static_cast<std::size_t>(options.maxConnections);
    if (auto text = givenValue(options.maxBodyOption, options.maxBody)) {
        settings.maxBodyBytes = parseSize("--max-body", *text);
    }
    if (auto text = givenValue(options.maxResponseOption, options.maxResponse)) {
        settings.maxResponseBytes = parseSize("--max-response-size", *text);
    }
    // The timeouts are registered with a range of 1 to 3600 seconds, so they fit an int.
    settings.headerTimeoutSeconds = static_cast<int>(options.headerTimeout);
    settings.bodyTimeoutSeconds = static_cast<int>(options.bodyTimeout);
    settings.readTimeoutSeconds = static_cast<int>(options.readTimeout);
    settings.writeTimeoutSeconds = static_cast<int>(options.writeTimeout);
    settings.keepAliveSeconds = static_cast<int>(options.keepAliveTimeout);
    settings.adminEndpoint = options.admin;
    settings.accessLog = options.accessLog;

    // The last value is the negated flag: explanations are on unless --no-explain was given.
    serve::InstanceSource source{options.plugin.pluginPath(), options.plugin.dataDirectory(), !options.noExplain};
    // Without --data the service depends on the bundled data. If there is none either, this ends
    // as a usage error that names the remedy, before the library is loaded or the service started.
    if (!source.dataDirectory && bundledDataDirectory().empty()) {
        throw UsageError("no bundled demo data found; give the reference files with --data DIR");
    }
    // A library that cannot be loaded is a start-up error, not a failed
    // preparation.
    loadPlugin(source.pluginPath);
    // Takes over from here; messages from any of its threads come back through the logging
    // function passed in.
    return serve::runService(settings, source, logToStandardError);
}

// Declares the options and their ranges. The defaults quoted in the help texts repeat values held
// in ServeOptions or ServiceSettings, so a change there has to be made here too.
void addServeCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command = addCommand(
        program, "serve", "group over HTTP, with a page for checking one spell",
        "Groups requests over HTTP and serves a page for checking one spell. The reference data is\n"
        "chosen here and prepared once; SIGHUP (or the admin endpoint, when enabled) prepares it again\n"
        "beside the instance serving and switches over when it is ready; SIGTERM or SIGINT stops after\n"
        "answering the requests read (a second one stops at once, with exit code 128 + signal).",
        "0 stopped by a signal, 1 preparation failed, 2 usage, 3 cannot listen, start or load the plug-in");
    // Shared with the callback at the end, because the parser fills the fields after this function
    // has returned.
    auto options = std::make_shared<ServeOptions>();
    addDataOption(command, options->plugin);
    options->listenOption =
        command
            .add_option("--listen", options->listen,
                        "address to listen on (default 127.0.0.1:8080; [::1]:PORT for IPv6; port 0 takes a free "
                        "one). Anything but a loopback address lets other machines group and use the page.")
            ->type_name("HOST:PORT");
    // The one number sets both the grouping threads and the connection threads in runServe, so
    // --threads 8 asks for 8 of each.
    addCountOption(command, "--threads", options->threads, 1, 1024,
                   "threads that serve the connections and group small requests, and as many again for large "
                   "requests and explanations (default: the number of cores)");
    addCountOption(command, "--max-requests", options->maxRequests, 1, 100000,
                   "grouping requests held at once, their bodies read (default 64); more wait for a place, their "
                   "bodies unread, and after 2 s are answered 503 with Retry-After");
    addCountOption(command, "--max-connections", options->maxConnections, 1, 65536,
                   "connections open at once (default 4096); more wait in the listen backlog");
    options->maxBodyOption =
        command
            .add_option("--max-body", options->maxBody,
                        "largest request body, in bytes or with K or M (default 4M); 413 above")
            ->type_name("SIZE");
    // Has the same name as an option of group but other rules: parseSize reads it, so G is not
    // accepted and 1024M is the largest value.
    options->maxResponseOption =
        command
            .add_option("--max-response-size", options->maxResponse,
                        "largest explanation (POST /v1/explain), in bytes or with K or M (default 16M); a larger "
                        "one is answered 413 before it takes more memory")
            ->type_name("SIZE");
    addCountOption(command, "--header-timeout", options->headerTimeout, 1, 3600,
                   "seconds within which a request's head must arrive whole (default 10)");
    addCountOption(command, "--body-timeout", options->bodyTimeout, 1, 3600,
                   "seconds within which a request's body must arrive whole after its head (default 60)");
    addCountOption(command, "--read-timeout", options->readTimeout, 1, 3600,
                   "longest wait in seconds for the next bytes of a request body (default 10)");
    addCountOption(command, "--write-timeout", options->writeTimeout, 1, 3600,
                   "longest wait in seconds for a client to take the next bytes (default 10)");
    addCountOption(command, "--keep-alive-timeout", options->keepAliveTimeout, 1, 3600,
                   "an idle connection is closed after this many seconds (default 5)");
    command.add_flag("--admin", options->admin,
                     "enable POST /v1/admin/reload (off by default; answers only clients on this machine, and "
                     "only with Content-Type application/json)");
    command.add_flag("--no-explain", options->noExplain,
                     "turn POST /v1/explain off, and with it the copy of the prepared data it groups with");
    command.add_flag("--access-log", options->accessLog,
                     "log a line for every request: client address, method, endpoint path, status, bytes sent and "
                     "microseconds (never a body or anything else the client sent)");
    addPluginOption(command, options->plugin);
    // The footer from addCommand is fetched and put after the list of endpoints, since setting a
    // footer replaces the one before.
    command.footer(
        "Endpoints: POST /v1/group (application/json: one request; application/x-ndjson: one request a\n"
        "line, answered in order), POST /v1/explain (one request: {\"Response\":...,\"Trace\":...,\"Tree\":...}),\n"
        "GET /v1/schema, GET /v1/info, GET /healthz, GET /metrics (Prometheus text), GET / (the checking\n"
        "page). Grouping answers are the plug-in's responses byte for byte; errors are JSON with a\n"
        "status: 400 not a request, 413 too large, 415 wrong type, 503 busy or not prepared yet.\n" +
        command.get_footer());
    // The service stops gracefully on its own SignalWatcher.
    selectWhenParsed(command, selection, [options] { return runServe(*options); }, true);
}

}  // namespace velmar::host
