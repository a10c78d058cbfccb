// Preparing instances beside the serving one: reloads under load fail no
// request, a failed reload leaves the serving instance, at most two
// instances exist, and reloads asked for meanwhile are served by one more.

#include "ServiceFixture.h"

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace velmar::test {
namespace {

using namespace std::chrono_literals;

// Waits until `condition` holds, for at most 20 s: the check that follows
// tells whether it came.
void waitFor(const std::function<bool()>& condition) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait. The
    // condition is tested before the clock, so one that already holds returns without a sleep.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

// Four client threads check their own answers while the main thread runs three reloads. The
// threads only count into atomics, and the verdict is given after they have been joined.
TEST(InstanceKeeperTest, ReloadsUnderLoadFailNoRequest) {
    serve::ServiceSettings settings = testSettings();
    settings.groupingThreads = 2;
    RunningService running(settings);
    ASSERT_TRUE(running.ready());
    RequestGenerator generator(42);
    std::string lines;
    for (int index = 0; index < 60; ++index) lines += generator.next() + "\n";
    // The command-line program's output for the same 60 lines is the expected answer, so line i of
    // it belongs to request i.
    VelmarResult expected = runVelmar({"group", "--quiet"}, lines);
    ASSERT_EQ(expected.exitCode, 0);
    std::vector<std::string> requests = splitLines(lines);
    std::vector<std::string> responses = splitLines(expected.out);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int number = 0; number < 4; ++number) {
        clients.emplace_back([&, number] {
            auto client = running.client();
            // Each client starts at its own number and steps by one, so client 3 sends 3, 4 and so
            // on to 59, then 0. `number` is captured by value because the outer loop changes it
            // while the threads run. What is captured by reference outlives them through the join
            // below.
            for (std::size_t index = static_cast<std::size_t>(number); !stop; index = (index + 1) % requests.size()) {
                // Every fourth request is the whole set as JSON Lines.
                bool whole = index % 4 == 0;
                auto result = whole ? client->Post("/v1/group", lines, "application/x-ndjson")
                                    : client->Post("/v1/group", requests[index], "application/json");
                // `result` is tested first because a failed exchange has no response to look into.
                // A request for the whole set must bring the complete output, a single one just
                // its own line.
                bool right = result && result->status == 200 && result->body == (whole ? expected.out : responses[index]);
                if (!right) ++failed;
                ++answered;
            }
        });
    }
    std::vector<int> answeredAtReload;
    // The first preparation is generation 1, so three reloads in a row must give 2, 3 and 4.
    for (std::uint64_t generation = 2; generation <= 4; ++generation) {
        int before = answered;
        // Makes sure that requests are flowing when the reload starts: with 35 answered before,
        // the wait ends at 56.
        waitFor([&] { return answered > before + 20; });
        serve::PreparationOutcome outcome = running.keeper().reloadAndWait();
        // These are EXPECT checks on purpose of the threads: an ASSERT would return from the test,
        // and destroying threads that are still joinable ends the whole program.
        EXPECT_TRUE(outcome.succeeded) << outcome.message;
        EXPECT_EQ(outcome.generation, generation);
        answeredAtReload.push_back(answered);
    }
    // The same wait once more, so that the instance of the last reload has answered requests too
    // before the clients stop.
    int last = answered;
    waitFor([&] { return answered > last + 20; });
    stop = true;
    // The counters are final only after the join, so the checks on them come below it.
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(answered, answeredAtReload.back());
    EXPECT_EQ(running.keeper().current()->generation(), 4u);
    EXPECT_EQ(running.keeper().reloadFigures().succeeded, 3u);
}

TEST(InstanceKeeperTest, AFailedReloadLeavesTheServingInstanceAnswering) {
    // The test takes a file away, so it works on a copy and leaves the demo data that other tests
    // read as it is.
    TemporaryDirectory data;
    for (const auto& file : std::filesystem::directory_iterator(demoDataDirectory())) {
        if (file.path().extension() == ".enc") std::filesystem::copy_file(file.path(), data.path() / file.path().filename());
    }
    RunningService running(testSettings(), preparerFor(data.withSeparator()));
    ASSERT_TRUE(running.ready());
    std::filesystem::path rules = data.path() / "RuleDefs.csv.enc";
    // Moved aside rather than deleted, so that the same file can be put back for the second half
    // of the test.
    std::filesystem::rename(rules, data.path() / "aside");

    serve::PreparationOutcome failed = running.keeper().reloadAndWait();
    EXPECT_FALSE(failed.succeeded);
    EXPECT_NE(failed.message.find("RuleDefs.csv.enc"), std::string::npos) << failed.message;
    // A failed reload reports the generation that still serves, here 1, not the one it tried to
    // make.
    EXPECT_EQ(failed.generation, 1u);
    auto client = running.client();
    ExampleLines examples = allExamples();
    auto result = client->Post("/v1/group", examples.requests.front(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, examples.responses.front());
    auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metricValue(metrics->body, "velmar_reloads_total{result=\"failed\"}"), 1);
    EXPECT_EQ(metricValue(metrics->body, "velmar_instance_generation"), 1);
    bool logged = false;
    // log() hands out a copy, so lines added meanwhile do not disturb the loop.
    for (const std::string& line : running.log()) logged = logged || line.find("reload failed") != std::string::npos;
    EXPECT_TRUE(logged);

    std::filesystem::rename(data.path() / "aside", rules);
    serve::PreparationOutcome mended = running.keeper().reloadAndWait();
    EXPECT_TRUE(mended.succeeded) << mended.message;
    // The failed attempt uses up no number: the next success is generation 2, not 3.
    EXPECT_EQ(mended.generation, 2u);
}

TEST(InstanceKeeperTest, AReloadServesTheReleaseNowInTheDirectoryAndNamesItsChecksum) {
    std::filesystem::path successor = std::filesystem::path(binaryDir) / "data" / "demo-2425";
    TemporaryDirectory data;
    for (const auto& file : std::filesystem::directory_iterator(demoDataDirectory())) {
        if (file.path().extension() == ".enc") std::filesystem::copy_file(file.path(), data.path() / file.path().filename());
    }
    RunningService running(testSettings(), preparerFor(data.withSeparator()));
    ASSERT_TRUE(running.ready());
    auto client = running.client();
    // The first EM example groups differently in the two releases.
    std::string request = splitLines(readFile(std::filesystem::path(sourceDir) / "examples" / "em.requests.jsonl")).front();
    VelmarResult oldAnswer = runVelmar({"group", "--quiet", "--data", demoDataDirectory()}, request + "\n");
    VelmarResult newAnswer = runVelmar({"group", "--quiet", "--data", successor.string()}, request + "\n");
    // Guards the test itself: if both releases gave the same answer, the checks below could not
    // tell which of them is serving.
    ASSERT_NE(oldAnswer.out, newAnswer.out);
    // Asks the service anew at each call. A failed request is parsed as an empty object and gives
    // an empty string, which then fails the comparison instead of reading a response that is not
    // there.
    auto checksum = [&] {
        auto info = client->Get("/v1/info");
        rapidjson::Document document;
        document.Parse(info ? info->body.c_str() : "{}");
        return document.HasMember("data") ? std::string(document["data"]["sha256"].GetString()) : std::string();
    };
    auto answer = [&] {
        auto result = client->Post("/v1/group", request, "application/json");
        // The program ends its output with a newline that the response body lacks, so one is added
        // before the two are compared.
        return result ? result->body + "\n" : std::string();
    };
    std::string before = checksum();
    EXPECT_EQ(before, host::ReleaseDigest::of(demoDataDirectory()).release);
    EXPECT_EQ(answer(), oldAnswer.out);

    for (const auto& file : std::filesystem::directory_iterator(successor)) {
        if (file.path().extension() == ".enc") {
            // The names exist from the first copy, and without this option copy_file would report
            // an error for them.
            std::filesystem::copy_file(file.path(), data.path() / file.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    // Until the reload the service answers from the release it prepared.
    EXPECT_EQ(answer(), oldAnswer.out);
    EXPECT_EQ(checksum(), before);
    ASSERT_TRUE(running.keeper().reloadAndWait().succeeded);
    EXPECT_EQ(answer(), newAnswer.out);
    EXPECT_EQ(checksum(), host::ReleaseDigest::of(successor.string() + "/").release);
    EXPECT_NE(checksum(), before);
}

// Counts the instances made, and lets a test hold up their preparation.
struct CountingPreparer {
    // Atomic, like `holdUp`, because the test reads and sets them while a preparation may be
    // running on another thread.
    std::atomic<int> calls{0};
    std::atomic<bool> holdUp{false};
    serve::InstanceKeeper::Preparer demo = demoPreparer();

    // The function returned keeps a pointer to this object, so the object must outlive the keeper.
    // The tests declare it before the keeper, and it is therefore destroyed after it.
    serve::InstanceKeeper::Preparer preparer() {
        return [this](std::uint64_t generation, bool privateCopy) {
            // Counted before the hold-up, so a test can tell from the count that a preparation has
            // begun and is being held.
            ++calls;
            while (holdUp) std::this_thread::sleep_for(2ms);
            return demo(generation, privateCopy);
        };
    }
};

TEST(InstanceKeeperTest, TheNextReloadWaitsUntilTheOldInstanceIsUnloaded) {
    CountingPreparer counting;
    serve::InstanceKeeper keeper(counting.preparer(), [](const std::string&) {});
    ASSERT_TRUE(keeper.firstPreparation().succeeded);
    // Stands for a request in flight: as long as this pointer exists, instance 1 cannot be
    // destroyed.
    std::shared_ptr<const serve::PluginInstance> held = keeper.current();
    ASSERT_TRUE(keeper.reloadAndWait().succeeded);
    EXPECT_EQ(keeper.current()->generation(), 2u);
    // A request still holds instance 1: it goes on answering through it.
    host::ResponseBuffer buffer(256);
    ExampleLines examples = allExamples();
    EXPECT_EQ(held->group(examples.requests.front().c_str(), buffer), examples.responses.front());

    keeper.requestReload();
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a third
    // preparation time to show itself, and the count of 2 stands for instances 1 and 2.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(counting.calls, 2) << "a third instance was prepared while two existed";
    // The weak pointer watches instance 1 without keeping it alive. Once `held` is dropped, the
    // waiting reload can go ahead and make instance 3.
    std::weak_ptr<const serve::PluginInstance> first = held;
    held.reset();
    waitFor([&] { return keeper.current()->generation() == 3; });
    EXPECT_EQ(keeper.current()->generation(), 3u);
    EXPECT_TRUE(first.expired());
}

TEST(InstanceKeeperTest, ReloadsAskedForDuringOneAreServedByOneMore) {
    CountingPreparer counting;
    serve::InstanceKeeper keeper(counting.preparer(), [](const std::string&) {});
    ASSERT_TRUE(keeper.firstPreparation().succeeded);
    counting.holdUp = true;
    keeper.requestReload();
    // A count of 2 means that the first reload is inside its preparation. Without this wait the
    // five requests below might be merged with it, and generation 3 would not come.
    waitFor([&] { return counting.calls == 2; });
    for (int index = 0; index < 5; ++index) keeper.requestReload();
    counting.holdUp = false;
    waitFor([&] { return keeper.current()->generation() == 3; });
    // Gives a surplus reload time to appear. The sum is one first preparation, one held reload and
    // one for the five requests: 3 calls, of which 2 are reloads.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(keeper.current()->generation(), 3u);
    EXPECT_EQ(counting.calls, 3);
    EXPECT_EQ(keeper.reloadFigures().succeeded, 2u);
}

}  // namespace
}  // namespace velmar::test
