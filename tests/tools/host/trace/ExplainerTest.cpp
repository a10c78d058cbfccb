// The in-process explain path: responses byte for byte those of the plug-in,
// with the tracer attached, and traces that name the tables, rules and codes
// the demo classification's grouping used.

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "host/trace/Explainer.h"
#include "host/trace/TraceRendering.h"
#include "support/PluginLibrary.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

using host::Explainer;
using host::Trace;
using host::TraceNode;

std::string demoData() { return std::string(binaryDir) + "/data/demo/"; }

const Explainer& demoExplainer() {
    static const Explainer explainer(demoData());
    return explainer;
}

std::string text(const TraceNode& node, std::string_view field) {
    const host::TraceValue* value = node.find(field);
    const std::string* held = value ? std::get_if<std::string>(value) : nullptr;
    return held ? *held : std::string();
}

// Every event of the trace, depth first, with the step names above it.
void visit(const std::vector<TraceNode>& nodes, std::vector<std::string>& steps,
           const std::function<void(const TraceNode&, const std::vector<std::string>&)>& check) {
    for (const TraceNode& node : nodes) {
        check(node, steps);
        if (node.kind == "step") steps.push_back(text(node, "Step"));
        visit(node.children, steps, check);
        if (node.kind == "step") steps.pop_back();
    }
}

std::vector<const TraceNode*> find(const Trace& trace, const std::function<bool(const TraceNode&, const std::vector<std::string>&)>& wanted) {
    std::vector<const TraceNode*> found;
    std::vector<std::string> steps;
    visit(trace.events, steps, [&](const TraceNode& node, const std::vector<std::string>& above) {
        if (wanted(node, above)) found.push_back(&node);
    });
    return found;
}

bool within(const std::vector<std::string>& steps, std::string_view step) {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

std::string exampleRequest(const std::string& method, const std::string& idPrefix) {
    const std::string lines = readFile(std::filesystem::path(sourceDir) / "examples" / (method + ".requests.jsonl"));
    for (const std::string& line : splitLines(lines)) {
        if (line.find("\"Id\":\"" + idPrefix) != std::string::npos) return line;
    }
    ADD_FAILURE() << "no example " << idPrefix;
    return {};
}

TEST(ExplainerTest, ResponsesAreThePluginsByteForByteWithTheTracerAttached) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    ASSERT_TRUE(plugin.prepare(demoData()));
    std::vector<std::string> requests;
    for (const char* method : {"apc", "acc", "pcc", "ncc", "nac", "em", "nrd"}) {
        const std::string lines =
            readFile(std::filesystem::path(sourceDir) / "examples" / (std::string(method) + ".requests.jsonl"));
        for (const std::string& line : splitLines(lines)) requests.push_back(line);
    }
    RequestGenerator generator(1515);
    for (int index = 0; index < 20000; ++index) requests.push_back(generator.next());
    for (int episodes = 2; episodes <= 12; ++episodes) requests.push_back(generator.apcSpell(episodes));
    requests.push_back("not json");
    requests.push_back("{\"Spell\":{}}");

    const std::vector<std::string> methods = {"APC", "ACC", "PCC", "NCC", "NAC", "EM", "NRD"};
    for (const std::string& request : requests) {
        const host::Explanation explanation = demoExplainer().explain(request);
        ASSERT_EQ(explanation.response, plugin.process(request)) << request;
        const Trace& trace = explanation.trace;
        // Exactly the requests answered with more than {} were grouped, and
        // a known method always reports what it did.
        EXPECT_EQ(trace.grouped, explanation.response != "{}") << request;
        if (std::find(methods.begin(), methods.end(), trace.method) != methods.end()) {
            EXPECT_FALSE(trace.events.empty()) << request;
        }
    }
}

TEST(ExplainerTest, DefaultMethodFillsOnlyAMissingGroup) {
    EXPECT_EQ(host::withDefaultGroup(R"({"Spell":{}})", "EM"), R"({"Group":"EM","Spell":{}})");
    EXPECT_EQ(host::withDefaultGroup("{}", "EM"), R"({"Group":"EM"})");
    EXPECT_EQ(host::withDefaultGroup(R"({"Group":"NRD"})", "EM"), R"({"Group":"NRD"})");
    EXPECT_EQ(host::withDefaultGroup("[1]", "EM"), "[1]");
    EXPECT_EQ(host::withDefaultGroup("{", "EM"), "{");
    const host::Explanation explanation =
        demoExplainer().explain(R"({"Spell":{"Id":"1","Episodes":[{"Id":"1","Age":"30"}]}})", "EM");
    EXPECT_EQ(explanation.trace.method, "EM");
}

TEST(ExplainerTest, ApcSpellNamesTheDominantEpisodeAndTheProcedureThatMadeIt) {
    const Trace trace = demoExplainer().explain(exampleRequest("apc", "APC-10 ")).trace;
    ASSERT_TRUE(trace.grouped);
    EXPECT_EQ(trace.method, "APC");
    const auto dominant = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "fact" && text(node, "Name") == "dominant episode" && within(steps, "spell");
    });
    ASSERT_EQ(dominant.size(), 1u);
    EXPECT_EQ(text(*dominant.front(), "Value"), "episode 2 (Id \"2\"): the highest procedure");
    const auto highest = find(trace, [](const TraceNode& node, const auto&) {
        return node.kind == "fact" && text(node, "Name") == "highest procedure";
    });
    ASSERT_EQ(highest.size(), 1u);
    EXPECT_NE(text(*highest.front(), "Value").find("H011"), std::string::npos);
    // The spell's procedure HRG: table, code, the entry rule that split it and its result.
    const auto results = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "result" && within(steps, "spell") && within(steps, "procedure HRG");
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(text(*results.front(), "EntryRule"), "CHILD_EMERGENCY");
    EXPECT_EQ(text(*results.front(), "Result"), "FF10A");
    const auto searches = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "search" && within(steps, "spell") && within(steps, "procedure HRG");
    });
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(text(*searches.front(), "Table"), "Core1");
    EXPECT_EQ(text(*searches.front(), "Classification"), "OPCS");
    EXPECT_EQ(text(*searches.front(), "Code"), "H011");
    // Each condition of the winning rule, with the value it read and its list.
    const auto conditions = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "condition" && within(steps, "spell") && within(steps, "procedure HRG") &&
               text(node, "DataItem") == "Age";
    });
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(text(*conditions.front(), "List"), "AgeChild");
    const auto& read = std::get<std::vector<host::ListedCode>>(*conditions.front()->find("Read"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front().code, "12");
    EXPECT_TRUE(read.front().listed);
}

TEST(ExplainerTest, UnbundledStepNamesEachTableHitAndTheCodesItBlanked) {
    const Trace trace = demoExplainer().explain(exampleRequest("apc", "APC-08 ")).trace;
    std::vector<std::string> appended;
    for (const TraceNode* node : find(trace, [](const TraceNode& node, const auto& steps) {
             return node.kind == "fact" && text(node, "Name") == "UnbundledHRG appended" &&
                    within(steps, "unbundled HRGs");
         }))
        appended.push_back(text(*node, "Value"));
    EXPECT_EQ(appended, (std::vector<std::string>{"SB01Z from UChem1 for X701 at position 0",
                                                  "SB12Z from UChem2 for X721 at position 1",
                                                  "RD21A from URad for U051 at position 2",
                                                  "VC04Z*12 from Urehab for U501 at position 4"}));
    // The imaging entry rule consumed the contrast code after the trigger code.
    const auto byRule = find(trace, [](const TraceNode& node, const auto&) {
        return node.kind == "blanked" && text(node, "Rule") == "URAD_CONTRAST";
    });
    ASSERT_EQ(byRule.size(), 1u);
    EXPECT_EQ(std::get<std::vector<std::string>>(*byRule.front()->find("Codes")), (std::vector<std::string>{"Y973"}));
}

TEST(ExplainerTest, NonAdmittedConsultationShowsHowTheCoreHrgWasChosen) {
    const Trace trace = demoExplainer().explain(exampleRequest("nac", "NAC-01 ")).trace;
    EXPECT_EQ(trace.method, "NAC");
    const auto decided = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "fact" && within(steps, "core HRG");
    });
    ASSERT_FALSE(decided.empty());
    EXPECT_EQ(text(*decided.back(), "Name"), "HRG");
    const auto defaults = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "search" && within(steps, "core HRG") && text(node, "Table") == "Core5";
    });
    EXPECT_EQ(defaults.size(), 1u);
}

TEST(ExplainerTest, ErrorHrgTraceCarriesTheErrorsAsRaised) {
    const host::Explanation explanation = demoExplainer().explain(exampleRequest("apc", "APC-12 "));
    EXPECT_NE(explanation.response.find("UZ01Z"), std::string::npos);
    const auto errors = find(explanation.trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "error" && within(steps, "input checks");
    });
    ASSERT_FALSE(errors.empty());
    std::vector<std::string> fields;
    for (const TraceNode* error : errors) fields.push_back(text(*error, "Field"));
    EXPECT_NE(std::find(fields.begin(), fields.end(), "Diagnosis"), fields.end());
    EXPECT_NE(std::find(fields.begin(), fields.end(), "Age"), fields.end());
    const std::string tree = host::traceTree(explanation.trace);
    EXPECT_NE(tree.find("HRG: UZ01Z"), std::string::npos) << tree;
}

TEST(ExplainerTest, TraceJsonIsOneParsableLine) {
    const std::string line = demoExplainer().explainJson(exampleRequest("apc", "APC-01 "));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("{\"Response\":{\"Success\":false", 0), 0u);
    EXPECT_NE(line.find("\"Trace\":{\"Grouped\":true,\"Method\":\"APC\",\"Events\":["), std::string::npos);
}

}  // namespace
}  // namespace velmar::test
