#pragma once

#include "host/plugin/PluginHost.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmar::host {

// The system would not start a grouping thread (a memory or thread limit).
class ThreadsCannotStart : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Groups request lines through a prepared plug-in on a number of threads,
// chunk by chunk, handing the chunks back in the order they were given and
// never touching the Python interpreter: the package's group_lines converts
// a chunk of lines to text (holding the interpreter's lock, briefly), submits
// it, and takes back the responses of an earlier chunk while the threads
// group the chunks after it. A blank line (spaces, tabs and line ends only)
// gets no response, as velmar group skips it; a line without "Group" gets the
// method's, as `velmar group --method` supplies it; every other line gets
// exactly the response the plug-in writes for it, whatever the number of
// threads.
class LineGrouping {
public:
    // A chunk of lines and, once grouped, the responses of those that are
    // not blank, each text followed by a NUL byte (a line may hold one: the
    // plug-in reads it up to there).
    struct Chunk {
        std::string lines;
        std::vector<std::size_t> lineStarts;
        std::string responses;
        std::vector<std::size_t> responseStarts;

        void addLine(std::string_view line);
        std::size_t lineCount() const { return lineStarts.size(); }
        std::string_view line(std::size_t index) const;
        std::size_t responseCount() const { return responseStarts.size(); }
        std::string_view response(std::size_t index) const;
    };

    // `method`: the "Group" of lines that lack one (empty: none). With one
    // job no thread is started: `submit` groups on the calling thread.
    LineGrouping(const PluginHost& host, std::size_t jobs, const std::string& method);
    // Throws ThreadsCannotStart when its thread cannot start. Stops the
    // threads; chunks not yet collected are dropped.
    ~LineGrouping();
    LineGrouping(const LineGrouping&) = delete;
    LineGrouping& operator=(const LineGrouping&) = delete;

    // An empty chunk to fill, with the memory of a collected one when there
    // is one: fresh memory for every chunk costs a page fault every few
    // kilobytes, on the thread that holds Python's lock.
    std::unique_ptr<Chunk> emptyChunk();
    // Hands a chunk to the grouping threads (with one job, groups it now).
    void submit(std::unique_ptr<Chunk> chunk);
    // Gives a collected chunk's memory back for emptyChunk.
    void recycle(std::unique_ptr<Chunk> chunk);
    // The oldest chunk submitted and not yet collected, grouped; waits for
    // it. Rethrows what stopped the grouping (std::runtime_error when the
    // plug-in gave no usable answer, ThreadsCannotStart when a grouping
    // thread could not start). Null when nothing is in flight.
    std::unique_ptr<Chunk> collect();
    std::size_t inFlight() const;

private:
    void groupChunk(Chunk& chunk, ResponseBuffer& buffer, std::string& scratch) const;
    void runPipeline();

    const PluginHost& host;
    const std::size_t jobs;
    std::optional<std::string> groupMember;  // `"Group":"NAME"`

    mutable std::mutex mutex;
    std::condition_variable submitted;  // the pipeline's reading stage waits here
    std::condition_variable grouped;    // collect waits here
    std::deque<std::unique_ptr<Chunk>> waiting;
    std::deque<std::unique_ptr<Chunk>> done;
    std::vector<std::unique_ptr<Chunk>> spare;
    std::size_t pending = 0;  // submitted and not yet collected
    bool closing = false;
    bool stopped = false;
    std::exception_ptr failure;
    std::thread pipelineThread;
    // With one job: the calling thread's response buffer and scratch.
    std::unique_ptr<ResponseBuffer> ownBuffer;
    std::string ownScratch;
};

}  // namespace velmar::host
