/*
 * Traces the largest HRG changes between two releases back to the changed reference rows behind
 * them, and writes the result as JSON. The movements are ranked and cut to a limit, sample spells
 * are collected from the file of changed spells, their requests are fetched from the input, and
 * both releases explain each request that was found. The traces are then tested against the row
 * differences. The steps share the samples, which are stored without requests, filled through
 * pointers and read last, so their order matters. A sample whose request stays empty is listed but
 * not explained.
 */
#include "host/runs/MovementReasons.h"

#include "host/CommandErrors.h"
#include "host/dictionary/DataDictionary.h"
#include "host/plugin/InstallPaths.h"
#include "host/refcheck/ReferenceDiff.h"
#include "host/trace/Explainer.h"
#include "plugin/InProcessCore.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace velmar::host {
namespace {

using MovementKey = ReleaseComparison::MovementKey;

// A sample spell: where it was read, its key, and its request once read again.
struct Sample {
    // Compared with a source's name, not its path, when the request is looked up again.
    std::string source;
    // Stays 0 when the changed spell gives no integer line. Lines are counted from 1 in JSON Lines
    // input, so such a sample finds no request there.
    std::int64_t line = 0;
    std::string key;
    // Empty until readRequests fills it; if it is still empty afterwards, the sample is not
    // explained.
    std::string request;
};

std::string member(const rapidjson::Value& object, const char* name) {
    // A missing member and one that is not a string both give an empty string, so callers cannot
    // tell them apart. The length is passed on so that a NUL character inside the text does not
    // cut it short.
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsString()
               ? std::string(found->value.GetString(), found->value.GetStringLength())
               : std::string();
}

std::string jsonText(const rapidjson::Value& value) {
    // ResponseOutcome::read is given text, so a response nested in a changed spell's line is
    // written out again as JSON of its own.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The movements one changed spell made, counted as the comparison counts
// them: each episode's HRG by position, and an "APC" spell's own.
std::set<MovementKey> movementsOf(const std::string& method, const ResponseOutcome& before,
                                  const ResponseOutcome& after) {
    // A set, so a spell whose episodes make the same movement twice yields it once and cannot fill
    // two sample places of one movement.
    std::set<MovementKey> moved;
    const std::size_t count = std::max(before.episodeHrgs.size(), after.episodeHrgs.size());
    // The longer list sets the range, and a missing episode counts as an empty HRG. With A, B
    // before and A, C, D after, position 0 is unchanged, position 1 gives B to C and position 2
    // gives empty to D.
    for (std::size_t index = 0; index < count; ++index) {
        const std::string from = index < before.episodeHrgs.size() ? before.episodeHrgs[index] : std::string();
        const std::string to = index < after.episodeHrgs.size() ? after.episodeHrgs[index] : std::string();
        if (from != to) moved.emplace(method, from, to);
    }
    // An absent spell HRG differs from a present one, so gaining or losing it is a movement from
    // or to the empty string.
    if ((before.spellHrg || after.spellHrg) && before.spellHrg != after.spellHrg)
        moved.emplace(method, before.spellHrg.value_or(""), after.spellHrg.value_or(""));
    return moved;
}

// Every event of a trace, depth first.
void eachEvent(const std::vector<TraceNode>& nodes, const std::function<void(const TraceNode&)>& visit) {
    // A parent is visited before its children, which keeps events in recorded order; outcomesOf
    // relies on this when it compares sequences.
    for (const TraceNode& node : nodes) {
        visit(node);
        eachEvent(node.children, visit);
    }
}

std::string field(const TraceNode& node, std::string_view name) {
    // An absent field and one holding something other than a string both read as empty, so a
    // comparison with an empty key column succeeds for either.
    const TraceValue* value = node.find(name);
    const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
    return text ? *text : std::string();
}

bool readCode(const TraceNode& node, std::string_view name, const std::string& code) {
    // The codes of a field are held in one of two list types, so both are tried. A field that is
    // absent or of another type counts as not read.
    const TraceValue* value = node.find(name);
    if (const auto* codes = value ? std::get_if<std::vector<ListedCode>>(value) : nullptr)
        return std::any_of(codes->begin(), codes->end(), [&](const ListedCode& read) { return read.code == code; });
    if (const auto* values = value ? std::get_if<std::vector<ItemValue>>(value) : nullptr)
        return std::any_of(values->begin(), values->end(), [&](const ItemValue& read) { return read.value == code; });
    return false;
}

std::string keyColumn(const FileDiff& diff, const RowChange& change, std::string_view column) {
    // Key column names and key values are parallel lists, and the loop stops at the shorter. A
    // column that is not part of the key gives an empty string.
    for (std::size_t index = 0; index < diff.keyColumns.size() && index < change.key.size(); ++index)
        if (diff.keyColumns[index] == column) return change.key[index];
    return {};
}

// Whether a search of the row's table, classification and code found the
// row's entry (its gate rule and its entry rule).
bool foundEntry(const TraceNode& node, const FileDiff& diff, const RowChange& change) {
    // The search itself must match on table, classification and code; only then are its direct
    // children examined. The row's "Rule" column is compared with the trace's "EntryRule" field,
    // as the two sides name it differently.
    if (node.kind != "search" || field(node, "Table") != keyColumn(diff, change, "Table") ||
        field(node, "Classification") != keyColumn(diff, change, "Classification") ||
        field(node, "Code") != keyColumn(diff, change, "Code"))
        return false;
    return std::any_of(node.children.begin(), node.children.end(), [&](const TraceNode& result) {
        return result.kind == "result" && field(result, "GateRule") == keyColumn(diff, change, "GateRule") &&
               field(result, "EntryRule") == keyColumn(diff, change, "Rule");
    });
}

// The outcomes (held or not) of each evaluation of a rule, in order.
std::vector<bool> outcomesOf(const Trace& trace, const std::string& rule) {
    // One entry is kept per evaluation, so the vectors of two releases differ when a result
    // changes and also when the rule is evaluated a different number of times: none against one
    // false is already a difference.
    std::vector<bool> outcomes;
    eachEvent(trace.events, [&](const TraceNode& node) {
        if (node.kind != "rule" || field(node, "Rule") != rule) return;
        const TraceValue* held = node.find("Held");
        // A missing "Held", or one that is not a boolean, is recorded as false rather than
        // dropped, so the positions still match the evaluations.
        outcomes.push_back(held != nullptr && std::get_if<bool>(held) != nullptr && *std::get_if<bool>(held));
    });
    return outcomes;
}

// Whether the grouping that `trace` records read the changed row in a way
// that can matter: a trigger entry found, a list's code read, a validation
// list's value refused, a combination's code met. (A rule matters when its
// outcomes differ between the releases: see touches.)
bool reads(const Trace& trace, const FileDiff& diff, const RowChange& change) {
    bool found = false;
    const std::string& table = diff.tableName;
    eachEvent(trace.events, [&](const TraceNode& node) {
        // The walk cannot be broken off, so later events return at once. Without this, the next
        // event would overwrite a match with its own result.
        if (found) return;
        if (table == "triggers") {
            found = foundEntry(node, diff, change);
        } else if (table == "lists") {
            const std::string list = keyColumn(diff, change, "List");
            const std::string code = keyColumn(diff, change, "Code");
            if (node.kind == "condition")
                found =
                    field(node, "List") == list && (readCode(node, "Read", code) || readCode(node, "ReadOld", code));
            else if (node.kind == "derived" || node.kind == "decided")
                // A hierarchy ranks codes: a value derived by it names the list.
                found = field(node, "How").find(list) != std::string::npos &&
                        (field(node, "Value") == code || readCode(node, "Inputs", code));
        } else if (table == "validation-lists") {
            // A value refused under the list the item is checked against.
            static const DataDictionary dictionary(builtInDictionary());
            // The value alone is not enough: the field's own list, looked up in the dictionary,
            // must be the changed row's list, as the same value may be refused for a field checked
            // against another list. The message is compared in full, so this depends on its exact
            // wording.
            found = node.kind == "error" && field(node, "Message") == "is invalid" &&
                    field(node, "Value") == keyColumn(diff, change, "Value") &&
                    dictionary.listOf(field(node, "Field")) == keyColumn(diff, change, "List");
        } else if (table == "combinations") {
            // The fact's value must begin with the code in quotes. The closing quote is part of
            // the test, so code "AB1" does not match a value that begins with "AB12". A derived
            // procedure matches through the code it had before.
            const std::string code = keyColumn(diff, change, "Combination");
            found = (node.kind == "fact" && field(node, "Name") == "combination code" &&
                     field(node, "Value").rfind("\"" + code + "\"", 0) == 0) ||
                    (node.kind == "derived" && field(node, "Item") == "Procedure" && field(node, "Before") == code);
        }
    });
    return found;
}

// The requests of the samples, read again from the comparison's input.
bool readRequests(std::vector<Sample*>& samples, const SpellInputOptions& input, const SchemaFields& schema) {
    // All sources are checked before one is opened, so a false result means that no sample has
    // been given a request. explainMovements depends on that, because it then creates no
    // explainers.
    for (const SpellInputOptions::Source& source : input.sources)
        if (source.path.empty()) return false;  // standard input is gone
    if (input.input == SpellInputOptions::Format::jsonLines) {
        for (const SpellInputOptions::Source& source : input.sources) {
            // Samples are grouped by line number because one spell can be a sample of several
            // movements, and each of those copies needs the request.
            std::map<std::int64_t, std::vector<Sample*>> wanted;
            for (Sample* sample : samples)
                if (sample->source == source.name) wanted[sample->line].push_back(sample);
            // A source with no samples is not opened, and the loop below can rely on a last wanted
            // line.
            if (wanted.empty()) continue;
            std::ifstream file(source.path, std::ios::binary);
            if (!file) throw InputOutputError("cannot open " + source.path + " again for the movements' samples");
            std::string line;
            // Every line is counted, blank ones included, and reading ends once the highest wanted
            // number has been passed.
            for (std::int64_t number = 1; std::getline(file, line) && number <= wanted.rbegin()->first; ++number) {
                // Lines are split at the line feed only, and the file is opened as binary, so a
                // carriage return before it would otherwise stay in the request.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (const auto found = wanted.find(number); found != wanted.end())
                    for (Sample* sample : found->second) sample->request = line;
            }
        }
        return true;
    }
    // Here a request has to be assembled by SpellSource, so the input is read from the start until
    // every sample is filled or the input ends. A sample that matches nothing keeps an empty
    // request, and the result is still true.
    SpellSource spells(input, schema);
    InputSpell spell;
    std::size_t left = samples.size();
    while (left > 0 && spells.next(spell)) {
        for (Sample* sample : samples) {
            // Key, line and source must all agree, and a sample already filled is passed over so
            // that it is not counted off twice.
            if (sample->request.empty() && sample->key == spell.key && sample->line == spell.line &&
                sample->source == spell.sourceName) {
                sample->request = spell.request;
                --left;
            }
        }
    }
    return true;
}

}  // namespace

MovementReasons explainMovements(const ReleaseComparison& figures, const SpellInputOptions& input,
                                 const SchemaFields& schema, const std::string& changedFile, const std::string& oldData,
                                 const std::string& newData, std::size_t limit) {
    MovementReasons reasons;
    // The largest movements, by episodes, then spells, then key.
    std::vector<std::pair<MovementKey, ReleaseComparison::Movement>> largest;
    // The key holds method, old HRG and new HRG; entries whose two HRGs are equal are left out
    // before ranking, so they take up none of the limit.
    for (const auto& [key, movement] : figures.movements())
        if (std::get<1>(key) != std::get<2>(key)) largest.emplace_back(key, movement);
    // The key settles ties in episodes and spells, so the ranking, and with it the cut at the
    // limit, is the same from run to run.
    std::sort(largest.begin(), largest.end(), [](const auto& left, const auto& right) {
        if (left.second.episodes != right.second.episodes) return left.second.episodes > right.second.episodes;
        if (left.second.spells != right.second.spells) return left.second.spells > right.second.spells;
        return left.first < right.first;
    });
    if (largest.size() > limit) largest.resize(limit);
    // With nothing to explain, or a limit of 0, the result is empty, `reread` keeps its initial
    // true and no file is opened.
    if (largest.empty()) return reasons;
    std::map<MovementKey, std::vector<Sample>> samples;
    // Creates an empty list for each movement kept. The lookup below uses these entries to ignore
    // movements beyond the limit.
    for (const auto& [key, movement] : largest) samples[key];

    // Up to three samples of each, in input order. Reading stops once each
    // movement has as many as it can have: no more spells than its episodes
    // and spells counted make it (a large file's changed spells are mostly
    // of the movements already sampled).
    std::size_t unfilled = 0;
    // For example, 1 episode and 0 spells want one sample, while 2 episodes and 5 spells want
    // min(3, 7) = 3. A movement that wants none is not counted as unfilled, since nothing would
    // ever count it off.
    std::map<MovementKey, std::size_t> wantedCount;
    for (const auto& [key, movement] : largest) {
        wantedCount[key] = static_cast<std::size_t>(std::min<std::int64_t>(3, movement.episodes + movement.spells));
        if (wantedCount[key] > 0) ++unfilled;
    }
    std::ifstream changed(changedFile, std::ios::binary);
    if (!changed) throw InputOutputError("cannot read " + changedFile);
    std::string line;
    while (unfilled > 0 && std::getline(changed, line)) {
        rapidjson::Document spell;
        spell.Parse(line.c_str(), line.size());
        // A line that is not a JSON object with both responses is skipped; the accesses to "old"
        // and "new" below need them to exist.
        if (spell.HasParseError() || !spell.IsObject() || !spell.HasMember("old") || !spell.HasMember("new")) continue;
        const std::string method = member(spell, "method");
        const ResponseOutcome before = ResponseOutcome::read(jsonText(spell["old"]));
        const ResponseOutcome after = ResponseOutcome::read(jsonText(spell["new"]));
        for (const MovementKey& key : movementsOf(method, before, after)) {
            auto wanted = samples.find(key);
            if (wanted == samples.end() || wanted->second.size() >= wantedCount[key]) continue;
            const auto lineNumber = spell.FindMember("line");
            // The request is left empty here, to be filled by readRequests.
            wanted->second.push_back(Sample{
                member(spell, "source"),
                lineNumber != spell.MemberEnd() && lineNumber->value.IsInt64() ? lineNumber->value.GetInt64() : 0,
                member(spell, "key"),
                {}});
            // Tested right after an addition, and full lists are skipped above, so each movement
            // is counted off exactly once.
            if (wanted->second.size() == wantedCount[key]) --unfilled;
        }
    }

    // These pointers lead into the sample lists, so they are taken only when collection is over:
    // adding another sample could move a list's elements and leave them dangling.
    std::vector<Sample*> all;
    for (auto& [key, list] : samples)
        for (Sample& sample : list) all.push_back(&sample);
    reasons.reread = readRequests(all, input, schema);

    // The rows that changed, and which of them each sample's grouping read.
    std::vector<FileDiff> diffs;
    // Filled only when the requests could be read again. The check for an empty request below is
    // therefore also what keeps an empty optional from being used.
    std::optional<Explainer> oldExplainer;
    std::optional<Explainer> newExplainer;
    if (reasons.reread) {
        const std::string key = referenceFileKey();
        diffs = diffReferenceData(readStoredRows(withTrailingSeparator(oldData), key),
                                  readStoredRows(withTrailingSeparator(newData), key));
        oldExplainer.emplace(oldData);
        newExplainer.emplace(newData);
    }
    const std::string defaultMethod = input.assembly.method.value_or("");
    for (const auto& [key, movement] : largest) {
        MovementReason reason{
            std::get<0>(key), std::get<1>(key), std::get<2>(key), movement.episodes, movement.spells, {}, {}};
        // Ordered by file and then by change, so the changes of a movement are reported in the
        // order of the differences.
        std::map<std::pair<std::size_t, std::size_t>, std::int64_t> touched;  // (file, change) -> samples
        for (const Sample& sample : samples[key]) {
            // The key is listed before the request is checked, so a sample that could not be read
            // again still appears.
            reason.samples.push_back(sample.key);
            if (sample.request.empty()) continue;
            // Each sample is explained once per release, and all changed rows are then tested
            // against the same two traces.
            const Trace before = oldExplainer->explain(sample.request, defaultMethod).trace;
            const Trace after = newExplainer->explain(sample.request, defaultMethod).trace;
            for (std::size_t file = 0; file < diffs.size(); ++file) {
                for (std::size_t index = 0; index < diffs[file].changes.size(); ++index) {
                    const RowChange& change = diffs[file].changes[index];
                    // A rule's row is judged by comparing the releases, since merely being
                    // evaluated says nothing about its effect. For the other tables a match in
                    // either trace is enough, so a row added or removed can be found in the one
                    // release that has it.
                    const bool matters = diffs[file].tableName == "rules"
                                             ? outcomesOf(before, keyColumn(diffs[file], change, "Rule")) !=
                                                   outcomesOf(after, keyColumn(diffs[file], change, "Rule"))
                                             : reads(before, diffs[file], change) || reads(after, diffs[file], change);
                    // Counts samples, not readings: a sample that met the row under both releases
                    // adds 1.
                    if (matters) ++touched[{file, index}];
                }
            }
        }
        for (const auto& [where, count] : touched) {
            const FileDiff& diff = diffs[where.first];
            const RowChange& change = diff.changes[where.second];
            reason.changes.push_back({diff.fileName, changeTable(diff, change), changeText(diff, change), count});
        }
        reasons.movements.push_back(std::move(reason));
    }
    return reasons;
}

std::string movementReasonsJson(const MovementReasons& reasons) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto text = [&writer](const std::string& value) {
        // The size is given explicitly, so a NUL character within a value does not end it early.
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    writer.Key("Reread");
    writer.Bool(reasons.reread);
    writer.Key("Movements");
    writer.StartArray();
    // The order is that of explainMovements, largest movement first.
    for (const MovementReason& reason : reasons.movements) {
        writer.StartObject();
        writer.Key("Method");
        text(reason.method);
        writer.Key("OldHRG");
        text(reason.oldHrg);
        writer.Key("NewHRG");
        text(reason.newHrg);
        writer.Key("Episodes");
        writer.Int64(reason.episodes);
        writer.Key("Spells");
        writer.Int64(reason.spells);
        writer.Key("Samples");
        writer.StartArray();
        for (const std::string& sample : reason.samples) text(sample);
        writer.EndArray();
        writer.Key("Changes");
        writer.StartArray();
        for (const TouchingChange& change : reason.changes) {
            writer.StartObject();
            writer.Key("File");
            text(change.file);
            writer.Key("Table");
            text(change.table);
            writer.Key("Change");
            text(change.text);
            writer.Key("Samples");
            // This "Samples" is a number, how many of the movement's samples the change touched,
            // whereas the movement's own "Samples" is the list of their keys.
            writer.Int64(change.samples);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace velmar::host
