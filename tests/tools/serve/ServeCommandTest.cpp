// `velmar serve` as a program: it listens on the address given, reloads on
// SIGHUP, stops on SIGTERM after answering the request in flight, and exits
// with the documented codes when it cannot start.

#include "ServiceFixture.h"

#include "VelmarProcess.h"

#include "host/HostErrors.h"
#include "serve/ListenAddress.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <charconv>
#include <cstring>
#include <sstream>
#include <string>

namespace velmar::test {
namespace {

using namespace std::chrono_literals;

// A `velmar serve` started for a test, its standard error read line by line;
// killed if it still runs at the end.
class ServeProcess {
public:
    // `addressSpace`, when not 0, limits the program's virtual memory to that
    // many bytes (as `ulimit -v` does).
    explicit ServeProcess(const std::vector<std::string>& arguments, rlim_t addressSpace = 0) {
        // Read end first, write end second: the program writes its standard error into the pipe
        // and the test reads it.
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        std::string program = velmarPath().string();
        std::vector<std::string> copies = {program, "serve"};
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        // execv wants pointers to writable characters and a null pointer at the end. The pointers
        // refer to the strings in `copies`, which must not change from here on.
        std::vector<char*> argv;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        child = fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            if (addressSpace != 0) {
                // Set in the child, so that the limit binds the program under test and not the
                // test itself. It stays in force across execv.
                rlimit limit{addressSpace, addressSpace};
                setrlimit(RLIMIT_AS, &limit);
            }
            // Standard error now leads into the pipe. Both original descriptors are closed, so the
            // program keeps no second handle on it.
            dup2(pipeEnds[1], STDERR_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            execv(program.c_str(), argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and the buffered output
            // that the child inherited from the test, and 127 is the shell's code for a command
            // that could not be found.
            _exit(127);
        }
        // While the parent held a write end of its own, reading would not come to an end after the
        // program has exited.
        close(pipeEnds[1]);
        errorOutput = pipeEnds[0];
    }
    // A copy would kill the same child and close the same descriptor a second time.
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    ~ServeProcess() {
        // `exitCode` is negative until wait() has collected the child. After that the process
        // number may belong to another process and must not be signalled. The waitpid here
        // collects the killed child, so no zombie is left.
        if (child > 0 && exitCode < 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(errorOutput);
    }

    // Reads standard error until it holds `fragment`; false at the end of
    // the output or after `limit`. Everything read is kept and searched from
    // the start, as one read may bring several lines: a line that came in
    // with an earlier wait's read is found by a later wait.
    bool waitForLog(const std::string& fragment, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (text.find(fragment) != std::string::npos) return true;
            // Worked out anew on each pass, so the limit holds for the whole wait and not for each
            // single read.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wait{errorOutput, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
            char block[4096];
            ssize_t got = read(errorOutput, block, sizeof block);
            // Zero is the end of the output. What came before it has been searched at the top of
            // the loop, so the fragment is known to be missing.
            if (got <= 0) return false;
            text.append(block, static_cast<std::size_t>(got));
        }
    }

    // Reads what is left of standard error once the program has ended.
    void readToTheEnd() {
        // Reads until the pipe has no writer left, so it would block on a program that still runs.
        // wait() calls it once the child has been collected.
        char block[4096];
        ssize_t got = 0;
        while ((got = read(errorOutput, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(got));
    }

    // Gives the port from the log line, or -1 if the line does not come or holds no number there.
    // The tests listen on port 0, so this is how they learn which port the system chose.
    int port() {
        if (!waitForLog("listening on http://")) return -1;
        // "listening on http://HOST:PORT/ (...": the digits before the first
        // "/" after the scheme.
        std::size_t start = text.find("listening on http://") + std::strlen("listening on http://");
        std::size_t slash = text.find('/', start);
        std::size_t colon = text.rfind(':', slash);
        if (slash == std::string::npos || colon == std::string::npos || colon < start) return -1;
        int port = -1;
        auto [end, error] = std::from_chars(text.data() + colon + 1, text.data() + slash, port);
        // The number must reach right up to the slash, so "80a/" gives -1 and not 80.
        return error == std::errc() && end == text.data() + slash ? port : -1;
    }

    // Inside the class this name hides the C function signal(). kill() delivers the number to the
    // child alone.
    void signal(int number) const { kill(child, number); }

    // The exit code, or -1 if the program still runs after `limit`.
    int wait(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG returns 0 at once while the child runs, which is what lets the loop keep to
            // its limit.
            if (waitpid(child, &status, WNOHANG) == child) {
                // Death by a signal becomes 128 plus its number, as shells report it: SIGKILL, 9,
                // gives 137. A crash thus cannot pass for a normal exit with 0.
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // Has to come before the return, so that log() holds the last lines when the
                // caller looks at them.
                readToTheEnd();
                return exitCode;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    const std::string& log() const { return text; }

private:
    pid_t child = -1;
    // The read end of the pipe, owned by this object and closed in the destructor.
    int errorOutput = -1;
    // Negative as long as wait() has not collected the child; the destructor decides by it whether
    // to kill.
    int exitCode = -1;
    // Standard error as read so far. It is only appended to, and it grows only while one of the
    // waiting methods reads.
    std::string text;
};

TEST(ServeCommandTest, ReloadsOnSighupAndStopsOnSigtermAfterTheRequestInFlight) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    ServeProcess serve({"--listen", "127.0.0.1:0", "--threads", "2", "--keep-alive-timeout", "1"});
    int port = serve.port();
    ASSERT_GT(port, 0) << serve.log();
    // The listening line alone does not tell that an instance is there, so the test waits for the
    // preparation before it posts.
    ASSERT_TRUE(serve.waitForLog("instance 1 (Velmar_2324 1.0) prepared")) << serve.log();
    httplib::Client client("127.0.0.1", port);
    ExampleLines examples = allExamples();
    auto before = client.Post("/v1/group", examples.requests.front(), "application/json");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->body, examples.responses.front());

    serve.signal(SIGHUP);
    ASSERT_TRUE(serve.waitForLog("instance 2 (Velmar_2324 1.0) prepared")) << serve.log();
    auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "{\"status\":\"ready\",\"instance\":2}");

    // A request whose body is half sent when the stop is asked for.
    const std::string& request = examples.requests.back();
    RawConnection inFlight(port);
    // The header announces the full length but only 10 bytes of the body follow, so the service
    // has to wait for the rest and the request stays in flight.
    inFlight.send("POST /v1/group HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(request.size()) + "\r\n\r\n" + request.substr(0, 10));
    // Stop only once the service has taken that request: one still in the
    // listening queue would be refused with the other new connections.
    ASSERT_TRUE(waitForGroupingInFlight(client, 1)) << "the half-sent request was not taken\n" << serve.log();
    serve.signal(SIGTERM);
    ASSERT_TRUE(serve.waitForLog("SIGTERM: stopping")) << serve.log();
    bool refused = false;
    // The listening socket may close a little after the log line, so the test goes on trying to
    // connect until it is refused.
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !refused && std::chrono::steady_clock::now() < deadline;) {
        refused = !acceptsConnections(port);
        if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused) << "new connections are still taken after SIGTERM";
    // The rest is sent only after new connections have been refused, which shows that the stop was
    // under way while this request was still open.
    inFlight.send(request.substr(10));
    std::string answer = inFlight.receiveResponse(10s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), examples.responses.back());
    // wait() also reads the remaining output, so "stopped" can be looked for only after it.
    EXPECT_EQ(serve.wait(), 0) << serve.log();
    EXPECT_NE(serve.log().find("stopped"), std::string::npos);
}

TEST(ServeCommandTest, StartUpFailuresExitWithTheirCodes) {
    TemporaryDirectory empty;
    // An empty directory lets the program start but gives it nothing to prepare from. That exits
    // with 1, and the message must name the directory.
    ServeProcess unprepared({"--listen", "127.0.0.1:0", "--data", empty.path().string()});
    EXPECT_EQ(unprepared.wait(), 1) << unprepared.log();
    EXPECT_NE(unprepared.log().find("preparation failed"), std::string::npos) << unprepared.log();
    EXPECT_NE(unprepared.log().find(empty.path().string()), std::string::npos) << unprepared.log();

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        // A fragment that standard error must contain, not the whole message.
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--listen", "127.0.0.1:99999"}, 2, "port from 0 to 65535"},
        {{"--listen", "::1:80"}, 2, "in brackets"},
        {{"--max-body", "12X"}, 2, "--max-body"},
        {{"--threads", "0"}, 2, "--threads"},
        {{"--unknown"}, 2, "unknown option"},
        {{"--listen", "192.0.2.1:0"}, 3, "cannot listen on 192.0.2.1:0"},
        {{"--plugin", "/nonexistent/Velmar_2324.so"}, 3, "cannot load the plug-in"},
    };
    for (const Case& test : cases) {
        VelmarResult result = runVelmar([&] {
            std::vector<std::string> arguments = {"serve"};
            arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
            return arguments;
        }());
        EXPECT_EQ(result.exitCode, test.exitCode) << test.arguments.front() << ": " << result.err;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
    }
}

// Whatever the number of threads, the HTTP library's own words reach the
// service's log: standard error holds log lines only.
TEST(ServeCommandTest, StandardErrorHoldsOnlyTheServicesLogLines) {
    for (const char* threads : {"1", "3"}) {
        ServeProcess serve({"--listen", "127.0.0.1:0", "--threads", threads});
        ASSERT_GT(serve.port(), 0) << serve.log();
        ASSERT_TRUE(serve.waitForLog("prepared")) << serve.log();
        serve.signal(SIGTERM);
        // After wait() the log is complete up to the last line written during the stop, so those
        // lines are checked too.
        ASSERT_EQ(serve.wait(), 0) << serve.log();
        std::istringstream lines(serve.log());
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 looks at the start of the line only, so this tests for a
            // prefix.
            EXPECT_EQ(line.rfind("velmar serve: ", 0), 0u) << "--threads " << threads << ": " << line;
        }
    }
}

TEST(ServeCommandTest, APortInUseIsRefusedAndTheServiceOnItKeepsItsConnections) {
    ServeProcess first({"--listen", "127.0.0.1:0", "--threads", "1"});
    int port = first.port();
    ASSERT_GT(port, 0) << first.log();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // runVelmar returns the exit code, so the second program has ended by the time the first is
    // questioned below.
    VelmarResult second = runVelmar({"serve", "--listen", address, "--threads", "1"});
    EXPECT_EQ(second.exitCode, 3) << second.err;
    EXPECT_NE(second.err.find("cannot listen on " + address + ": address in use"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("listening"), std::string::npos) << second.err;
    // Every connection still reaches the first service.
    ASSERT_TRUE(first.waitForLog("instance 1 (Velmar_2324 1.0) prepared")) << first.log();
    // A new client on each pass opens a new connection, so it is the listening socket that is
    // tried 20 times and not one connection kept open.
    for (int index = 0; index < 20; ++index) {
        httplib::Client client("127.0.0.1", port);
        auto health = client.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->body, "{\"status\":\"ready\",\"instance\":1}");
    }
}

TEST(ServeCommandTest, AStartThatCannotHaveItsThreadsFailsWithExit3AndNeverSaysListening) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than the limit leaves";
#endif
    // 1,024 grouping threads need far more address space (their stacks) than
    // the limit leaves.
    ServeProcess limited({"--listen", "127.0.0.1:0", "--threads", "1024"}, rlim_t{600} << 20);
    EXPECT_EQ(limited.wait(), 3) << limited.log();
    EXPECT_NE(limited.log().find("cannot start the service on 127.0.0.1:0: cannot start grouping thread"),
              std::string::npos)
        << limited.log();
    // The other tests take the listening line as the sign that the service has started, so a start
    // that fails must not have written it.
    EXPECT_EQ(limited.log().find("listening"), std::string::npos) << limited.log();
}

TEST(ServeCommandTest, SigtermAnswersEveryRequestReadWithConnectionClose) {
    ServeProcess serve({"--listen", "127.0.0.1:0", "--threads", "2"});
    int port = serve.port();
    ASSERT_GT(port, 0) << serve.log();
    ASSERT_TRUE(serve.waitForLog("instance 1 (Velmar_2324 1.0) prepared")) << serve.log();
    ExampleLines examples = allExamples();
    // Busy keep-alive clients, each sending its next request as soon as the
    // last is answered, until an answer says the connection closes.
    constexpr int clients = 16;
    // A client thread ends by adding one to either `unanswered` or `closing`. With 16 clients, a
    // clean stop therefore leaves 0 in the first and 16 in the second.
    std::atomic<int> answered{0}, wrong{0}, unanswered{0}, closing{0};
    std::vector<std::thread> threads;
    for (int number = 0; number < clients; ++number) {
        threads.emplace_back([&, number] {
            RawConnection connection(port);
            // Client 3 takes 3, 19, 35 and so on, so the clients send different examples at the
            // same time and a mixed-up answer shows as a wrong body.
            for (std::size_t index = static_cast<std::size_t>(number);; index += clients) {
                const std::size_t example = index % examples.requests.size();
                try {
                    connection.send("POST /v1/group HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(examples.requests[example].size()) + "\r\n\r\n" +
                                examples.requests[example]);
                } catch (const std::runtime_error&) {  // closed after an answer that kept it open
                    ++unanswered;
                    return;
                }
                std::string answer = connection.receiveResponse(20s);
                // Nothing at all came, through a close or the time limit. A partial answer is not
                // empty; it goes on to the comparison below and counts as wrong there.
                if (answer.empty()) {
                    ++unanswered;
                    return;
                }
                ++answered;
                if (statusOf(answer) != 200 || bodyOf(answer) != examples.responses[example]) ++wrong;
                if (answer.find("\r\nConnection: close\r\n") != std::string::npos) {
                    ++closing;
                    return;
                }
            }
        });
    }
    // Lets the load run until 2,000 answers have come, so that the signal meets busy connections;
    // a slow machine goes on after 60 s with fewer.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         answered < 2000 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    serve.signal(SIGTERM);
    // The clients are given no stop flag: they leave when the service closes their connection, or
    // says that it will.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(serve.wait(), 0) << serve.log();
    EXPECT_EQ(unanswered, 0) << "requests sent on an open connection were closed without an answer";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(closing, clients);
}

TEST(ServeCommandTest, TheAddressIsTakenAsGivenAndTheLoopbackIsTheDefault) {
    struct Case {
        const char* text;
        const char* host;
        int port;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"8081", "127.0.0.1", 8081, true},
        {"localhost:0", "localhost", 0, true},
        {"[::1]:9000", "::1", 9000, true},
        {"0.0.0.0:80", "0.0.0.0", 80, false},
        {"[::]:80", "::", 80, false},
        {"10.1.2.3:443", "10.1.2.3", 443, false},
    };
    for (const Case& test : cases) {
        serve::ListenAddress address = serve::parseListenAddress(test.text);
        EXPECT_EQ(address.host, test.host) << test.text;
        EXPECT_EQ(address.port, test.port) << test.text;
        EXPECT_EQ(address.isLoopback(), test.loopback) << test.text;
    }
    // With no address given, the service must not be reachable from other machines.
    EXPECT_TRUE(serve::ServiceSettings().listen.isLoopback());
    // Each text lacks or spoils one part: the host, the port, a bracket, the colon after it, or
    // the range, which 65536 exceeds by one.
    for (const char* wrong : {"", ":80", "host:", "host:port", "[::1]80", "[::1", "1.2.3.4:65536"}) {
        EXPECT_THROW(serve::parseListenAddress(wrong), host::UsageError) << wrong;
    }
}

}  // namespace
}  // namespace velmar::test
