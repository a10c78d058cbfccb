// The ordered pipeline on its own: units come out in the order they went in
// whatever the workers' speed, no more than the bound exist at once, and the
// first failure of any stage stops the run and reaches the caller.

#include "host/runs/OrderedPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmar::host {
namespace {

// The producer sets the number and the worker the square, so the consumer can tell that a unit
// passed through a worker before it arrived.
struct Unit {
    int number = 0;
    int square = 0;
};

// A source of units numbered from 0 to total - 1 that also records how many existed at once. It
// only counts upwards: whoever consumes a unit must lower alive, or mostAlive grows to the whole
// input.
class Counter {
public:
    explicit Counter(int count) : total(count) {}
    std::unique_ptr<Unit> next() {
        // A null unit is how a producer tells the pipeline that the input has ended.
        if (produced == total) return nullptr;
        auto unit = std::make_unique<Unit>();
        unit->number = produced++;
        int now = ++alive;
        int seen = mostAlive.load();
        // Raises the maximum without a lock. A failed exchange loads the current maximum into
        // seen, so the loop ends once this thread has stored its value or another value at least
        // as high is there.
        while (now > seen && !mostAlive.compare_exchange_weak(seen, now)) {
        }
        return unit;
    }
    int total;
    // A plain int, which is enough only while next() is never called by two threads at once; it is
    // read elsewhere from within the producer or after run() has returned.
    int produced = 0;
    // Atomic because the producer raises it and the consumer lowers it, and the two may be on
    // different threads.
    std::atomic<int> alive{0};
    std::atomic<int> mostAlive{0};
};

TEST(OrderedPipelineTest, KeepsInputOrderAndBoundsTheUnitsInFlight) {
    for (std::size_t workers : {1u, 3u, 8u}) {
        Counter counter(500);
        std::vector<int> seen;
        // The bound of 6 lies below the largest worker count, 8, so it must hold even when there
        // are more workers than units allowed.
        OrderedPipeline<Unit> pipeline(workers, 6);
        pipeline.run([&] { return counter.next(); },
                     [] {
                         // The second argument is a factory: it returns the function that is then
                         // called with each unit. Unit 2 sleeps 15838 % 300 = 238 microseconds and
                         // unit 3 only 57, so with several workers unit 3 can be done first and
                         // has to wait for its turn.
                         return [](Unit& unit) {
                             // Later units often finish first.
                             std::this_thread::sleep_for(std::chrono::microseconds((unit.number * 7919) % 300));
                             unit.square = unit.number * unit.number;
                         };
                     },
                     [&](Unit& unit) {
                         EXPECT_EQ(unit.square, unit.number * unit.number);
                         // No lock guards this vector, so the test relies on the consumer being
                         // called for one unit at a time.
                         seen.push_back(unit.number);
                         // Lowered while the pipeline still holds the unit, so the count never
                         // exceeds the units that really exist and the bound cannot seem broken
                         // when it is not.
                         --counter.alive;
                     });
        ASSERT_EQ(seen.size(), 500u) << workers << " workers";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << workers << " workers";
        EXPECT_LE(counter.mostAlive.load(), 6) << workers << " workers";
    }
}

// Units weigh their number modulo 7 (0 to 6) against a bound of 10: no unit is
// produced while those in flight weigh 10 or more, so together they weigh at
// most 15 (9 and one of 6), however many the unit bound allows.
TEST(OrderedPipelineTest, TheWeightOfTheUnitsInFlightIsBounded) {
    for (std::size_t workers : {1u, 4u}) {
        Counter counter(400);
        std::atomic<int> weightAlive{0};
        std::atomic<int> mostWeight{0};
        std::vector<int> seen;
        auto weightOf = [](const Unit& unit) { return static_cast<std::size_t>(unit.number % 7); };
        // The bound of 1000 units is above the 400 produced and can never take effect, which
        // leaves only the weight to hold the producer back. Any seven successive units weigh 0 + 1
        // + ... + 6 = 21, more than the 15 that may be in flight, so few units can exist at once.
        OrderedPipeline<Unit> pipeline(workers, 1000, weightOf, 10);
        pipeline.run(
            [&] {
                std::unique_ptr<Unit> unit = counter.next();
                if (unit) {
                    // The addition yields the new total of this very step; reading weightAlive
                    // again afterwards could miss a peak that the consumer has already lowered.
                    int now = weightAlive += unit->number % 7;
                    int most = mostWeight.load();
                    while (now > most && !mostWeight.compare_exchange_weak(most, now)) {
                    }
                }
                return unit;
            },
            [] {
                return [](Unit& unit) {
                    std::this_thread::sleep_for(std::chrono::microseconds((unit.number * 7919) % 200));
                };
            },
            [&](Unit& unit) {
                seen.push_back(unit.number);
                weightAlive -= unit.number % 7;
                --counter.alive;
            });
        ASSERT_EQ(seen.size(), 400u) << workers << " workers";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << workers << " workers";
        EXPECT_LE(mostWeight.load(), 15) << workers << " workers";
        // The weight, not the bound of 1000 units, held them back.
        EXPECT_LE(counter.mostAlive.load(), 10) << workers << " workers";
    }
}

// Each stage in turn fails at unit 50 of an input long enough that a run which did not stop would
// be noticed by the number produced.
TEST(OrderedPipelineTest, TheFirstFailureOfAnyStageStopsTheRunAndIsRethrown) {
    enum Stage { producing, working, consuming };
    for (Stage failing : {producing, working, consuming}) {
        Counter counter(100000);
        std::atomic<int> consumed{0};
        OrderedPipeline<Unit> pipeline(4, 16);
        auto run = [&] {
            pipeline.run(
                [&] {
                    // Thrown once units 0 to 49 have been made, so at most 50 units can reach the
                    // consumer.
                    if (failing == producing && counter.produced == 50) throw std::runtime_error("read");
                    return counter.next();
                },
                [&] {
                    return [&](Unit& unit) {
                        if (failing == working && unit.number == 50) throw std::runtime_error("work");
                    };
                },
                [&](Unit& unit) {
                    // Thrown before the count is raised, so unit 50 itself is not counted as
                    // consumed.
                    if (failing == consuming && unit.number == 50) throw std::runtime_error("write");
                    ++consumed;
                });
        };
        EXPECT_THROW(run(), std::runtime_error) << "stage " << failing;
        // An upper limit and not an exact figure: units before the failing one may be dropped when
        // the run stops. A count above 50 would mean that a unit behind the failure was consumed.
        EXPECT_LE(consumed.load(), 50) << "stage " << failing;
        EXPECT_LT(counter.produced, 100000) << "stage " << failing;
    }
}

TEST(OrderedPipelineTest, CancelEndsTheRunWithoutAnError) {
    Counter counter(1000000);
    OrderedPipeline<Unit> pipeline(2, 8);
    std::atomic<int> consumed{0};
    EXPECT_NO_THROW(pipeline.run([&] { return counter.next(); }, [] { return [](Unit&) {}; },
                                 [&](Unit&) {
                                     // Cancels from inside the consumer, so cancel() must not wait
                                     // for the run to end, or the two would block each other.
                                     if (++consumed == 100) pipeline.cancel();
                                 }));
    EXPECT_LT(counter.produced, 1000000);
    // Units already under way may still be consumed after the cancel, hence a lower limit.
    EXPECT_GE(consumed.load(), 100);
}

TEST(OrderedPipelineTest, AnEmptyInputEndsAtOnce) {
    int consumed = 0;
    OrderedPipeline<Unit> pipeline(3, 4);
    pipeline.run([] { return std::unique_ptr<Unit>(); }, [] { return [](Unit&) {}; }, [&](Unit&) { ++consumed; });
    EXPECT_EQ(consumed, 0);
}

}  // namespace
}  // namespace velmar::host
