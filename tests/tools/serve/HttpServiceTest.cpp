// The service's HTTP interface, in this process through a real HTTP client:
// grouping answers byte for byte as the plug-in and `velmar group` give them,
// the error statuses, the limits (body size, requests held at once, read
// timeout), the page's fixed files, the schema, identity and metrics.

#include "ServiceFixture.h"

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "serve/GroupingBody.h"
#include "serve/PageFiles.h"
#include "serve/ServiceMetrics.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

namespace velmar::test {
namespace {

using namespace std::chrono_literals;

// Builds count request lines from one generator, each closed by a line feed, so the text can be
// posted as JSON Lines or fed to the command as it stands. Callers rely on the same seed giving
// the same text: the concurrency test calls it twice with 77 and pairs the two results line by
// line.
std::string generatedLines(std::uint32_t seed, int count) {
    RequestGenerator generator(seed);
    std::string text;
    for (int index = 0; index < count; ++index) text += generator.next() + "\n";
    return text;
}

// The check is an EXPECT because ASSERT macros return without a value and so only compile in
// functions returning void. After bad JSON the test is marked failed, but the caller still gets
// the document and goes on with it.
rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Posts each recorded example on its own and compares the raw body text, not parsed JSON, so a
// change in member order, spacing or number format fails here too.
TEST(HttpServiceTest, OneRequestIsAnsweredWithThePluginsResponseByteForByte) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    ExampleLines examples = allExamples();
    // Requests and responses are paired by index below, so a difference in their number would
    // shift or overrun the pairs.
    ASSERT_EQ(examples.requests.size(), examples.responses.size());
    for (std::size_t index = 0; index < examples.requests.size(); ++index) {
        auto result = client->Post("/v1/group", examples.requests[index], "application/json");
        // A result is empty when the HTTP exchange itself failed, and reading the status through
        // it would then dereference null. That is why this is an ASSERT while the checks on the
        // answer are EXPECTs.
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(result->body, examples.responses[index]) << examples.requests[index];
    }
}

// Takes the command's output on the same bytes as the reference, so the expected answers for odd
// lines are not written down here: whatever velmar group prints for them, the service must send
// too.
TEST(HttpServiceTest, JsonLinesAreAnsweredInOrderAsVelmarGroupAnswersAFile) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    // Mixed requests of every method, blank lines, a line that is no JSON,
    // a JSON value that is no request, a CRLF line end, and a last line
    // without its line feed.
    std::string body = generatedLines(18, 400) + "\n  \nnot json\n[1,2]\n" + allExamples().requests.front() +
                       "\r\n" + allExamples().requests.back();
    VelmarResult expected = runVelmar({"group", "--quiet", "--jobs", "1"}, body);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    auto result = running.client()->Post("/v1/group", body, "application/x-ndjson");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/x-ndjson");
    EXPECT_EQ(result->body, expected.out);
    // 400 generated lines, "not json", "[1,2]" and two examples make 404. The empty line and the
    // one with two blanks get no answer line, while the two lines that are no request do get one
    // and so keep the rest in step.
    EXPECT_EQ(splitLines(result->body).size(), 404u);
}

// Runs a table of bad requests over one client against a service with a small body limit, and
// checks that the HTTP status, the status member in the body and the message agree with the table.
TEST(HttpServiceTest, ErrorsAreJsonWithTheirStatus) {
    serve::ServiceSettings settings = testSettings();
    // Small enough that the 3000 blanks in the "too large" cases exceed it. The cases built around
    // the example request have to stay below it, or they would give 413 in place of their own
    // status.
    settings.maxBodyBytes = 2048;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    std::string request = allExamples().requests.front();
    // The message is only a fragment that has to occur somewhere in the error's text, so the
    // wording around it may change freely.
    struct Case {
        const char* what;
        std::string method, path, contentType, body;
        int status;
        const char* message;
    };
    // The cases also pin which check comes first. A body of 3000 blanks gives 413 although " \r\n"
    // gives 400 as empty, so size is judged before content. A known path with the wrong method
    // gives 405, an unknown path 404, and the disabled reload gives the same 404 message as a path
    // that does not exist.
    const std::vector<Case> cases = {
        {"not JSON", "POST", "/v1/group", "application/json", "{\"Group\":", 400, "not one JSON value"},
        {"JSON but no request", "POST", "/v1/group", "application/json", "[\"APC\"]", 400, "not a grouping request"},
        {"Group not a string", "POST", "/v1/group", "application/json", "{\"Group\":7}", 400, "not a grouping request"},
        {"empty body", "POST", "/v1/group", "application/json", " \r\n", 400, "empty"},
        {"a NUL byte", "POST", "/v1/group", "application/json", request + std::string(1, '\0'), 400, "NUL"},
        {"no media type", "POST", "/v1/group", "", request, 415, "application/x-ndjson"},
        {"plain text", "POST", "/v1/group", "text/plain", request, 415, "application/json"},
        {"form", "POST", "/v1/group", "application/x-www-form-urlencoded", "a=b", 415, "application/json"},
        {"too large", "POST", "/v1/group", "application/json", std::string(3000, ' '), 413, "2048 bytes"},
        {"unknown path", "GET", "/v1/groups", "", "", 404, "no such endpoint"},
        {"a path into the tree", "GET", "/../CMakeLists.txt", "", "", 404, "no such endpoint"},
        {"an encoded path", "GET", "/%2e%2e/etc/passwd", "", "", 404, "no such endpoint"},
        {"a file beside the page", "GET", "/index.html", "", "", 404, "no such endpoint"},
        {"GET of grouping", "GET", "/v1/group", "", "", 405, "POST only"},
        {"POST of the schema", "POST", "/v1/schema", "application/json", "{}", 405, "GET only"},
        {"reload while disabled", "POST", "/v1/admin/reload", "application/json", "{}", 404, "no such endpoint"},
        {"explain: not JSON", "POST", "/v1/explain", "application/json", "{\"Group\":", 400, "not one JSON value"},
        {"explain: no request", "POST", "/v1/explain", "application/json", "{}", 400, "not a grouping request"},
        {"explain: JSON Lines", "POST", "/v1/explain", "application/x-ndjson", request, 415, "one request"},
        {"explain: too large", "POST", "/v1/explain", "application/json", std::string(3000, ' '), 413, "2048 bytes"},
        {"GET of explain", "GET", "/v1/explain", "", "", 405, "POST only"},
        {"compare: no pair", "POST", "/v1/explain/compare", "application/json", request, 400, "\"Before\""},
        {"compare: a side no request", "POST", "/v1/explain/compare", "application/json",
         "{\"Before\":" + request + ",\"After\":[1]}", 400, "\"After\" is not a grouping request"},
        {"GET of compare", "GET", "/v1/explain/compare", "", "", 405, "POST only"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Only "GET" is told apart here; a case with another method name would be sent as a POST.
        httplib::Result result = test.method == "GET"
                                     ? client->Get(test.path.c_str())
                                     : client->Post(test.path.c_str(), test.body, test.contentType.c_str());
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, test.status);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        rapidjson::Document error = parsed(result->body);
        // RapidJSON asserts when a missing member is read with operator[], so both members have to
        // be known to exist before the next lines use them.
        ASSERT_TRUE(error.IsObject() && error.HasMember("status") && error.HasMember("message")) << result->body;
        EXPECT_EQ(error["status"].GetInt(), test.status);
        EXPECT_NE(std::string(error["message"].GetString()).find(test.message), std::string::npos) << result->body;
    }
    // Every error left the connection fit for the next request.
    auto after = client->Post("/v1/group", request, "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Checks the body of /v1/explain piece by piece against three sources: the recorded response, the
// trace from the command's JSON output, and the tree from its text output.
TEST(HttpServiceTest, AnExplanationIsThePluginsResponseWithVelmarExplainsTrace) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    ExampleLines examples = allExamples();
    std::string lines;
    for (const std::string& request : examples.requests) lines += request + "\n";
    // One run of the command explains all the examples, giving one output line for each request,
    // so traces[index] belongs to requests[index].
    VelmarResult explained = runVelmar({"explain", "--json"}, lines);
    ASSERT_EQ(explained.exitCode, 0) << explained.err;
    std::vector<std::string> traces = splitLines(explained.out);
    ASSERT_EQ(traces.size(), examples.requests.size());
    for (std::size_t index = 0; index < examples.requests.size(); ++index) {
        SCOPED_TRACE(examples.requests[index]);
        auto result = client->Post("/v1/explain", examples.requests[index], "application/json");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        // {"Response":<as recorded>,"Trace":<as velmar explain gives it>,"Tree":...}
        std::string head = "{\"Response\":" + examples.responses[index] + ",\"Trace\":";
        // This has to stop the test on a mismatch: the comparisons below start at head.size(), and
        // std::string::compare throws when its start lies beyond the end of the body.
        ASSERT_EQ(result->body.compare(0, head.size(), head), 0) << result->body;
        std::string cli = traces[index];
        // The text ,"Trace": is 9 characters long, so the cut starts right at the trace's value.
        // What is left runs to the end of the line, including the brace that closes the whole
        // object.
        std::string trace = cli.substr(cli.find(",\"Trace\":") + 9);
        trace.pop_back();  // the line's closing brace
        EXPECT_EQ(result->body.compare(head.size(), trace.size(), trace), 0);
        // The text ,"Tree": has 8 characters. Finding it directly behind the trace shows that the
        // trace ended where expected, and not merely that the body begins with the same
        // characters.
        EXPECT_EQ(result->body.compare(head.size() + trace.size(), 8, ",\"Tree\":"), 0);
    }
    // The tree is the one velmar explain prints under "trace:".
    auto first = client->Post("/v1/explain", examples.requests.front(), "application/json");
    ASSERT_TRUE(first);
    rapidjson::Document document = parsed(first->body);
    VelmarResult text = runVelmar({"explain"}, examples.requests.front() + "\n");
    // Skips the 7 characters of "trace:" and its line feed, leaving only the printed tree.
    std::string printed = text.out.substr(text.out.find("trace:\n") + 7);
    std::string tree;
    // The command prints the tree two columns further in than the Tree member holds it, so the
    // first two characters of each line are dropped and the line feed that splitLines took away is
    // put back.
    for (const std::string& line : splitLines(printed)) tree += line.substr(2) + "\n";
    EXPECT_EQ(document["Tree"].GetString(), tree);

    auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    // One record for each request in the loop, plus the one sent again for the tree.
    EXPECT_EQ(metricValue(metrics->body, "velmar_records_total{endpoint=\"explain\"}"),
              static_cast<double>(examples.requests.size() + 1));
}

// What if: the request and a changed one, explained as velmar explain
// --pairs does, both responses the plug-in's own.
TEST(HttpServiceTest, ACompareAnswersBothResponsesAndTheFirstStepWhoseOutcomeDiffers) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    const ExampleLines examples = allExamples();
    // This index is used twice: for the request that is changed below and for the recorded
    // response that the unchanged side must give.
    std::size_t child = 0;
    while (examples.requests[child].find("\"EM-06 ") == std::string::npos) ++child;
    const std::string before = examples.requests[child];
    std::string after = before;
    // The text "Age":"9" is 9 characters long, which is the length replaced. The match is literal:
    // if the example's age or spacing changes, find returns npos and replace throws. Only the age
    // differs between the two sides, so the first difference can be tied to one rule at the end.
    after.replace(after.find("\"Age\":\"9\""), 9, "\"Age\":\"45\"");
    auto result =
        client->Post("/v1/explain/compare", "{\"Before\":" + before + ",\"After\":" + after + "}", "application/json");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    rapidjson::Document answer = parsed(result->body);
    // No response is recorded for the changed request, so the grouping endpoint's answer to it
    // serves as the reference for the second side.
    auto plugin = client->Post("/v1/group", after, "application/json");
    ASSERT_TRUE(plugin);
    rapidjson::StringBuffer first;
    rapidjson::StringBuffer second;
    rapidjson::Writer<rapidjson::StringBuffer> firstWriter(first);
    rapidjson::Writer<rapidjson::StringBuffer> secondWriter(second);
    // The answer has been parsed, so each response is written out again before the comparison.
    // This works because the compact writer gives back the same text that the recording and the
    // grouping endpoint hold.
    answer["Responses"][0].Accept(firstWriter);
    answer["Responses"][1].Accept(secondWriter);
    EXPECT_EQ(first.GetString(), examples.responses[child]);
    EXPECT_EQ(second.GetString(), plugin->body);
    // The same comparison as the command's.
    VelmarResult command = runVelmar({"explain", "--json", "--pairs", "-"}, before + "\n" + after + "\n");
    ASSERT_EQ(command.exitCode, 0) << command.err;
    rapidjson::Document line = parsed(command.out);
    rapidjson::StringBuffer served;
    rapidjson::StringBuffer printed;
    rapidjson::Writer<rapidjson::StringBuffer> servedWriter(served);
    rapidjson::Writer<rapidjson::StringBuffer> printedWriter(printed);
    // Both comparisons go through the same writer, so only content and member order count, not the
    // spacing either side used.
    answer["Comparison"].Accept(servedWriter);
    line["Comparison"].Accept(printedWriter);
    EXPECT_EQ(std::string(served.GetString()), std::string(printed.GetString()));
    // Going from age 9 to 45 changes the outcome of this rule first; the rule is read from the
    // Before side.
    EXPECT_EQ(std::string(answer["Comparison"]["FirstDifference"]["Before"]["Rule"].GetString()), "AGE_CHILD");
}

// The data dictionary: the items' labels, with the values of the served
// release's validation lists.
TEST(HttpServiceTest, TheDictionaryLabelsTheItemsWithTheValuesTheReleaseAccepts) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    auto result = client->Get("/v1/dictionary");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    rapidjson::Document dictionary = parsed(result->body);
    const auto& items = dictionary["Items"];
    // The values, read from the demo data's own plain file.
    std::vector<std::string> sexes;
    // Only counted, not collected, because the dictionary is expected to give the number of these
    // values.
    std::size_t procedures = 0;
    for (const std::string& row :
         splitLines(readFile(std::filesystem::path(sourceDir) / "data/demo/ValidationLists.csv"))) {
        // rfind with position 0 can match only at the start of the row, which makes it a prefix
        // test. The prefix "SEX," is 4 characters long, so substr(4) keeps the rest of the row as
        // the value.
        if (row.rfind("SEX,", 0) == 0) sexes.push_back(row.substr(4));
        if (row.rfind("OPCS,", 0) == 0) ++procedures;
    }
    // The dictionary is expected to give its values in sorted order, whatever order the file has
    // them in.
    std::sort(sexes.begin(), sexes.end());
    ASSERT_TRUE(items.HasMember("SEX"));
    EXPECT_EQ(std::string(items["SEX"]["Label"].GetString()), "Sex");
    std::vector<std::string> listed;
    for (const auto& value : items["SEX"]["Values"].GetArray()) listed.push_back(value.GetString());
    EXPECT_EQ(listed, sexes);
    // A list named otherwise than its item, and one too long to list.
    EXPECT_EQ(std::string(items["Procedure"]["List"].GetString()), "OPCS");
    // Must equal the number of rows counted in the file, so a change of the demo data needs no
    // change here.
    EXPECT_EQ(items["Procedure"]["ValueCount"].GetUint64(), procedures);
    EXPECT_EQ(std::string(items["Procedure"]["Example"].GetString()), "W371 Z941");
    EXPECT_FALSE(items["EpiDur"].HasMember("Values"));
    // An item no list checks has its label alone.
    EXPECT_FALSE(items["PROCODET"].HasMember("List"));
}

TEST(HttpServiceTest, WithExplanationsOffExplainIsNotFoundAndInfoSaysSo) {
    // The false given to the preparer is what turns explanations off; the service settings are the
    // usual ones.
    RunningService running(testSettings(), preparerFor(demoDataDirectory(), false));
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    auto result = client->Post("/v1/explain", allExamples().requests.front(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    // The answer is a 404 like that of an unknown path, but its text names the option, so a caller
    // can tell a switched-off endpoint from a mistyped one.
    EXPECT_NE(result->body.find("--no-explain"), std::string::npos) << result->body;
    auto info = client->Get("/v1/info");
    ASSERT_TRUE(info);
    EXPECT_FALSE(parsed(info->body)["service"]["explain"].GetBool());
    // Grouping must give the recorded response even when explanations are off.
    auto grouped = client->Post("/v1/group", allExamples().requests.front(), "application/json");
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->body, allExamples().responses.front());
}

// Sends the same oversized body twice, once with its length in the headers and once in chunks,
// then a body that fits.
TEST(HttpServiceTest, ABodyBeyondTheLimitIsRefusedWhetherItsLengthIsGivenOrNot) {
    serve::ServiceSettings settings = testSettings();
    settings.maxBodyBytes = 4096;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    std::string body = generatedLines(3, 40);
    // The generated text has to exceed the limit, or the two refusals below would test nothing.
    ASSERT_GT(body.size(), 4096u);
    auto client = running.client();
    auto counted = client->Post("/v1/group", body, "application/x-ndjson");
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->status, 413);
    // Chunked: the length shows only while the body is read.
    auto chunked = running.client()->Post(
        "/v1/group",
        [&](std::size_t offset, httplib::DataSink& sink) {
            // The client calls this again and again with the number of bytes written so far. Each
            // call sends at most 1000 bytes; the last sends what is left.
            if (offset < body.size()) sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
            // Ends the body in the same call that wrote its last piece. With 4500 bytes, the call
            // at offset 4000 writes 500 and, as 4000 + 1000 reaches the size, finishes.
            if (offset + 1000 >= body.size()) sink.done();
            return true;
        },
        "application/x-ndjson");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 413);
    // The first line alone, with its line feed, is below the limit, which shows that the size was
    // the reason for the refusals.
    auto fits = running.client()->Post("/v1/group", body.substr(0, body.find('\n') + 1), "application/x-ndjson");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);
}

TEST(HttpServiceTest, SchemaAndIdentityAreThePluginsOwn) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    VelmarResult schema = runVelmar({"schema", "--compact"});
    ASSERT_EQ(schema.exitCode, 0);
    auto result = client->Get("/v1/schema");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The command ends its output with a line feed that the HTTP body does not have.
    EXPECT_EQ(result->body + "\n", schema.out);

    auto info = client->Get("/v1/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    rapidjson::Document document = parsed(info->body);
    const rapidjson::Value& plugin = document["plugin"];
    EXPECT_STREQ(plugin["name"].GetString(), "Velmar_2324");
    EXPECT_STREQ(plugin["type"].GetString(), "Processor");
    EXPECT_STREQ(plugin["protocolFormat"].GetString(), "JSON");
    EXPECT_STREQ(plugin["description"].GetString(), "Velmar Grouper 2023-24");
    EXPECT_EQ(plugin["versionMajor"].GetInt(), 1);
    EXPECT_EQ(plugin["versionMinor"].GetInt(), 0);
    EXPECT_EQ(plugin["interfaceVersion"].GetInt(), 11);
    // The first prepared instance has number 1; the reload test sees it go to 2.
    EXPECT_EQ(document["data"]["instance"].GetInt(), 1);

    auto health = client->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "{\"status\":\"ready\",\"instance\":1}");
}

// The test does not wait for ready(), so the files have to be served whether or not the first
// instance is prepared.
TEST(HttpServiceTest, ThePageIsAFixedSetOfFilesBuiltIn) {
    RunningService running;
    auto client = running.client();
    // With an empty set the loop below would pass without checking anything.
    ASSERT_FALSE(serve::pageFiles().empty());
    for (const serve::PageFile& file : serve::pageFiles()) {
        SCOPED_TRACE(std::string(file.urlPath));
        auto result = client->Get(std::string(file.urlPath).c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), file.contentType);
        EXPECT_EQ(result->body, file.content);
        // The page may load nothing from elsewhere.
        EXPECT_NE(result->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
        // get_header_value returns just one value, so a header added twice, say by a general
        // default and by the page's route, would only show in the count.
        EXPECT_EQ(result->get_header_value_count("Cache-Control"), 1u);
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<script src=\"/page.js\""), std::string::npos);
    // The same route with a regular-expression character in the path's place.
    auto lookalike = client->Get("/pageXjs");
    ASSERT_TRUE(lookalike);
    // The HTTP library matches routes as regular expressions, where a plain dot stands for any
    // character. Unless the dot of /page.js is escaped in its route, this path would be answered
    // with the script.
    EXPECT_EQ(lookalike->status, 404);
}

// Sends a known mix of requests and then reads the counters. The service is started for this test
// alone, so the numbers are exact: a request added here changes several of the sums below.
TEST(HttpServiceTest, MetricsCountRequestsErrorsLatencyAndRecords) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    std::string request = allExamples().requests.front();
    for (int index = 0; index < 3; ++index) ASSERT_TRUE(client->Post("/v1/group", request, "application/json"));
    ASSERT_TRUE(client->Post("/v1/group", generatedLines(5, 7), "application/x-ndjson"));
    ASSERT_TRUE(client->Post("/v1/group", "nonsense", "application/json"));
    ASSERT_TRUE(client->Get("/nowhere"));
    auto result = client->Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& metrics = result->body;
    // Three single requests and one JSON Lines body give four answers with 200; the number of
    // lines in a body does not matter here.
    EXPECT_EQ(metricValue(metrics, "velmar_http_requests_total{endpoint=\"group\",code=\"200\"}"), 4);
    EXPECT_EQ(metricValue(metrics, "velmar_http_requests_total{endpoint=\"group\",code=\"400\"}"), 1);
    // Unknown paths share the label "other" and do not appear under their own name, so arbitrary
    // paths cannot add label values.
    EXPECT_EQ(metricValue(metrics, "velmar_http_requests_total{endpoint=\"other\",code=\"404\"}"), 1);
    EXPECT_EQ(metricValue(metrics, "velmar_http_errors_total{endpoint=\"group\"}"), 1);
    EXPECT_EQ(metricValue(metrics, "velmar_http_errors_total{endpoint=\"other\"}"), 1);
    // Three single records, seven lines from the JSON Lines body, and one for "nonsense": a body
    // refused with 400 still counts as a record.
    EXPECT_EQ(metricValue(metrics, "velmar_records_total{endpoint=\"group\"}"), 3 + 7 + 1);
    // Four successes and one 400: refused requests are timed as well. The +Inf bucket has to equal
    // this count.
    EXPECT_EQ(metricValue(metrics, "velmar_http_request_duration_seconds_count{endpoint=\"group\"}"), 5);
    EXPECT_EQ(metricValue(metrics, "velmar_http_request_duration_seconds_bucket{endpoint=\"group\",le=\"+Inf\"}"), 5);
    EXPECT_GT(metricValue(metrics, "velmar_http_request_duration_seconds_sum{endpoint=\"group\"}"), 0);
    EXPECT_EQ(metricValue(metrics, "velmar_grouping_requests_in_flight"), 0);
    EXPECT_EQ(metricValue(metrics, "velmar_ready"), 1);
    EXPECT_EQ(metricValue(metrics, "velmar_instance_generation"), 1);
    // Buckets are cumulative.
    double previous = 0;
    for (double bound : serve::ServiceMetrics::latencyBounds) {
        char label[64];
        // The label is looked up as text, so the bound must be formatted here just as the service
        // writes it into its metrics.
        std::snprintf(label, sizeof label, "%.9g", bound);
        double count = metricValue(
            metrics, std::string("velmar_http_request_duration_seconds_bucket{endpoint=\"group\",le=\"") + label + "\"}");
        EXPECT_GE(count, previous) << label;
        previous = count;
    }
}

// Fills the single place with a half-sent request, lets a second request run out of waiting time,
// then lets a third wait and get the place once the first is completed. The order matters: each
// step relies on the state the one before it left.
TEST(HttpServiceTest, ARequestBeyondTheBoundWaitsForAPlaceAndIsAnsweredBusyWhenNoneComesInTime) {
    serve::ServiceSettings settings = testSettings();
    settings.maxRequests = 1;
    settings.admissionWaitMilliseconds = 3000;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    ExampleLines examples = allExamples();
    const std::string& request = examples.requests.front();
    const std::string head = "POST /v1/group HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(request.size()) + "\r\n\r\n";
    // The first request sends its headers and half its body, and holds the
    // one place.
    RawConnection held(running.port());
    // Content-Length announces the whole body, so the service goes on waiting for the other half
    // and the place stays taken. This connection is silent for more than three seconds, so the
    // read timeout in testSettings has to be longer than that.
    held.send(head + request.substr(0, request.size() / 2));
    auto client = running.client();
    // Without this wait the next request could arrive first and take the place itself. The metrics
    // stay readable while the place is taken, which the polling here and further down depends on.
    ASSERT_TRUE(waitForGroupingInFlight(*client, 1)) << "the half-sent request was not taken";
    // One beyond the bound waits its time, then is answered busy.
    auto started = std::chrono::steady_clock::now();
    auto refused = client->Post("/v1/group", request, "application/json");
    ASSERT_TRUE(refused);
    // 100 ms below the configured 3000, as the two sides do not measure from exactly the same
    // moment.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    EXPECT_NE(refused->body.find("--max-requests"), std::string::npos);

    // Another waits, its body unread, and takes the place once it is free.
    RawConnection waiting(running.port());
    waiting.send(head + request);
    bool seenWaiting = false;
    // Polls for at most 2 seconds, less than the 3 seconds a request may wait, so the place can be
    // freed while this one is still waiting for it.
    for (auto deadline = std::chrono::steady_clock::now() + 2s;
         !seenWaiting && std::chrono::steady_clock::now() < deadline;) {
        auto metrics = client->Get("/metrics");
        seenWaiting = metrics && metricValue(metrics->body, "velmar_grouping_requests_waiting") == 1;
        if (!seenWaiting) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(seenWaiting);
    // Starts at the same half as the first send, so the two parts join into the complete request.
    // Its answer frees the place for the waiting one.
    held.send(request.substr(request.size() / 2));
    for (RawConnection* connection : {&held, &waiting}) {
        std::string answer = connection->receiveResponse(10s);
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_EQ(bodyOf(answer), examples.responses.front());
    }
    // The refused client's connection carries on.
    auto later = client->Post("/v1/group", request, "application/json");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200);
}

// Eight clients share three grouping threads. Each answer is compared with the one for that very
// request, so answers swapped between clients would show as mismatches.
TEST(HttpServiceTest, ConcurrentClientsEachGetTheirOwnResponses) {
    serve::ServiceSettings settings = testSettings();
    settings.groupingThreads = 3;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    std::vector<std::string> requests = splitLines(generatedLines(77, 240));
    // The command is given the same generated text, so responses[index] is the answer to
    // requests[index]; the size check below guards that pairing.
    VelmarResult expected = runVelmar({"group", "--quiet"}, generatedLines(77, 240));
    std::vector<std::string> responses = splitLines(expected.out);
    ASSERT_EQ(responses.size(), requests.size());
    constexpr int clients = 8;
    std::atomic<int> mismatches{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int number = 0; number < clients; ++number) {
        // number is captured by value because the loop changes it while the threads run. The rest
        // is captured by reference, which holds because the threads are joined before these
        // variables go out of scope.
        threads.emplace_back([&, number] {
            auto client = running.client();
            // Client n takes lines n, n + 8, n + 16 and so on. With 240 lines that is 30 for each
            // client, with no line sent twice or left out.
            for (std::size_t index = static_cast<std::size_t>(number); index < requests.size(); index += clients) {
                auto result = client->Post("/v1/group", requests[index], "application/json");
                // The generator's lines that are no request get 400 alone.
                bool request = responses[index] != "{}";
                // For a line that is no request the command prints {}, while a single request over
                // HTTP gets 400. The body is compared only for real requests, and a failed
                // exchange counts as a mismatch.
                bool right = result && result->status == (request ? 200 : 400) &&
                             (!request || result->body == responses[index]);
                if (!right) ++mismatches;
                ++answered;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
    // Shows that the clients worked through the whole list; zero mismatches alone would also hold
    // if nothing had been sent.
    EXPECT_EQ(answered, static_cast<int>(requests.size()));
}

TEST(HttpServiceTest, AStalledRequestIsClosedAfterTheReadTimeout) {
    serve::ServiceSettings settings = testSettings();
    settings.readTimeoutSeconds = 1;
    settings.keepAliveSeconds = 1;
    RunningService running(settings);
    RawConnection stalled(running.port());
    // Breaks off in the middle of a header name, so the service cannot finish reading the headers.
    stalled.send("POST /v1/group HTTP/1.1\r\nHost: test\r\nContent-Ty");
    auto started = std::chrono::steady_clock::now();
    stalled.receiveUntilClosed(10s);
    auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound, a little under the timeout of one second, shows that the connection was not
    // closed at once. The upper bound stays well under the 10 seconds the client would wait, so it
    // was the service that ended it.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
}

// Holds the first preparation back with a promise, so the state before readiness lasts as long as
// the test needs and does not depend on timing.
TEST(HttpServiceTest, UntilTheFirstInstanceIsPreparedGroupingAnswers503) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The preparer blocks until the promise is fulfilled and then hands both arguments on to the
    // usual one. A shared_future is captured because the callable has to be copyable, which a
    // plain future is not.
    serve::InstanceKeeper::Preparer slow = [released, demo = demoPreparer()](std::uint64_t generation, bool copy) {
        released.wait();
        return demo(generation, copy);
    };
    RunningService running(testSettings(), slow);
    auto client = running.client();
    auto health = client->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_EQ(health->body, "{\"status\":\"preparing\"}");
    for (const char* path : {"/v1/schema", "/v1/info"}) {
        auto result = client->Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 503) << path;
    }
    std::string request = allExamples().requests.front();
    auto early = client->Post("/v1/group", request, "application/json");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 503);
    EXPECT_NE(early->body.find("being prepared"), std::string::npos);
    // Has to come before ready(), since the first instance cannot be finished while the preparer
    // is still blocked.
    release.set_value();
    ASSERT_TRUE(running.ready());
    auto ready = client->Post("/v1/group", request, "application/json");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    EXPECT_EQ(ready->body, allExamples().responses.front());
}

// Here the endpoint is switched on; that it is off by default is covered by the "reload while
// disabled" case among the error cases.
TEST(HttpServiceTest, TheAdminReloadIsOffByDefaultAndTakesOnlyJsonWhenOn) {
    serve::ServiceSettings settings = testSettings();
    settings.adminEndpoint = true;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    // A cross-site form could send these without the browser asking first.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded"}) {
        auto refused = client->Post("/v1/admin/reload", "", type);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 415) << type;
    }
    auto reloaded = client->Post("/v1/admin/reload", "{}", "application/json");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->status, 200);
    rapidjson::Document outcome = parsed(reloaded->body);
    EXPECT_TRUE(outcome["reloaded"].GetBool());
    // The first instance was 1 and the two refused requests used up no number, so this reload
    // gives 2.
    EXPECT_EQ(outcome["instance"].GetInt(), 2);
    auto health = client->Get("/healthz");
    ASSERT_TRUE(health);
    // The new instance is already in service when the reload is answered, so this needs no waiting
    // or polling.
    EXPECT_EQ(health->body, "{\"status\":\"ready\",\"instance\":2}");
}

TEST(BodyKindTest, TheMediaTypeDecidesTheShapeOfTheBody) {
    using serve::BodyKind;
    struct Case {
        const char* contentType;
        std::optional<BodyKind> kind;
    };
    // Letter case, blanks around the type and parameters after the semicolon do not matter. The
    // type itself has to match as a whole: application/jsonx is refused although it begins like
    // JSON, and so is a multipart type that has application/json only inside a parameter.
    const std::vector<Case> cases = {
        {"application/json", BodyKind::json},
        {"Application/JSON; charset=utf-8", BodyKind::json},
        {" application/json ;charset=UTF-8", BodyKind::json},
        {"application/x-ndjson", BodyKind::jsonLines},
        {"application/x-ndjson; charset=utf-8", BodyKind::jsonLines},
        {"", std::nullopt},
        {"text/plain", std::nullopt},
        {"application/jsonx", std::nullopt},
        {"application/json-seq", std::nullopt},
        {"multipart/form-data; boundary=application/json", std::nullopt},
    };
    for (const Case& test : cases) EXPECT_EQ(serve::bodyKindOf(test.contentType), test.kind) << test.contentType;
}

}  // namespace
}  // namespace velmar::test
