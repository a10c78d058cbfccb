/*
 * Works out which columns of a CSV header feed which items of a request. Rules are first parsed
 * from a mapping text and checked against the schema, with no header needed; the mapping
 * constructor then applies them to the header of one source. There the key, order and method
 * columns are settled first, then the rules, then the remaining columns by their own names, and
 * last the numbered columns that make up lists. The order counts, because a column taken by one
 * stage is passed over by the matching by name that follows. What stays is kept as column indexes,
 * grouped by item, and a contradiction ends in an exception that names the place.
 */
#include "host/input/csv/ColumnMapping.h"

#include "host/HostErrors.h"
#include "host/input/csv/SpellAssembler.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <unordered_map>

namespace velmar::host {

namespace {

constexpr std::string_view spellPrefix = "spell.";
// Bounds how far apart the ends of a range may be, so that a mistyped number cannot build a huge
// list of names.
constexpr long maximumRangeLength = 1000;

// A carriage return is dropped at the end only, which is where std::getline leaves it when lines
// end in CR LF. The result is a copy, so it does not depend on the text passed in.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

// "NAME" and the number of a column "NAME<digits>", or nullopt when the name
// does not end in digits.
std::optional<std::pair<std::string_view, long>> splitNumber(std::string_view name, std::size_t& digitCount) {
    std::size_t end = name.size();
    std::size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    // Set even when nullopt is returned, so callers can read it either way. It keeps the written
    // width, which the number loses: "DIAG_01" gives "DIAG_", 1 and a count of 2.
    digitCount = end - start;
    // Nine digits fit even a 32-bit long, so the conversion below cannot overflow and its result
    // needs no check. A name with ten or more digits at its end counts as having no number.
    if (digitCount == 0 || digitCount > 9) return std::nullopt;
    long number = 0;
    std::from_chars(name.data() + start, name.data() + end, number);
    // The prefix is a view into `name` and must not outlive it.
    return std::make_pair(name.substr(0, start), number);
}

// Writes out the columns of FIRST..LAST, both ends included, in counting order: "DIAG_08" and
// "DIAG_11" give DIAG_08, DIAG_09, DIAG_10 and DIAG_11. The prefixes must match exactly, case
// included.
std::vector<std::string> expandRange(std::string_view first, std::string_view last, const std::string& where) {
    std::size_t firstDigits = 0;
    std::size_t lastDigits = 0;
    auto from = splitNumber(first, firstDigits);
    auto to = splitNumber(last, lastDigits);
    if (!from || !to || from->first != to->first) {
        throw UsageError(where + ": a range is written FIRST..LAST with one prefix and numbers at the end (" +
                         std::string(first) + ".." + std::string(last) + ")");
    }
    // Equal ends pass and give one column. The difference must stay below the limit because both
    // ends count: 0 to 999 is 1000 columns and passes, 0 to 1000 is refused.
    if (to->second < from->second || to->second - from->second >= maximumRangeLength) {
        throw UsageError(where + ": the range " + std::string(first) + ".." + std::string(last) +
                         " does not count up (at most " + std::to_string(maximumRangeLength) + " columns)");
    }
    // FIRST alone sets the width, and only when it has a leading zero before another digit:
    // "D08..D11" pads to two digits, while "D8..D11" and "D0..D2" do not pad. Numbers that outgrow
    // the width are written in full, so "D99" is followed by "D100".
    const bool padded = firstDigits > 1 && first[first.size() - firstDigits] == '0';
    std::vector<std::string> columns;
    for (long number = from->second; number <= to->second; ++number) {
        std::string digits = std::to_string(number);
        if (padded && digits.size() < firstDigits) digits.insert(0, firstDigits - digits.size(), '0');
        columns.push_back(std::string(from->first) + digits);
    }
    return columns;
}

// A column name as it compares for a hint: without spaces at either end, in
// lower case, and with the zeros that lead its number dropped ("DIAG_01 "
// and "diag_1" compare equal).
std::string looseSpelling(std::string_view name) {
    std::string text = trimmed(name);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::size_t digits = text.size();
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
    // The last digit always stays, so a number of zeros alone keeps one: "X00" becomes "x0". For
    // "DIAG_01" the digits start at 5 and this stops at 6, so one character is erased.
    std::size_t zeros = digits;
    while (zeros + 1 < text.size() && text[zeros] == '0') ++zeros;
    text.erase(digits, zeros - digits);
    return text;
}

// " (the header has \"AGE \": ...)" for the first header column that is
// `column` spelt another way, or "" when none is.
std::string nearestSpelling(const std::vector<std::string>& header, const std::vector<std::string>& columns) {
    // Columns are tried in the order of the rule, so for a range the hint is about the first one
    // that has a near match, wherever that stands in the header.
    for (const std::string& column : columns) {
        const std::string loose = looseSpelling(column);
        for (const std::string& name : header) {
            if (name != column && !name.empty() && looseSpelling(name) == loose) {
                const bool spaced = trimmed(name) != name;
                return " (the header has \"" + name +
                       "\": names are matched exactly, spaces, case and the zeros "
                       "of a number included" +
                       (spaced ? "; a name in double quotes keeps its spaces: \"" + name + "\"" : "") + ")";
            }
        }
    }
    return {};
}

// The byte that seems to delimit a header read as one column, or 0.
char likelyDelimiter(const std::vector<std::string>& header) {
    // Two or more columns show that the delimiter did split the header, so no guess is made.
    if (header.size() != 1) return 0;
    // The order decides when several candidates occur: "A;B,C" gives the semicolon. A header with
    // none of them is taken as a file that really has one column.
    for (char candidate : {';', '\t', '|', ','}) {
        if (header.front().find(candidate) != std::string::npos) return candidate;
    }
    return 0;
}

// Looks up an item as rules write it: with the prefix among the fields of the spell, without it
// among those of the episode. `spellItem` is set before the lookup, so the caller can word its
// message even when null comes back.
const SchemaField* itemField(const SchemaFields& schema, std::string_view item, bool& spellItem) {
    spellItem = item.substr(0, spellPrefix.size()) == spellPrefix;
    if (spellItem) return schema.inputSpellField(item.substr(spellPrefix.size()));
    return schema.inputEpisodeField(item);
}

}  // namespace

// Reads one rule per line and stops at the first wrong one. Only what the schema can tell is
// checked here; whether the columns exist is left to ColumnMapping, since the same rules may meet
// several headers.
ColumnRules ColumnRules::parse(std::istream& text, const std::string& sourceName, const SchemaFields& schema) {
    ColumnRules result;
    result.name = sourceName;
    std::string line;
    std::int64_t number = 0;
    while (std::getline(text, line)) {
        // Counted before blank lines and comments are skipped, so messages give the line as an
        // editor shows it.
        ++number;
        // A byte-order mark would otherwise become part of the first column name, or hide the # of
        // a comment.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        const std::string where = sourceName + ":" + std::to_string(number);
        std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') continue;
        // The first comma splits the line, inside quotes or not, and whatever follows it is the
        // item.
        const std::size_t comma = content.find(',');
        if (comma == std::string::npos) throw UsageError(where + ": a rule is written COLUMN,ITEM (no comma)");
        std::string columnText = trimmed(std::string_view(content).substr(0, comma));
        // A name in double quotes is taken as it stands between them, spaces included.
        const bool quoted = columnText.size() >= 2 && columnText.front() == '"' && columnText.back() == '"';
        if (quoted) columnText = columnText.substr(1, columnText.size() - 2);
        ColumnRule rule;
        rule.item = trimmed(std::string_view(content).substr(comma + 1));
        rule.line = number;
        if (columnText.empty()) throw UsageError(where + ": the rule names no column");
        // Dots inside a quoted name belong to the name, so only an unquoted one is expanded.
        if (const std::size_t dots = columnText.find(".."); dots != std::string::npos && !quoted) {
            rule.columns = expandRange(trimmed(std::string_view(columnText).substr(0, dots)),
                                       trimmed(std::string_view(columnText).substr(dots + 2)), where);
        } else {
            rule.columns.push_back(columnText);
        }
        rule.columnText = columnText;
        rule.isRange = rule.columns.size() > 1 || columnText.find("..") != std::string::npos;
        // The method is tested first because it is not looked up among the schema's items. An
        // empty item needs no lookup either: such a rule is kept, and later takes its column out
        // of the matching by name.
        if (rule.item == methodItem) {
            if (rule.isRange) {
                throw UsageError(where + ": " + rule.item + " names the method; a range feeds only a list item");
            }
        } else if (!rule.item.empty()) {
            bool spellItem = false;
            const SchemaField* field = itemField(schema, rule.item, spellItem);
            if (field == nullptr) {
                throw UsageError(where + ": no method takes the " + (spellItem ? "spell item " : "item ") +
                                 (spellItem ? rule.item.substr(spellPrefix.size()) : rule.item));
            }
            if (!field->isList && rule.columns.size() > 1) {
                throw UsageError(where + ": " + rule.item + " holds one value; a range feeds only a list item");
            }
        }
        result.ruleList.push_back(std::move(rule));
    }
    // std::getline stops the same way at the end and at a read error. Without this test, rules cut
    // short by an error would pass for the whole text.
    if (text.bad()) throw InputOutputError("cannot read " + sourceName);
    return result;
}

// Refuses a header that has the same name twice, compared exactly, so "AGE" and "AGE " may both
// stand. Empty names may repeat, as no lookup finds them. Positions in the message count from 1:
// the header A,B,A reports columns 1 and 3.
void refuseRepeatedColumns(const std::vector<std::string>& header, const std::string& sourceName) {
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t index = 0; index < header.size(); ++index) {
        if (header[index].empty()) continue;
        auto [found, inserted] = position.emplace(header[index], index);
        if (!inserted) {
            throw InputOutputError(sourceName + ":1: the header names the column \"" + header[index] +
                                   "\" twice (columns " + std::to_string(found->second + 1) + " and " +
                                   std::to_string(index + 1) + ")");
        }
    }
}

ColumnMapping::ColumnMapping(const std::vector<std::string>& header, const SchemaFields& schema,
                             const ColumnRules& rules, const SpellColumnNames& names, const std::string& sourceName)
    : columns(header.size()), headerNames(header) {
    for (const SchemaMethod& method : schema.methods()) {
        methods.push_back(method.name);
        methodList += (methodList.empty() ? "" : ", ") + method.name;
    }
    // Done before any column is looked for: with the wrong delimiter, the later checks would
    // complain of a missing column and hide the real cause.
    if (const char delimiter = likelyDelimiter(header)) {
        const std::string shown = delimiter == '\t' ? "tab" : std::string("'") + delimiter + "'";
        const std::string option = delimiter == '\t' ? "'\\t'" : shown;
        throw UsageError(sourceName + ":1: the header is one column, \"" + header.front().substr(0, 60) +
                         (header.front().size() > 60 ? "..." : "") + "\": the text looks delimited by " + shown +
                         " (give --delimiter " + option + ")");
    }
    // Must come before the map below is filled, since emplace would quietly keep the first of two
    // equal names.
    refuseRepeatedColumns(header, sourceName);
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t index = 0; index < header.size(); ++index) {
        if (!header[index].empty()) position.emplace(header[index], index);
    }
    auto columnOf = [&](const std::string& name) -> std::optional<std::size_t> {
        auto found = position.find(name);
        if (found == position.end()) return std::nullopt;
        return found->second;
    };
    std::vector<bool> used(header.size(), false);

    // An empty name turns the role off. A named key column that is missing is an error only when
    // it is required; otherwise `keyColumn` stays empty.
    if (!names.spellKey.empty()) {
        keyColumn = columnOf(names.spellKey);
        if (!keyColumn && names.spellKeyRequired) {
            throw UsageError(sourceName + ": the header has no spell-key column \"" + names.spellKey + "\"");
        }
    }
    // Unlike the key, an order column that is named must be in the header.
    if (!names.episodeOrder.empty()) {
        orderColumn = columnOf(names.episodeOrder);
        if (!orderColumn) {
            throw UsageError(sourceName + ": the header has no episode-order column \"" + names.episodeOrder + "\"");
        }
    }
    // The method: from the column a rule names for it, or else the column of
    // its own name.
    const ColumnRule* methodRule = nullptr;
    for (const ColumnRule& rule : rules.rules()) {
        if (rule.item != methodItem) continue;
        const std::string where = rules.sourceName() + ":" + std::to_string(rule.line);
        if (methodRule != nullptr) {
            throw UsageError(where + ": the method is named by two columns (" + methodRule->columnText + " by line " +
                             std::to_string(methodRule->line) + " and " + rule.columnText + ")");
        }
        methodRule = &rule;
        // The front is the only column, because parsing refuses a range for the method.
        methodColumn = columnOf(rule.columns.front());
        if (!methodColumn) {
            throw UsageError(where + ": the column \"" + rule.columnText + "\" is not in the header of " + sourceName +
                             nearestSpelling(header, rule.columns));
        }
    }
    // The column of the default name serves when no rule names the method. If a rule picks another
    // column and this one is present too, neither is preferred silently. With no rule and no such
    // column, `methodColumn` stays empty and nothing is thrown here.
    if (!names.group.empty()) {
        auto named = columnOf(names.group);
        if (!methodColumn) {
            methodColumn = named;
        } else if (named && *named != *methodColumn) {
            // A rule that mentions the default column settles the conflict, whether it maps the
            // column to nothing or to an item, since its meaning is then stated.
            bool ignored = false;
            for (const ColumnRule& rule : rules.rules()) {
                ignored =
                    ignored || std::find(rule.columns.begin(), rule.columns.end(), names.group) != rule.columns.end();
            }
            if (!ignored) {
                throw UsageError(rules.sourceName() + ":" + std::to_string(methodRule->line) +
                                 ": the method is named by the column " + methodRule->columnText +
                                 " and by the column " + names.group + " of " + sourceName +
                                 " (map one of them to nothing: " + names.group + ",)");
            }
        }
    }
    // This keeps the columns out of the matching by name only. A rule may still feed an item from
    // one of them, because rules are checked against `claimedByRule` instead.
    for (const auto& role : {keyColumn, orderColumn, methodColumn}) {
        if (role) used[*role] = true;
    }

    // Item name (with its "spell." prefix) to its source, in first-fed order.
    std::map<std::string, std::size_t> sourceOf;
    std::vector<std::pair<bool, ItemSource>> sources;  // spell item?, source
    std::map<std::string, std::string> fedBy;          // item to a description of what feeds it
    // Finds the entry of an item or adds an empty one. The map holds indexes, not pointers,
    // because the vector moves its elements as it grows; for the same reason the returned
    // reference is good only until the next call.
    auto sourceFor = [&](const std::string& item, const SchemaField& field, bool spellItem) -> ItemSource& {
        auto [found, inserted] = sourceOf.emplace(item, sources.size());
        if (inserted) sources.push_back({spellItem, ItemSource{field.name, {}, field.isList, field.isDate, {}}});
        return sources[found->second].second;
    };

    // The mapping rules first.
    std::vector<bool> claimedByRule(header.size(), false);
    for (const ColumnRule& rule : rules.rules()) {
        const std::string where = rules.sourceName() + ":" + std::to_string(rule.line);
        bool spellItem = false;
        const bool feedsMethod = rule.item == methodItem;
        const SchemaField* field = rule.item.empty() || feedsMethod ? nullptr : itemField(schema, rule.item, spellItem);
        // One present column is enough. A range DIAG_1..DIAG_20 over a header that stops at
        // DIAG_12 passes, and the other eight names go to `absent`. A rule that maps a missing
        // column to nothing is no error either.
        const bool anyPresent = std::any_of(rule.columns.begin(), rule.columns.end(),
                                            [&](const std::string& column) { return columnOf(column).has_value(); });
        if (field != nullptr && !anyPresent) {
            // The item would silently go missing from every request.
            throw UsageError(where +
                             (rule.isRange ? ": no column of " + rule.columnText + " is"
                                           : ": the column \"" + rule.columnText + "\" is not") +
                             " in the header of " + sourceName + nearestSpelling(header, rule.columns));
        }
        for (const std::string& column : rule.columns) {
            auto index = columnOf(column);
            if (!index) {
                if (std::find(absent.begin(), absent.end(), column) == absent.end()) absent.push_back(column);
                continue;
            }
            // A rule that maps to nothing claims its column as well, so "AGE," followed by another
            // rule for AGE is refused.
            if (claimedByRule[*index]) {
                throw UsageError(where + ": the column " + column + " is mapped by an earlier rule too");
            }
            claimedByRule[*index] = true;
            used[*index] = true;
            if (field == nullptr) continue;  // ignored, or the method (above)
            ItemSource& source = sourceFor(rule.item, *field, spellItem);
            // A list item may gather columns from several rules, in the order of the rules and
            // then of each range. An item of one value stops at its first column.
            if (!field->isList && !source.columns.empty()) {
                throw UsageError(where + ": " + rule.item + " is fed by two columns (" + fedBy[rule.item] + " and " +
                                 column + ")");
            }
            // The flag is set when one column stands for a list item by itself, and clear for the
            // columns of a longer range, which give one position each. The two stages below keep
            // to the same distinction.
            source.columns.push_back({*index, field->isList && rule.columns.size() == 1});
            // emplace keeps the first feeder, so a later conflict is reported against the column
            // that came first.
            fedBy.emplace(rule.item, "column " + column + " by " + where);
        }
    }

    // Then every other column by its name.
    struct Numbered {
        long number;
        std::size_t index;
    };
    // Kept aside until the whole header is seen, since the numbered columns of one item may be
    // scattered and out of order.
    std::map<std::string, std::vector<Numbered>> runs;  // list item to its numbered columns
    for (std::size_t index = 0; index < header.size(); ++index) {
        if (used[index]) continue;
        const std::string& name = header[index];
        std::string_view itemName = name;
        bool spellItem = itemName.substr(0, spellPrefix.size()) == spellPrefix;
        if (spellItem) itemName.remove_prefix(spellPrefix.size());
        const SchemaField* field =
            spellItem ? schema.inputSpellField(itemName) : schema.inputEpisodeField(itemName);
        if (field != nullptr) {
            // Header names are unique by now, so the other feeder is a rule. Mapping this column
            // to nothing resolves it.
            if (sourceOf.count(name) != 0) {
                throw UsageError(sourceName + ": " + name + " is fed by the column " + name + " and by " + fedBy[name]);
            }
            sourceFor(name, *field, spellItem).columns.push_back({index, field->isList});
            fedBy.emplace(name, "column " + name);
            used[index] = true;
            continue;
        }
        std::size_t digits = 0;
        auto numbered = splitNumber(name, digits);
        // Reached only when the full name is no item itself, so an exact name wins over a numbered
        // reading. "DIAG_3" is tried as item "DIAG", position 3; "_3" leaves no item name, and
        // names with the spell prefix form no runs.
        if (!spellItem && numbered && numbered->first.size() > 1 && numbered->first.back() == '_') {
            std::string item(numbered->first.substr(0, numbered->first.size() - 1));
            const SchemaField* listField = schema.inputEpisodeField(item);
            if (listField != nullptr && listField->isList) {
                runs[item].push_back({numbered->second, index});
                used[index] = true;
                continue;
            }
        }
        unknown.push_back(name.empty() ? "(column " + std::to_string(index + 1) + ", no name)" : name);
    }
    for (auto& [item, run] : runs) {
        // Sorted by number, not by place in the header: DIAG_10 before DIAG_2 still yields 2, then
        // 10. Gaps in the numbering are not filled.
        std::stable_sort(run.begin(), run.end(), [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
        for (std::size_t at = 1; at < run.size(); ++at) {
            // Equal numbers are neighbours after the sort. They arise from different spellings,
            // such as DIAG_1 and DIAG_01.
            if (run[at].number == run[at - 1].number) {
                throw UsageError(sourceName + ": the columns " + header[run[at - 1].index] + " and " +
                                 header[run[at].index] + " both give position " + std::to_string(run[at].number) +
                                 " of " + item);
            }
        }
        if (sourceOf.count(item) != 0) {
            throw UsageError(sourceName + ": " + item + " is fed by the numbered columns " + header[run.front().index] +
                             ", ... and by " + fedBy[item]);
        }
        // The lookup cannot give null here, because a run is started only for an item found as a
        // list field.
        ItemSource& source = sourceFor(item, *schema.inputEpisodeField(item), false);
        for (const Numbered& column : run) source.columns.push_back({column.index, false});
    }

    // The order column is not added for its role; it gets in only when a rule also feeds an item
    // from it.
    for (const auto& role : {keyColumn, methodColumn}) {
        if (role) checkedColumns.push_back(*role);
    }
    for (auto& [spellItem, source] : sources) {
        for (const ItemSource::Column& column : source.columns) checkedColumns.push_back(column.index);
        // The member name is encoded once per header, with its colon, rather than again for each
        // row.
        appendJsonString(source.member, source.item);
        source.member.push_back(':');
        if (spellItem) {
            // The name must be tested before the source is moved away on the next line.
            if (source.item == "Id") spellId = true;
            spellSources.push_back(std::move(source));
        } else {
            if (source.item == "Id") episodeId = true;
            episodeSources.push_back(std::move(source));
        }
    }
    std::sort(checkedColumns.begin(), checkedColumns.end());
    // std::unique removes neighbours only, hence the sort before it. A key column that also feeds
    // an item is listed twice: 4, 0, 4 becomes 0, 4.
    checkedColumns.erase(std::unique(checkedColumns.begin(), checkedColumns.end()), checkedColumns.end());
}

bool ColumnMapping::isMethod(std::string_view name) const {
    return std::find(methods.begin(), methods.end(), name) != methods.end();
}

}  // namespace velmar::host
