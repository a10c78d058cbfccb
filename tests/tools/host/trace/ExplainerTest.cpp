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
#include <rapidjson/document.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

using host::Explainer;
using host::Trace;
using host::TraceNode;

// Both the explainer and the plug-in are given this directory, so a difference in their answers
// cannot come from different data.
std::string demoData() { return std::string(binaryDir) + "/data/demo/"; }

// The explainer is built at the first call and then kept for all tests, so the demo data is loaded
// only once.
const Explainer& demoExplainer() {
    static const Explainer explainer(demoData());
    return explainer;
}

// Gives an empty string for a missing field, for a value that is not text and for text that is
// empty. A test that must tell these apart asks node.find() itself.
std::string text(const TraceNode& node, std::string_view field) {
    const host::TraceValue* value = node.find(field);
    const std::string* held = value ? std::get_if<std::string>(value) : nullptr;
    return held ? *held : std::string();
}

// Every event of the trace, depth first, with the step names above it.
void visit(const std::vector<TraceNode>& nodes, std::vector<std::string>& steps,
           const std::function<void(const TraceNode&, const std::vector<std::string>&)>& check) {
    // A step's own name is pushed only after the step was checked, so `steps` holds what lies
    // above a node and never the node itself. The pop after the children leaves the vector as the
    // caller passed it.
    for (const TraceNode& node : nodes) {
        check(node, steps);
        if (node.kind == "step") steps.push_back(text(node, "Step"));
        visit(node.children, steps, check);
        if (node.kind == "step") steps.pop_back();
    }
}

// The pointers returned lead into `trace`, so the trace must outlive them; the tests therefore
// keep it in a variable rather than passing a temporary.
std::vector<const TraceNode*> find(const Trace& trace, const std::function<bool(const TraceNode&, const std::vector<std::string>&)>& wanted) {
    std::vector<const TraceNode*> found;
    std::vector<std::string> steps;
    visit(trace.events, steps, [&](const TraceNode& node, const std::vector<std::string>& above) {
        if (wanted(node, above)) found.push_back(&node);
    });
    return found;
}

// True if the step stands anywhere above the event, not only directly over it.
bool within(const std::vector<std::string>& steps, std::string_view step) {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

// Every request of every example file.
std::vector<std::string> allExampleRequests() {
    std::vector<std::string> requests;
    // "apc-extract" is included here, while the byte-for-byte test below keeps its own list
    // without it.
    for (const char* method : {"apc", "apc-extract", "acc", "pcc", "ncc", "nac", "em", "nrd"}) {
        const std::string lines =
            readFile(std::filesystem::path(sourceDir) / "examples" / (std::string(method) + ".requests.jsonl"));
        for (const std::string& line : splitLines(lines)) requests.push_back(line);
    }
    return requests;
}

// A record's values as a response or a request holds them: texts, and lists
// written as their values joined by "|".
using Values = std::map<std::string, std::string>;

// Keeps texts and lists only; numbers, booleans, nulls and objects are left out, and a record that
// is not an object gives an empty map. {"Age":"30","Diagnosis":["I219","E119"]} becomes Age "30"
// and Diagnosis "I219|E119".
Values valuesOf(const rapidjson::Value& record) {
    Values values;
    if (!record.IsObject()) return values;
    for (const auto& member : record.GetObject()) {
        const std::string name = member.name.GetString();
        if (member.value.IsString()) {
            values[name] = member.value.GetString();
        } else if (member.value.IsArray()) {
            // An element that is not a string is written as "?", so it still counts in the
            // comparison; an empty list gives an empty text.
            std::string joined;
            for (const auto& element : member.value.GetArray())
                joined += (joined.empty() ? "" : "|") + std::string(element.IsString() ? element.GetString() : "?");
            values[name] = joined;
        }
    }
    return values;
}

// The record steps of a trace: "spell" or "episode N" and the step's node.
std::map<std::string, const TraceNode*> recordSteps(const Trace& trace) {
    // Looks at the top level of the trace only. emplace keeps the first step if a record is named
    // twice, and the pointers are valid as long as the trace is.
    std::map<std::string, const TraceNode*> steps;
    for (const TraceNode& node : trace.events)
        if (node.kind == "step" && !text(node, "Record").empty()) steps.emplace(text(node, "Record"), &node);
    return steps;
}

// Every event inside `node`, depth first.
void eachEvent(const TraceNode& node, const std::function<void(const TraceNode&)>& visit) {
    // Visits what lies below `node` but not `node` itself, each event before its own children. A
    // callback that overwrites its result therefore ends with the last match.
    for (const TraceNode& child : node.children) {
        visit(child);
        eachEvent(child, visit);
    }
}

// Checks that each record of the response ends its trace with the HRG it
// got, decided by a step that said how.
void expectOutcomesMatch(const std::string& request, const host::Explanation& explanation) {
    // An ASSERT in here leaves only this helper, not the test that called it, so the caller has to
    // look for failures afterwards.
    rapidjson::Document response;
    response.Parse(explanation.response.c_str());
    ASSERT_TRUE(response.IsObject()) << explanation.response;
    const auto steps = recordSteps(explanation.trace);
    std::map<std::string, Values> expected;
    if (response.HasMember("Episodes") && response["Episodes"].IsArray()) {
        const auto& episodes = response["Episodes"].GetArray();
        // The trace numbers episodes from 1 and the array from 0, so the element at index 0 is
        // looked up as "episode 1".
        for (rapidjson::SizeType index = 0; index < episodes.Size(); ++index)
            expected["episode " + std::to_string(index + 1)] = valuesOf(episodes[index]);
    }
    // The spell's values are the top-level members of the response. They are checked only if the
    // trace has a spell step.
    if (steps.contains("spell")) expected["spell"] = valuesOf(response);
    for (const auto& [record, values] : expected) {
        SCOPED_TRACE(record + " of " + request.substr(0, 120));
        const auto step = steps.find(record);
        ASSERT_NE(step, steps.end());
        // back() on an empty vector is undefined, so this must stop the check first.
        ASSERT_FALSE(step->second->children.empty());
        // The outcome has to be the last event of the record, since nothing may follow the
        // decision on its HRG.
        const TraceNode& outcome = step->second->children.back();
        ASSERT_EQ(outcome.kind, "outcome");
        const auto hrg = values.find("HRG");
        EXPECT_EQ(text(outcome, "Value"), hrg == values.end() ? std::string() : hrg->second);
        // An empty "Value" alone could also mean an HRG that is an empty text. "Absent" must
        // therefore be there exactly when the response has no HRG member.
        EXPECT_EQ(outcome.find("Absent") != nullptr, hrg == values.end());
        EXPECT_EQ(outcome.find("Changed"), nullptr);
        EXPECT_FALSE(text(outcome, "Step").empty());
        EXPECT_FALSE(text(outcome, "How").empty());
        // This placeholder is not empty and would get past the check above, so it is ruled out by
        // its wording.
        EXPECT_NE(text(outcome, "How"), "no step reported how it was decided");
    }
}

// Searches the raw line for "Id":" followed by the prefix, and the first line that has it wins.
// This relies on there being no space after the colon. The space that ends prefixes such as
// "APC-10 " stops them from matching a longer number.
std::string exampleRequest(const std::string& method, const std::string& idPrefix) {
    const std::string lines = readFile(std::filesystem::path(sourceDir) / "examples" / (method + ".requests.jsonl"));
    for (const std::string& line : splitLines(lines)) {
        if (line.find("\"Id\":\"" + idPrefix) != std::string::npos) return line;
    }
    // Marks the test as failed without stopping it; the caller goes on with an empty request.
    ADD_FAILURE() << "no example " << idPrefix;
    return {};
}

TEST(ExplainerTest, ResponsesAreThePluginsByteForByteWithTheTracerAttached) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    // The plug-in must be prepared before it can process requests; without that the whole
    // comparison would be meaningless, so the test stops here.
    ASSERT_TRUE(plugin.prepare(demoData()));
    std::vector<std::string> requests;
    for (const char* method : {"apc", "acc", "pcc", "ncc", "nac", "em", "nrd"}) {
        const std::string lines =
            readFile(std::filesystem::path(sourceDir) / "examples" / (std::string(method) + ".requests.jsonl"));
        for (const std::string& line : splitLines(lines)) requests.push_back(line);
    }
    RequestGenerator generator(1515);
    for (int index = 0; index < 20000; ++index) requests.push_back(generator.next());
    // Adds eleven APC spells, built with 2 to 12 episodes, to the requests drawn from next().
    for (int episodes = 2; episodes <= 12; ++episodes) requests.push_back(generator.apcSpell(episodes));
    // The last two requests cover a text that is not JSON and an object that names no group.
    requests.push_back("not json");
    requests.push_back("{\"Spell\":{}}");

    // Spelled as the trace gives the method. A request whose method is not in this list is still
    // compared for its response and its "grouped" mark, but not for its events.
    const std::vector<std::string> methods = {"APC", "ACC", "PCC", "NCC", "NAC", "EM", "NRD"};
    for (const std::string& request : requests) {
        const host::Explanation explanation = demoExplainer().explain(request);
        ASSERT_EQ(explanation.response, plugin.process(request)) << request;
        const Trace& trace = explanation.trace;
        // Exactly the requests answered with more than {} were grouped, and
        // a known method always reports what it did, ending each record with
        // the HRG the response gives it.
        EXPECT_EQ(trace.grouped, explanation.response != "{}") << request;
        if (std::find(methods.begin(), methods.end(), trace.method) != methods.end()) {
            EXPECT_FALSE(trace.events.empty()) << request;
            expectOutcomesMatch(request, explanation);
        }
        // Stops at the first request that failed. This also catches the failures inside
        // expectOutcomesMatch, which do not end this loop by themselves, and avoids thousands of
        // repeats.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(ExplainerTest, EveryValueTheResponseAddsOrChangesIsExplainedWhereItsRecordIsTraced) {
    // Sets the values of each answered record against those of the request, and wants an event for
    // every item that is new or different.
    for (const std::string& request : allExampleRequests()) {
        SCOPED_TRACE(request.substr(0, 120));
        const host::Explanation explanation = demoExplainer().explain(request);
        rapidjson::Document response;
        rapidjson::Document asked;
        response.Parse(explanation.response.c_str());
        asked.Parse(request.c_str());
        // The lookups by member name below need objects; they also rely on every example having
        // "Spell" with its "Episodes".
        ASSERT_TRUE(response.IsObject() && asked.IsObject());
        const auto steps = recordSteps(explanation.trace);
        std::vector<std::pair<std::string, std::pair<Values, Values>>> records;
        // Episodes are paired by position, so the answer must keep the order of the request and
        // hold no more episodes than it.
        const auto& givenEpisodes = asked["Spell"]["Episodes"];
        for (rapidjson::SizeType index = 0; index < response["Episodes"].Size(); ++index)
            records.push_back({"episode " + std::to_string(index + 1),
                               {valuesOf(response["Episodes"][index]), valuesOf(givenEpisodes[index])}});
        if (steps.contains("spell")) {
            // A spell of one episode is written from that episode's record.
            Values given = valuesOf(asked["Spell"]);
            // merge adds only the names `given` lacks, so the spell's own values win. A spell with
            // Id "S" and an episode with Id "1" and Age "30" give Id "S" and Age "30".
            if (response["Episodes"].Size() == 1) given.merge(valuesOf(givenEpisodes[0]));
            // The pair holds the answered values first and the given ones second, as for the
            // episodes above; the loop below unpacks them in that order.
            records.push_back({"spell", {valuesOf(response), given}});
        }
        for (const auto& [record, values] : records) {
            const auto& [answered, given] = values;
            // The items the record's step reports setting, and the flags its decisions gave.
            std::vector<std::string> explained;
            const auto collect = [&explained](const TraceNode& node) {
                // Other kinds, such as "search" or "condition", tell what was looked at but do not
                // count as explaining a value.
                if (node.kind != "derived" && node.kind != "decided") return;
                explained.push_back(text(node, "Item"));
                // The flag travels as a field of the decision rather than as an item of its own,
                // so it is entered here under the name the response uses.
                if (node.find("Flag") != nullptr) explained.push_back("GroupingMethodFlag");
            };
            eachEvent(*steps.at(record), collect);
            // With a single episode the spell's values may have been set while that episode was
            // traced, so its events count for the spell too.
            if (record == "spell" && response["Episodes"].Size() == 1) eachEvent(*steps.at("episode 1"), collect);
            for (const auto& [item, value] : answered) {
                // These three members are not looked for among the events, and an empty value
                // needs no explanation.
                if (item == "Id" || item == "Success" || item == "Errors" || value.empty()) continue;
                const auto request = given.find(item);
                // A value passed through unchanged needs no event. Here `request` is the item
                // found in the given record, not the request text of the outer loop.
                if (request != given.end() && request->second == value) continue;
                // Only the item's name must appear among the events; that the event carries the
                // same value is not checked here.
                EXPECT_NE(std::find(explained.begin(), explained.end(), item), explained.end())
                    << record << " answers " << item << " " << value << " with no event that set it";
            }
        }
    }
}

TEST(ExplainerTest, DefaultMethodFillsOnlyAMissingGroup) {
    // The group is put in as the first member and the rest of the object stays as it was.
    EXPECT_EQ(host::withDefaultGroup(R"({"Spell":{}})", "EM"), R"({"Group":"EM","Spell":{}})");
    EXPECT_EQ(host::withDefaultGroup("{}", "EM"), R"({"Group":"EM"})");
    // A group already named is kept, even though it differs from the default.
    EXPECT_EQ(host::withDefaultGroup(R"({"Group":"NRD"})", "EM"), R"({"Group":"NRD"})");
    // A text that is not a JSON object, be it an array or broken JSON, comes back untouched.
    EXPECT_EQ(host::withDefaultGroup("[1]", "EM"), "[1]");
    EXPECT_EQ(host::withDefaultGroup("{", "EM"), "{");
    const host::Explanation explanation =
        demoExplainer().explain(R"({"Spell":{"Id":"1","Episodes":[{"Id":"1","Age":"30"}]}})", "EM");
    // The same default reaches the grouping through the second argument of explain(): this request
    // names no group and is still traced as EM.
    EXPECT_EQ(explanation.trace.method, "EM");
}

TEST(ExplainerTest, ApcSpellNamesTheDominantEpisodeAndTheProcedureThatMadeIt) {
    // The trace is taken out of the temporary explanation into a variable, because the nodes found
    // below point into it.
    const Trace trace = demoExplainer().explain(exampleRequest("apc", "APC-10 ")).trace;
    ASSERT_TRUE(trace.grouped);
    EXPECT_EQ(trace.method, "APC");
    const auto dominant = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "fact" && text(node, "Name") == "dominant episode" && within(steps, "spell");
    });
    // Exactly one such fact may exist, and front() needs at least one, so a wrong count has to end
    // the test here.
    ASSERT_EQ(dominant.size(), 1u);
    EXPECT_EQ(text(*dominant.front(), "Value"), "episode 2 (Id \"2\"): the highest procedure");
    const auto highest = find(trace, [](const TraceNode& node, const auto&) {
        return node.kind == "fact" && text(node, "Name") == "highest procedure";
    });
    ASSERT_EQ(highest.size(), 1u);
    // The fact's text is only searched for the code, so its wording may change without breaking
    // this test.
    EXPECT_NE(text(*highest.front(), "Value").find("H011"), std::string::npos);
    // The spell's procedure HRG: table, code, the entry rule that split it and its result.
    const auto results = find(trace, [](const TraceNode& node, const auto& steps) {
        return node.kind == "result" && within(steps, "spell") && within(steps, "procedure HRG");
    });
    // Both steps must lie above the event, which keeps out the results that belong to the single
    // episodes.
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
    // std::get throws if "Read" holds another type, which fails the test; text() would have turned
    // that into an empty string.
    const auto& read = std::get<std::vector<host::ListedCode>>(*conditions.front()->find("Read"));
    ASSERT_EQ(read.size(), 1u);
    // The age the condition read was "12", and it was found on the list AgeChild named above.
    EXPECT_EQ(read.front().code, "12");
    EXPECT_TRUE(read.front().listed);
}

TEST(ExplainerTest, UnbundledStepNamesEachTableHitAndTheCodesItBlanked) {
    const Trace trace = demoExplainer().explain(exampleRequest("apc", "APC-08 ")).trace;
    std::vector<std::string> appended;
    for (const TraceNode* node : find(trace, [](const TraceNode&node, const auto&steps) {
             return node.kind == "derived" && text(node, "Item") == "UnbundledHRG" && within(steps, "unbundled HRGs");
         })) {
        // One input each is required because the next lines read inputs[0] only. Its value and
        // index are optional, and value() throws if either is absent.
        const auto& inputs = std::get<std::vector<host::ItemValue>>(*node->find("Inputs"));
        ASSERT_EQ(inputs.size(), 1u);
        appended.push_back(text(*node, "Value") + " from " + text(*node, "Table") + " for " + inputs[0].value.value() +
                           " at Index " + std::to_string(inputs[0].index.value()));
    }
    // The order counts as well as the content. Index 3 is missing because the code there, Y973,
    // was blanked by the rule checked below and gave no HRG of its own.
    EXPECT_EQ(appended, (std::vector<std::string>{
                            "SB01Z from UChem1 for X701 at Index 0", "SB12Z from UChem2 for X721 at Index 1",
                            "RD21A from URad for U051 at Index 2", "VC04Z*12 from Urehab for U501 at Index 4"}));
    // The imaging entry rule consumed the contrast code after the trigger code.
    const auto byRule = find(trace, [](const TraceNode& node, const auto&) {
        return node.kind == "blanked" && text(node, "Rule") == "URAD_CONTRAST";
    });
    ASSERT_EQ(byRule.size(), 1u);
    const auto& codes = std::get<std::vector<host::ItemValue>>(*byRule.front()->find("Codes"));
    ASSERT_EQ(codes.size(), 1u);
    // Value and index are compared as optionals, so an absent one counts as different instead of
    // throwing.
    EXPECT_EQ(codes[0].value, "Y973");
    EXPECT_EQ(codes[0].index, 3);
}

// The events that say why a record got what it got, for the cases a coder
// asked about: each names its record, an event kind and item, and what the
// event must carry.
TEST(ExplainerTest, DecisionsAndDerivedValuesNameTheInputsThatDecided) {
    // Record, kind, item and value together select the event; the remaining members say what that
    // event must then carry.
    struct Case {
        const char* method;
        const char* id;
        const char* record;
        const char* kind;
        const char* item;
        const char* value;
        // A part of the "How" text, so a case does not fix the whole sentence.
        const char* howMentions;
        std::vector<std::string> inputs;  // "Item[index]=value" or "Item=value"
        // The value the event must report as replaced; if left null, "Before" is not checked.
        const char* before = nullptr;
    };
    // Each entry names one example request and the single event to look for in it. An empty input
    // list is a demand too: the event must then name no inputs.
    const Case cases[] = {
        // The smallest of two matching pairs wins, and the pair is named.
        {"em", "EM-06 ", "episode 1", "outcome", "HRG", "VB05Z", "smallest", {"Invest[0]=06", "Treat[0]=03"}},
        // "24" supplied for a missing investigation.
        {"em", "EM-03 ", "episode 1", "derived", "Invest", "24", "no investigation", {"Treat[0]=01"}},
        // The patient group overrides the pair's HRG.
        {"em", "EM-05 ", "episode 1", "outcome", "HRG", "VB11Z", "patient group", {"AEPatGroup=70"}, "VB07Z"},
        // The attendance and the multi-professional code decide.
        {"nac",
         "NAC-02 ",
         "episode 1",
         "outcome",
         "HRG",
         "WF02D",
         "multi-professional",
         {"FIRSTATT=3", "Procedure[0]=X622"}},
        // "01" added to the activity codes for a death on the day.
        {"ncc",
         "NCC-02 ",
         "episode 1",
         "derived",
         "CCAC",
         "01",
         "death on the day",
         {"DISMETH=4", "DISDATE=20230405", "CCDate=20230405"}},
        // A death on a day before the discharge reads as "9".
        {"pcc",
         "PCC-02 ",
         "episode 1",
         "derived",
         "DISMETH",
         "9",
         "other than the discharge day",
         {"CCDate=20230401", "DISDATE=20230402"},
         "4"},
        // The dominant code is named with the value of the code it beat.
        {"pcc", "PCC-02 ", "episode 2", "derived", "DomCC", "52", "\"53\" 4", {"CCAC[0]=52"}},
        // A unit function's entry, and the unit function.
        {"acc", "ACC-01 ", "episode 1", "outcome", "HRG", "XC03Z", "entry", {"ACC_CCUF=01"}},
        {"nrd", "NRD-01 ", "episode 1", "outcome", "HRG", "LD02A", "modality", {"RenalMod=HD"}},
        // An APC episode's HRG through the candidate that gave it.
        {"apc", "APC-01 ", "episode 1", "outcome", "HRG", "EB10A", "first candidate", {"Diagnosis[0]=I219"}},
        // An invalid value replaced by its default.
        {"acc", "ACC-06 ", "episode 1", "derived", "ARSD", "0", "default", {}, "99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + c.record + " " + c.kind + " " + c.item);
        const Trace trace = demoExplainer().explain(exampleRequest(c.method, c.id)).trace;
        const auto steps = recordSteps(trace);
        // Has to come before steps.at() below, which would throw for a record that was not traced.
        ASSERT_TRUE(steps.contains(c.record));
        const TraceNode* found = nullptr;
        eachEvent(*steps.at(c.record), [&](const TraceNode& node) {
            // Overwritten at each match, so if several events fit, the last one in the trace is
            // the one examined.
            if (node.kind == c.kind && text(node, "Item") == c.item && text(node, "Value") == c.value) found = &node;
        });
        ASSERT_NE(found, nullptr);
        EXPECT_NE(text(*found, "How").find(c.howMentions), std::string::npos) << text(*found, "How");
        std::vector<std::string> inputs;
        // A decision taken from a candidate names the candidate's inputs.
        const host::TraceValue* values = found->find("Inputs");
        // "ViaInputs" is read only if the event has no "Inputs" of its own; with neither, the list
        // stays empty.
        if (values == nullptr) values = found->find("ViaInputs");
        if (values != nullptr) {
            // Written in the form the cases use: "Diagnosis[0]=I219" for an input with an index,
            // "ACC_CCUF=01" for one without, and "(absent)" in place of a missing value.
            for (const host::ItemValue& input : std::get<std::vector<host::ItemValue>>(*values))
                inputs.push_back(input.item + (input.index ? "[" + std::to_string(*input.index) + "]" : "") + "=" +
                                 input.value.value_or("(absent)"));
        }
        // Compares the whole list in order, so an extra input fails the case just as a missing one
        // does.
        EXPECT_EQ(inputs, c.inputs);
        if (c.before != nullptr) {
            EXPECT_EQ(text(*found, "Before"), c.before);
        }
    }
}

// The rendered tree gives both counts side by side: the entry at Index 0 is called 1 and the one
// at Index 3 is called 4. These checks would catch a shift in either of them.
TEST(ExplainerTest, PositionsCountFromOneBesideTheResponsesIndexFromZero) {
    const std::string errors = host::traceTree(demoExplainer().explain(exampleRequest("apc", "APC-12 ")).trace);
    EXPECT_NE(errors.find("error on Diagnosis 1 (Index 0), value \"\": is blank"), std::string::npos) << errors;
    const std::string unbundled = host::traceTree(demoExplainer().explain(exampleRequest("apc", "APC-08 ")).trace);
    EXPECT_NE(unbundled.find("blanked Procedure 4 (Index 3) \"Y973\" by the entry rule \"URAD_CONTRAST\""),
              std::string::npos)
        << unbundled;
    // Here the position also stands without its index: the code after Procedure 1 is shown as
    // "read 2".
    const std::string gate = host::traceTree(demoExplainer().explain(exampleRequest("apc", "APC-02 ")).trace);
    EXPECT_NE(gate.find("Procedure after the gate (Procedure 1, Index 0)"), std::string::npos) << gate;
    EXPECT_NE(gate.find("read 2 \"Y751\" (listed)"), std::string::npos) << gate;
}

TEST(ExplainerTest, ErrorHrgTraceCarriesTheErrorsAsRaised) {
    const host::Explanation explanation = demoExplainer().explain(exampleRequest("apc", "APC-12 "));
    EXPECT_NE(explanation.response.find("UZ01Z"), std::string::npos);
    const auto errors = find(explanation.trace, [](const TraceNode& node, const auto& steps) {
        // Limited to the "input checks" step, so that errors reported elsewhere in the trace
        // cannot satisfy the test.
        return node.kind == "error" && within(steps, "input checks");
    });
    ASSERT_FALSE(errors.empty());
    std::vector<std::string> fields;
    for (const TraceNode* error : errors) fields.push_back(text(*error, "Field"));
    // Looks only for the two fields among the errors; their order and any further errors are left
    // open.
    EXPECT_NE(std::find(fields.begin(), fields.end(), "Diagnosis"), fields.end());
    EXPECT_NE(std::find(fields.begin(), fields.end(), "Age"), fields.end());
    const std::string tree = host::traceTree(explanation.trace);
    EXPECT_NE(tree.find("chosen: HRG \"UZ01Z\", flag \"U\", in step \"episode\": the episode has grouping errors"),
              std::string::npos)
        << tree;
    // The outcome repeats the errors behind it. Diagnosis is a list and so carries its position
    // and index, while Age is a single value and carries neither.
    EXPECT_NE(tree.find("errors Diagnosis 1 (Index 0) \"\": is blank; Age \"abc\": is invalid"), std::string::npos)
        << tree;
}

TEST(ExplainerTest, TraceJsonIsOneParsableLine) {
    const std::string line = demoExplainer().explainJson(exampleRequest("apc", "APC-01 "));
    // A line break inside would split the trace in two for a reader that takes one JSON text a
    // line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // rfind with position 0 can match only at the very start, so this tests the prefix. The
    // response stands there as a nested object, not as a quoted string, and the trace follows it.
    EXPECT_EQ(line.rfind("{\"Response\":{\"Success\":false", 0), 0u);
    EXPECT_NE(line.find("\"Trace\":{\"Grouped\":true,\"Method\":\"APC\",\"Events\":["), std::string::npos);
}

}  // namespace
}  // namespace velmar::test
