/*
 * Groups request lines in chunks and gives the chunks back in submission order. A caller fills a
 * chunk, submits it, collects it once its responses are in, and recycles it for reuse. With one
 * job the grouping happens inside submit on the caller's thread; with more, a background thread
 * runs an ordered pipeline that takes chunks from waiting and puts finished ones in done. One
 * mutex guards the queues, the pending count, the stop flags and the stored failure, and an error
 * from the pipeline reaches the caller through collect.
 */
#include "LineGrouping.h"

#include "host/input/lines/RequestShape.h"
#include "host/runs/OrderedPipeline.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <pthread.h>
#include <signal.h>

#include <stdexcept>
#include <system_error>
#include <utility>

namespace velmar::host {

namespace {

constexpr std::size_t initialResponseBuffer = 64 * 1024;

// Builds a bare member without braces, ready to be spliced into an object. The JSON writer does
// the quoting, so a method of a"b yields "Group":"a\"b".
std::string groupMemberOf(const std::string& method) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(method.c_str(), static_cast<rapidjson::SizeType>(method.size()));
    return std::string("\"Group\":") + buffer.GetString();
}

}  // namespace

// Stores offsets, not pointers, because appending may move the text. Adding "ab" then "c" gives
// lines of ab\0c\0 and lineStarts of 0 and 3.
void LineGrouping::Chunk::addLine(std::string_view line) {
    lineStarts.push_back(lines.size());
    lines.append(line);
    lines.push_back('\0');
}

std::string_view LineGrouping::Chunk::line(std::size_t index) const {
    const std::size_t end = index + 1 < lineStarts.size() ? lineStarts[index + 1] : lines.size();
    return std::string_view(lines).substr(lineStarts[index], end - 1 - lineStarts[index]);
}

// The index counts responses, not lines. If the second of three lines is blank, response(1)
// belongs to the third.
std::string_view LineGrouping::Chunk::response(std::size_t index) const {
    const std::size_t end = index + 1 < responseStarts.size() ? responseStarts[index + 1] : responses.size();
    return std::string_view(responses).substr(responseStarts[index], end - 1 - responseStarts[index]);
}

LineGrouping::LineGrouping(const PluginHost& pluginHost, std::size_t threads, const std::string& method)
    : host(pluginHost), jobs(threads < 1 ? 1 : threads) {
    // Must be set before the thread starts, since the workers read it without the lock.
    if (!method.empty()) groupMember = groupMemberOf(method);
    if (jobs == 1) {
        ownBuffer = std::make_unique<ResponseBuffer>(initialResponseBuffer);
    } else {
        // The grouping threads block the signals a process is sent, so that
        // they reach the interpreter's main thread: Python runs its handlers
        // (Ctrl-C, SIGTERM) there, and only notices a signal another thread
        // took when something else wakes it. The threads inherit the mask of
        // the thread that starts them.
        sigset_t blocked;
        sigset_t previous;
        sigfillset(&blocked);
        // Faults a thread raises itself stay unblocked, because the result of raising one while it
        // is blocked is undefined.
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        try {
            pipelineThread = std::thread([this] { runPipeline(); });
        } catch (const std::system_error& error) {
            // The caller's own mask has to be restored on this path too, or its thread would go on
            // blocking signals after the exception.
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw ThreadsCannotStart(error.code().message());
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

// Chunks still in waiting are dropped, not grouped. The join must come before the members go away,
// because the pipeline's callbacks use them through this.
LineGrouping::~LineGrouping() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        stopped = true;
    }
    submitted.notify_all();
    if (pipelineThread.joinable()) pipelineThread.join();
}

// Old responses may remain in a reused chunk; groupChunk clears them before writing new ones.
std::unique_ptr<LineGrouping::Chunk> LineGrouping::emptyChunk() {
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.empty()) return std::make_unique<Chunk>();
    std::unique_ptr<Chunk> chunk = std::move(spare.back());
    spare.pop_back();
    chunk->lines.clear();
    chunk->lineStarts.clear();
    return chunk;
}

void LineGrouping::recycle(std::unique_ptr<Chunk> chunk) {
    std::lock_guard<std::mutex> lock(mutex);
    // As many as can be in flight at once are ever needed.
    if (spare.size() < 4 * jobs + 8) spare.push_back(std::move(chunk));
}

// With one job, a grouping error is thrown from here and pending stays unchanged. Otherwise the
// chunk is queued and counted under one lock, so collect cannot see it queued while pending is
// still zero.
void LineGrouping::submit(std::unique_ptr<Chunk> chunk) {
    if (ownBuffer) {
        groupChunk(*chunk, *ownBuffer, ownScratch);
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back(std::move(chunk));
        ++pending;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back(std::move(chunk));
        ++pending;
    }
    submitted.notify_one();
}

// Counts chunks submitted but not yet collected, including finished ones in done.
std::size_t LineGrouping::inFlight() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pending;
}

// Blocks while chunks are pending and none is ready; null means nothing is pending. A failure
// takes precedence over finished chunks and stays set, so later calls throw it again.
std::unique_ptr<LineGrouping::Chunk> LineGrouping::collect() {
    std::unique_lock<std::mutex> lock(mutex);
    grouped.wait(lock, [&] { return !done.empty() || failure || pending == 0; });
    if (failure) std::rethrow_exception(failure);
    if (done.empty()) return nullptr;
    std::unique_ptr<Chunk> chunk = std::move(done.front());
    done.pop_front();
    --pending;
    return chunk;
}

void LineGrouping::groupChunk(Chunk& chunk, ResponseBuffer& buffer, std::string& scratch) const {
    chunk.responses.clear();
    chunk.responseStarts.clear();
    chunk.responseStarts.reserve(chunk.lineCount());
    for (std::size_t index = 0; index < chunk.lineCount(); ++index) {
        const std::string_view line = chunk.line(index);
        // Blank lines are skipped, as velmar group skips them: no response.
        if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
        // Usable as a C string because addLine put a terminator after the line.
        const char* request = line.data();
        if (groupMember) {
            RequestShape shape;
            // Lines that do not parse, are not objects or already have a group go to the host
            // unchanged.
            if (shape.parse(line) && shape.rootIsObject() && !shape.rootHasGroup()) {
                scratch = shape.withFirstMember(line, *groupMember);
                request = scratch.c_str();
            }
        }
        chunk.responseStarts.push_back(chunk.responses.size());
        // The response is copied into the chunk before the buffer is used for the next line.
        chunk.responses.append(host.process(request, buffer));
        chunk.responses.push_back('\0');
    }
}

// Runs on pipelineThread. Exceptions are stored rather than let out, since one escaping a thread
// would end the process.
void LineGrouping::runPipeline() {
    // A chunk is a unit of the pipeline: the threads take chunks as they come
    // and hand them back in order.
    OrderedPipeline<Chunk> pipeline(jobs, 4 * jobs + 4);
    // Fewer threads than asked stop the grouping, as a thread pool that
    // cannot start one does: the caller asks for fewer.
    pipeline.whenFewerWorkers([this](std::size_t, std::size_t, const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::make_exception_ptr(ThreadsCannotStart(reason));
        }
        grouped.notify_all();
    });
    try {
        pipeline.run(
            [this]() -> std::unique_ptr<Chunk> {
                std::unique_lock<std::mutex> lock(mutex);
                submitted.wait(lock, [&] { return !waiting.empty() || closing || failure; });
                // Null ends the input. The stopped test comes before the queue is used, so
                // destruction does not wait for queued chunks to be grouped.
                if (stopped || failure || waiting.empty()) return nullptr;
                std::unique_ptr<Chunk> chunk = std::move(waiting.front());
                waiting.pop_front();
                return chunk;
            },
            [this] {
                // Each call makes a separate buffer and scratch string, and copies of the returned
                // callable share that pair.
                auto buffer = std::make_shared<ResponseBuffer>(initialResponseBuffer);
                auto scratch = std::make_shared<std::string>();
                return [this, buffer, scratch](Chunk& chunk) {
                    try {
                        groupChunk(chunk, *buffer, *scratch);
                    } catch (...) {
                        // Said at once, so that neither collect nor the
                        // reading stage waits for chunks that will not come.
                        {
                            std::lock_guard<std::mutex> lock(mutex);
                            // Only the first failure is kept; the catch blocks around run leave it
                            // in place.
                            if (!failure) failure = std::current_exception();
                        }
                        submitted.notify_all();
                        grouped.notify_all();
                        throw;
                    }
                };
            },
            [this](Chunk& chunk) {
                // The stage receives a reference, so the contents are moved into a new chunk that
                // done can own.
                auto finished = std::make_unique<Chunk>(std::move(chunk));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    done.push_back(std::move(finished));
                }
                grouped.notify_all();
            });
    } catch (const ThreadsUnavailable& error) {
        std::lock_guard<std::mutex> lock(mutex);
        // Translated to the type the constructor throws, so the caller handles one type for
        // threads that cannot start.
        if (!failure) failure = std::make_exception_ptr(ThreadsCannotStart(error.what()));
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
    }
    // Wakes a waiting collect after a failure stored by the catch blocks above.
    grouped.notify_all();
}

}  // namespace velmar::host
