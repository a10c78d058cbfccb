// The service against what a network brings, each through a real socket:
// idle and trickling connections that must neither starve a fresh client nor
// stay open past their deadlines, pipelined requests, bodies whose length is
// missing or unclear, and explanations beyond their limit.

#include "ServiceFixture.h"

#include "serve/GroupingBody.h"
#include "VelmarProcess.h"

#include "host/trace/Explainer.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <thread>

namespace velmar::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string groupRequest(const std::string& body, const std::string& extraHeaders = "") {
    return "POST /v1/group HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

constexpr const char* healthRequest = "GET /healthz HTTP/1.1\r\nHost: test\r\n\r\n";

// A fresh client's health probe, answered; how long it took.
Clock::duration probe(int port) {
    auto started = Clock::now();
    RawConnection fresh(port);
    fresh.send(healthRequest);
    std::string answer = fresh.receiveResponse(10s);
    EXPECT_EQ(statusOf(answer), 200) << answer;
    return Clock::now() - started;
}

TEST(ConnectionLimitsTest, IdleAndTricklingClientsNeitherStarveAFreshClientNorOutstayTheirDeadlines) {
    serve::ServiceSettings settings = testSettings();
    settings.maxConnections = 1000;
    settings.keepAliveSeconds = 1;
    settings.headerTimeoutSeconds = 2;
    settings.bodyTimeoutSeconds = 2;
    settings.readTimeoutSeconds = 30;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    const std::string request = allExamples().requests.front();

    // Connections that send nothing, a head a byte at a time, or a whole
    // head and then the body a byte at a time: each byte comes well within
    // the wait between two reads, so only the deadlines close them.
    std::vector<std::unique_ptr<RawConnection>> idle, heads, bodies;
    for (int index = 0; index < 300; ++index) idle.push_back(std::make_unique<RawConnection>(running.port()));
    const std::string head = "GET /healthz HTTP/1.1\r\nHost: test\r\nX-Padding: " + std::string(100, 'a');
    const std::string body = groupRequest(request);
    const std::size_t bodyStart = body.find("\r\n\r\n") + 4;
    for (int index = 0; index < 100; ++index) heads.push_back(std::make_unique<RawConnection>(running.port()));
    for (int index = 0; index < 20; ++index) {
        bodies.push_back(std::make_unique<RawConnection>(running.port()));
        bodies.back()->send(body.substr(0, bodyStart));
    }
    const auto opened = Clock::now();
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        for (std::size_t at = 0; trickling && at < head.size(); ++at) {
            for (auto& connection : heads) {
                try {
                    connection->send(head.substr(at, 1));
                } catch (const std::runtime_error&) {  // closed by the service
                }
            }
            for (auto& connection : bodies) {
                try {
                    connection->send(body.substr(bodyStart + at, 1));
                } catch (const std::runtime_error&) {
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    });

    std::this_thread::sleep_for(500ms);
    EXPECT_LT(probe(running.port()), 1s);
    auto grouped = running.client()->Post("/v1/group", request, "application/json");
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->body, allExamples().responses.front());

    // Idle connections go after the keep-alive time, trickling ones at their
    // deadline, long before their bytes would have run out.
    for (auto& connection : idle) EXPECT_TRUE(connection->waitUntilClosed(8s)) << "an idle connection stayed open";
    for (auto* group : {&heads, &bodies}) {
        for (auto& connection : *group) EXPECT_TRUE(connection->waitUntilClosed(8s)) << "a trickler stayed open";
    }
    EXPECT_GE(Clock::now() - opened, 2s);
    trickling = false;
    trickler.join();
    EXPECT_LT(probe(running.port()), 1s);
}

TEST(ConnectionLimitsTest, PipelinedRequestsAreAnsweredInOrder) {
    RunningService running;
    ASSERT_TRUE(running.ready());
    ExampleLines examples = allExamples();
    RawConnection connection(running.port());
    // Two GETs and five POSTs written at once.
    std::string burst = std::string(healthRequest) + "GET /v1/info HTTP/1.1\r\nHost: test\r\n\r\n";
    for (std::size_t index = 0; index < 5; ++index) burst += groupRequest(examples.requests[index * 7]);
    connection.send(burst);
    std::vector<std::string> answers = connection.receiveResponses(7, 20s);
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(bodyOf(answers[0]), "{\"status\":\"ready\",\"instance\":1}");
    EXPECT_NE(bodyOf(answers[1]).find("\"plugin\":{\"name\":\"Velmar_2324\""), std::string::npos) << answers[1];
    for (std::size_t index = 0; index < 5; ++index) {
        EXPECT_EQ(statusOf(answers[2 + index]), 200);
        EXPECT_EQ(bodyOf(answers[2 + index]), examples.responses[index * 7]) << index;
    }
    // The connection carries on.
    connection.send(healthRequest);
    EXPECT_EQ(statusOf(connection.receiveResponse(10s)), 200);
}

TEST(ConnectionLimitsTest, BodiesWithoutOrWithUnclearLengthAreAnsweredAtOnce) {
    serve::ServiceSettings settings = testSettings();
    settings.maxBodyBytes = 8192;
    // Far above the time an answer may take here: waiting for it would show.
    settings.readTimeoutSeconds = 60;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    const std::string request = allExamples().requests.front();
    const std::string post = "POST /v1/group HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\n";
    char chunkSize[16];
    std::snprintf(chunkSize, sizeof chunkSize, "%zx", request.size());
    struct Case {
        const char* what;
        std::string bytes;
        int status;  // 0: no answer, the connection closed
        bool staysOpen;
    };
    const std::vector<Case> cases = {
        {"neither length nor coding: an empty body", post + "\r\n", 400, true},
        {"a coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n" + request, 501, false},
        {"chunked with a trailer", post + "Transfer-Encoding: chunked\r\n\r\n" + chunkSize + "\r\n" + request +
                                       "\r\n0\r\nX-Checksum: 1\r\n\r\n", 200, true},
        {"a negative length", post + "Content-Length: -1\r\n\r\n", 400, false},
        {"two lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400, false},
        {"a length beside chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
         false},
        {"a length beyond the limit, asking to continue",
         post + "Content-Length: 100000\r\nExpect: 100-continue\r\n\r\n", 413, false},
        {"HTTP/2.0", "GET /healthz HTTP/2.0\r\nHost: test\r\n\r\n", 505, false},
        {"a head of 100 KB", "GET /healthz HTTP/1.1\r\nHost: test\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n",
         431, false},
        {"a request line that is no HTTP", "HELLO\r\n\r\n", 0, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        RawConnection connection(running.port());
        auto started = Clock::now();
        connection.send(test.bytes);
        std::string answer = connection.receiveResponse(20s);
        EXPECT_LT(Clock::now() - started, 5s);
        EXPECT_EQ(statusOf(answer), test.status) << answer;
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
        if (test.status == 200) {
            EXPECT_EQ(bodyOf(answer), allExamples().responses.front());
        }
        if (test.staysOpen) {
            connection.send(healthRequest);
            EXPECT_EQ(statusOf(connection.receiveResponse(10s)), 200);
        } else {
            EXPECT_TRUE(connection.waitUntilClosed(5s));
        }
    }
}

// The first example's spell with `episodes` copies of its first episode,
// numbered from 1.
std::string spellOf(std::size_t episodes) {
    rapidjson::Document request;
    request.Parse(allExamples().requests.front().c_str());
    rapidjson::Value& list = request["Spell"]["Episodes"];
    rapidjson::Value first(list[0], request.GetAllocator());
    list.Clear();
    for (std::size_t index = 1; index <= episodes; ++index) {
        rapidjson::Value episode(first, request.GetAllocator());
        episode["Id"].SetString(std::to_string(index).c_str(), request.GetAllocator());
        list.PushBack(episode, request.GetAllocator());
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    request.Accept(writer);
    return text.GetString();
}

TEST(ConnectionLimitsTest, AnExplanationOverItsLimitIsRefusedNamingTheLimit) {
    // The limit holds to the byte: an answer of exactly the limit goes out.
    host::Explainer explainer(demoDataDirectory());
    const std::string request = allExamples().requests.front();
    serve::HttpAnswer whole = serve::explainBody(explainer, request, SIZE_MAX);
    ASSERT_EQ(whole.status, 200) << whole.body;
    EXPECT_EQ(serve::explainBody(explainer, request, whole.body.size()).body, whole.body);
    serve::HttpAnswer over = serve::explainBody(explainer, request, whole.body.size() - 1);
    EXPECT_EQ(over.status, 413);

    serve::ServiceSettings settings = testSettings();
    settings.maxResponseBytes = 64 * 1024;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    auto small = client->Post("/v1/explain", request, "application/json");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    auto large = client->Post("/v1/explain", spellOf(400), "application/json");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    EXPECT_EQ(large->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(large->body.find("65536 bytes (--max-response-size)"), std::string::npos) << large->body;
    // Grouping the same spell is not bounded by it.
    auto grouped = client->Post("/v1/group", spellOf(400), "application/json");
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->status, 200);
}

}  // namespace
}  // namespace velmar::test
