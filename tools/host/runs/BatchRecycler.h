#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmar::host {

// Hands the batches a run has written back to the batches it has still to
// read, so that neither the reading nor the writing thread spends its time
// on memory. Fresh memory for every batch costs the reading thread a page
// fault every few kilobytes; and freeing a batch's many small allocations
// (its figures, keys and messages, made by a grouping thread) costs the
// writing thread more than writing it. So the writing thread hands each
// written batch over whole (`retire`), a grouping thread empties one between
// two batches of its own (`tidy`, through `Batch::emptyForReuse`, which
// frees what the batch counted and keeps its large buffers), and the reading
// thread fills an emptied one (`take`).
template <typename Batch>
class BatchRecycler {
public:
    // The writing thread, for a batch it has written: its contents move here.
    void retire(Batch&& written) {
        auto kept = std::make_unique<Batch>(std::move(written));
        std::lock_guard<std::mutex> lock(mutex);
        retired.push_back(std::move(kept));
    }

    // A grouping thread, between batches: empties one retired batch, if any.
    void tidy() {
        std::unique_ptr<Batch> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (retired.empty()) return;
            batch = std::move(retired.back());
            retired.pop_back();
        }
        batch->emptyForReuse();
        std::lock_guard<std::mutex> lock(mutex);
        emptied.push_back(std::move(batch));
    }

    // The reading thread: an empty batch, with the memory of a written one
    // when there is one.
    std::unique_ptr<Batch> take() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!emptied.empty()) {
                std::unique_ptr<Batch> batch = std::move(emptied.back());
                emptied.pop_back();
                return batch;
            }
        }
        return std::make_unique<Batch>();
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Batch>> retired;
    std::vector<std::unique_ptr<Batch>> emptied;
};

}  // namespace velmar::host
