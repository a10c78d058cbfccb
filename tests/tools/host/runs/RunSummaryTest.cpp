/*
 * Checks the text in which a run reports itself: how a duration is rounded and given a unit, and
 * how the counts handed to a RunSummary become lines, printed in the order they were added.
 */
#include "host/runs/RunSummary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmar::host {
namespace {

// The unit follows the rounded value: 0.9996 s would round to 1000 ms and so becomes 1.0 s, and
// 59.96 s becomes 1:00 min, not 60.0 s.
TEST(RunSummaryTest, DurationsAreShownToAPrecisionThatFitsTheirLength) {
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0.0, "under 1 ms"},   {0.0004, "under 1 ms"}, {0.0006, "1 ms"},      {0.00605473, "6 ms"}, {0.9994, "999 ms"},
        {0.9996, "1.0 s"},     {12.34, "12.3 s"},      {59.94, "59.9 s"},     {59.96, "1:00 min"},  {245.0, "4:05 min"},
        {3599.4, "59:59 min"}, {3599.6, "1:00:00 h"},  {3729.0, "1:02:09 h"},
    };
    for (const auto& sample : cases) EXPECT_EQ(formatDuration(sample.seconds), sample.shown) << sample.seconds;
}

TEST(RunSummaryTest, EveryRunCountsWhatItReadInTheSameWords) {
    RunSummary summary;
    summary.read("rows", 40, 38, 2, 1);
    summary.read("lines", 17, 15, 2, 0);
    summary.read("rows", 9, 3, 6, 2);
    // 3000 spells in 1.5 s give the 2000 spells/s expected below.
    summary.throughput(3000, "spells", 1.5, 1, ", each grouped twice");
    std::ostringstream out;
    summary.print(out);
    EXPECT_EQ(out.str(),
              "velmar: rows read: 40 (38 grouped, 2 rejected in 1 spell)\n"
              "velmar: lines read: 17 (15 grouped, 2 rejected)\n"
              "velmar: rows read: 9 (3 grouped, 6 rejected in 2 spells)\n"
              "velmar: throughput: 2000 spells/s, each grouped twice (1.5 s, 1 thread)\n");
}

}  // namespace
}  // namespace velmar::host
