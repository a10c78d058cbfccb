// A run that hands its tables to a sink hands over exactly what it writes
// into the table files, in order, whatever the threads and batches; and what
// the sink throws stops the run.

#include "VelmarProcess.h"

#include "host/plugin/PluginLibrary.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/TabularGroupingRun.h"
#include "host/session/PluginSession.h"
#include "host/tables/TableSink.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// In the order of the tables in TableTexts: the tests use one index for a sink's table and for its
// file, so a name out of place would compare two different tables.
const std::array<const char*, host::TableTexts::count> tableFiles = {"spells.csv", "episodes.csv", "unbundled.csv",
                                                                     "errors.csv"};

// What a sink was handed: each table's header line and rows, as one text.
class GatheringSink : public host::TableSink {
public:
    std::array<std::string, host::TableTexts::count> tables;
    std::array<std::int64_t, host::TableTexts::count> rows{};
    int writes = 0;
    // Which call of write() throws, counted from 1; -1 is never reached, so by default none does.
    int failAt = -1;

    // Builds the header line as the table files have it, with commas and a closing CR LF. Names
    // are joined without quoting, which matches the files only while no column name needs quotes.
    void begin(const Headers& headers) override {
        for (std::size_t table = 0; table < tables.size(); ++table) {
            for (std::size_t column = 0; column < headers[table].size(); ++column) {
                tables[table] += (column ? "," : "") + headers[table][column];
            }
            tables[table] += "\r\n";
        }
    }
    void write(const host::TableTexts& batch) override {
        // Counts the call before it may throw, so writes includes the failing one, and nothing of
        // that batch is added to the tables.
        if (++writes == failAt) throw std::runtime_error("the database went away");
        for (std::size_t table = 0; table < tables.size(); ++table) {
            // The batch arrives as finished CSV text, so appending batch after batch gives the
            // file's content only if they come in input order.
            tables[table] += batch.text[table];
            rows[table] += batch.rows[table];
        }
    }
};

class TableSinkTest : public ::testing::Test {
protected:
    // One session and one schema serve every test of the suite, so the plugin and its data are
    // loaded once.
    static void SetUpTestSuite() {
        session = new host::PluginSession((velmarPath().parent_path() / host::pluginFileName()).string(),
                                          demoDataDirectory());
        schema = new host::SchemaFields(session->host().schema());
    }
    static void TearDownTestSuite() {
        delete schema;
        delete session;
        session = nullptr;
        schema = nullptr;
    }

    // Sets what both kinds of run share. The caller still has to choose where the tables go, with
    // outputPath or with tableSink.
    host::TabularRunOptions options(const fs::path& extract, std::size_t jobs, std::size_t bytesPerBatch) {
        host::TabularRunOptions run;
        run.sources.emplace_back("extract.csv", extract.string());
        run.jobs = jobs;
        run.bytesPerBatch = bytesPerBatch;
        run.quiet = true;
        // The run writes to the fixture's stream through this pointer, so the options must not be
        // used after the fixture is gone.
        run.notices = &notices;
        return run;
    }

    static host::PluginSession* session;
    static host::SchemaFields* schema;
    TemporaryDirectory scratch;
    std::ostringstream notices;
};

host::PluginSession* TableSinkTest::session = nullptr;
host::SchemaFields* TableSinkTest::schema = nullptr;

// Spells of one and of several episodes, of two methods, some with errors,
// one rejected for a row with a field too many, a quoted note.
std::string extract() {
    std::string text = "SpellId,Group,Age,SEX,Invest_1,Treat_1,Note\n";
    // Every fifth spell has three rows and the others one, which makes 80 * 3 + 320 = 560 rows.
    // Rows of a spell stand together, and small batches must not split them into separate spells.
    for (int spell = 0; spell < 400; ++spell) {
        const std::string key = "S" + std::to_string(1000 + spell);
        const int episodes = spell % 5 == 0 ? 3 : 1;
        for (int episode = 0; episode < episodes; ++episode) {
            // Seven fields, as in the header, but for spell 200, which has eight in each of its
            // three rows: "S1200,EM,80,1,02,12,,extra". Every eleventh spell has a note with a
            // comma inside quotes, which must not be taken for a field's end.
            text += key + (spell % 3 ? ",EM," : ",NAC,") + std::to_string((spell * 7) % 120) + "," +
                    std::to_string(1 + spell % 2) + ",0" + std::to_string(spell % 9) + ",12," +
                    (spell % 11 ? "" : "\"ward 7, east\"") + (spell == 200 ? ",extra" : "") + "\n";
        }
    }
    return text;
}

TEST_F(TableSinkTest, TheSinkIsHandedWhatTheTableFilesHold) {
    const fs::path input = scratch.path() / "extract.csv";
    writeFile(input, extract());
    // The reference run: one thread and batches of 256 KiB, more than the whole extract.
    host::TabularRunOptions toFiles = options(input, 1, 256 * 1024);
    toFiles.outputPath = (scratch.path() / "tables").string();
    host::TabularGroupingRun filesRun(session->host(), *schema, toFiles);
    filesRun.run();
    const std::string summary = readFile(scratch.path() / "tables" / "summary.json");
    // Makes sure that the rejected spell left its row in the errors table; without it the
    // comparisons below would say nothing about input errors.
    ASSERT_NE(readFile(scratch.path() / "tables" / "errors.csv").find("INPUT"), std::string::npos);
    for (const std::size_t jobs : {1, 4}) {
        for (const std::size_t bytes : {1, 900, 256 * 1024}) {
            SCOPED_TRACE(std::to_string(jobs) + " threads, batches of " + std::to_string(bytes) + " bytes");
            GatheringSink sink;
            host::TabularRunOptions toSink = options(input, jobs, bytes);
            toSink.tableSink = &sink;
            host::TabularGroupingRun sinkRun(session->host(), *schema, toSink);
            sinkRun.run();
            for (std::size_t table = 0; table < tableFiles.size(); ++table) {
                const std::string file = readFile(scratch.path() / "tables" / tableFiles[table]);
                // Compared with EXPECT_TRUE so that a failure names the table and does not print
                // two whole files.
                EXPECT_TRUE(sink.tables[table] == file) << tableFiles[table];
                // The one added is the header line, which the sink's row counts leave out.
                EXPECT_EQ(sink.rows[table] + 1, static_cast<std::int64_t>(splitLines(file).size()));
            }
            // The summary must be the same to the byte, so it may hold nothing that depends on the
            // clock, the threads or the batches.
            EXPECT_EQ(sinkRun.summaryJson(), summary);
        }
    }
}

TEST_F(TableSinkTest, WhatTheSinkThrowsStopsTheRun) {
    const fs::path input = scratch.path() / "extract.csv";
    writeFile(input, extract());
    GatheringSink sink;
    sink.failAt = 3;
    // The extract is over 11,000 bytes long, so batches of 900 put the third write well before the
    // end of the input.
    host::TabularRunOptions toSink = options(input, 4, 900);
    toSink.tableSink = &sink;
    host::TabularGroupingRun run(session->host(), *schema, toSink);
    EXPECT_THROW(run.run(), std::runtime_error);
    // Exactly 3: no batch may be handed over after the one that failed, although other threads may
    // have finished more by then.
    EXPECT_EQ(sink.writes, 3);
}

}  // namespace
}  // namespace velmar::test
