/*
 * Builds one JSON request per spell out of rows that arrive one at a time. `addRecord` decides
 * which spell a row belongs to, `addRow` checks the row and turns its cells into JSON members, and
 * `complete` orders the episodes, joins the text and queues the spell for `nextSpell`. Adjacent
 * spells pass through `current`, one at a time; gathered ones stay in `gathered` until `finish`.
 * Rows may be added only between `beginSource` and `endSource`, since the mapping is read through
 * a pointer. A faulty row does not stop the run: its problem is kept with the spell, which is then
 * queued without a request.
 */
#include "host/input/csv/SpellAssembler.h"

#include "host/HostErrors.h"
#include "host/output/Utf8Text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace velmar::host {

namespace {

// The bytes a JSON string must escape: control characters, '"' and '\\'.
constexpr std::array<bool, 256> escapedBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

}  // namespace

// Copies unescaped stretches in one go; `plain` marks where the stretch not yet copied begins. For
// a"b the quote at 1 flushes a, writes the escape and sets `plain` to 2, and the append after the
// loop adds b. Bytes from 0x80 up pass unchanged, so the output is UTF-8 only if the input is.
void appendJsonString(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('"');
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A plain char may be negative for bytes above 0x7F, which would index before the table.
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (!escapedBytes[c]) continue;
        out.append(text.data() + plain, at - plain);
        plain = at + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

SpellAssembler::SpellAssembler(SpellAssemblyOptions assemblyOptions) : options(std::move(assemblyOptions)) {}

std::string SpellAssembler::where(std::int64_t line) const { return sourceName + ":" + std::to_string(line); }

std::string SpellAssembler::keyComesBackMessage(const std::string& where, const std::string& key,
                                                std::int64_t earlierLine, const std::string& earlierSource) {
    if (earlierSource.empty()) {
        return where + ": the spell key \"" + key + "\" comes back after other keys (its spell began on line " +
               std::to_string(earlierLine) +
               "): the rows are not grouped by spell; sort them by spell key, or gather scattered spells in memory";
    }
    return where + ": the spell key \"" + key + "\" comes back from an earlier file (its spell began on line " +
           std::to_string(earlierLine) + " of " + earlierSource +
           "): the rows of a spell are not together; put them in one file, or gather scattered spells in memory";
}

// `addRecord` raises the row count before using it, so after `rowsBefore` 10 the first row without
// a key column gets the key "11".
void SpellAssembler::continueFrom(std::size_t firstSource, std::int64_t rowsBefore) {
    sourceIndex = firstSource;
    rowCount = rowsBefore;
}

void SpellAssembler::beginSource(const ColumnMapping& sourceMapping, const std::string& name) {
    // Closing a source that is still open completes its last spell and moves `sourceIndex` on, so
    // the new name does not overwrite the old one.
    if (mapping != nullptr) endSource();
    mapping = &sourceMapping;
    sourceName = name;
    if (sourceNames.size() <= sourceIndex) sourceNames.resize(sourceIndex + 1);
    sourceNames[sourceIndex] = name;
}

// A spell in hand does not run on into the next source: the same key there starts anew and meets
// the key check. Gathered spells are not in `current` and stay open. A second call in a row
// changes nothing, because the index moves only while a mapping is set.
void SpellAssembler::endSource() {
    if (current) {
        complete(*current);
        current.reset();
    }
    if (mapping != nullptr) ++sourceIndex;
    mapping = nullptr;
}

void SpellAssembler::finish() {
    endSource();
    for (PendingSpell& pending : gathered) complete(pending);
    gathered.clear();
    // The index holds positions in `gathered`, so the two must be emptied together.
    gatheredIndex.clear();
}

bool SpellAssembler::nextSpell(AssembledSpell& spell) {
    if (ready.empty()) return false;
    spell = std::move(ready.front());
    ready.pop_front();
    return true;
}

// The source is noted here and not touched by later rows, so a gathered spell spread over several
// files keeps the file and line of its first row.
void SpellAssembler::startSpell(PendingSpell& pending, std::string key, std::int64_t line) {
    pending = PendingSpell();
    pending.spell.key = std::move(key);
    pending.spell.source = sourceName;
    pending.spell.sourceIndex = sourceIndex;
    pending.spell.firstLine = line;
}

// The result may be a view of `convertedDate`, which the next conversion overwrites, so it has to
// be copied out before another call; `appendItems` writes it at once. Empty cells pass through
// uncounted.
std::string_view SpellAssembler::dateValue(const ItemSource& item, std::string_view cell, std::int64_t line) {
    if (cell.empty() || isEightDigitDate(cell)) return cell;
    if (options.dates.any()) {
        convertedDate = options.dates.convert(cell);
        if (!convertedDate.empty()) {
            dateCounts.addConverted(item.item);
            return convertedDate;
        }
    }
    DateValueCounts::Item& counts = dateCounts.items[item.item];
    // The count is tested before it rises, so the place recorded is that of the item's first
    // unconverted value.
    if (counts.notEightDigits++ == 0) counts.firstWhere = where(line);
    return cell;
}

// Writes the items as comma-separated members without braces, so that `complete` can put an "Id"
// before them. `out` must start empty or end in a finished member, as the comma depends on it.
// `item.member` must already carry the name and its colon, because the value follows directly.
// Cells are indexed unchecked, which relies on the field count test in `addRow`.
void SpellAssembler::appendItems(std::string& out, const std::vector<ItemSource>& items,
                                 const std::vector<std::string_view>& fields, std::int64_t line) {
    for (const ItemSource& item : items) {
        if (!out.empty()) out.push_back(',');
        out += item.member;
        if (!item.isList) {
            const std::string_view cell = fields[item.columns.front().index];
            appendJsonString(out, item.isDate ? dateValue(item, cell, line) : cell);
            continue;
        }
        // Numbered columns: every position up to the last one filled (empty
        // positions at the end give no element); a column of codes: its codes.
        const bool plainRun = std::none_of(item.columns.begin(), item.columns.end(),
                                           [](const ItemSource::Column& column) { return column.splitsCodes; });
        if (plainRun) {
            // Cells a, empty, b, empty give `filled` 3 and the list ["a","","b"]: the gap keeps
            // its place and the tail goes.
            std::size_t filled = item.columns.size();
            while (filled > 0 && fields[item.columns[filled - 1].index].empty()) --filled;
            out.push_back('[');
            for (std::size_t at = 0; at < filled; ++at) {
                if (at > 0) out.push_back(',');
                appendJsonString(out, fields[item.columns[at].index]);
            }
            out.push_back(']');
            continue;
        }
        // Columns of codes and single cells can be mixed in one item, so the elements are
        // collected first and the empty tail is cut from the whole list. The elements are views of
        // the row's cells and are written before this call returns.
        elements.clear();
        for (const ItemSource::Column& column : item.columns) {
            const std::string_view cell = fields[column.index];
            if (!column.splitsCodes) {
                elements.emplace_back(cell);
                continue;
            }
            // Splitting an empty cell would yield one empty element and shift those of the columns
            // after it.
            if (cell.empty()) continue;
            std::string_view rest = cell;
            // The cell x;;y; splits into x, empty, y, empty. The inner gap stays, and the last
            // element is dropped below if no filled column follows.
            for (;;) {
                const std::size_t separator = rest.find(';');
                elements.push_back(rest.substr(0, separator));
                if (separator == std::string_view::npos) break;
                rest.remove_prefix(separator + 1);
            }
        }
        while (!elements.empty() && elements.back().empty()) elements.pop_back();
        out.push_back('[');
        for (std::size_t at = 0; at < elements.size(); ++at) {
            if (at > 0) out.push_back(',');
            appendJsonString(out, elements[at]);
        }
        out.push_back(']');
    }
}

// Indexes the Group cell unchecked, so it may be called only on a row whose field count matches
// the header.
std::string_view SpellAssembler::rowMethod(const std::vector<std::string_view>& fields) const {
    if (auto group = mapping->groupColumn(); group && !fields[*group].empty()) return fields[*group];
    if (options.method) return *options.method;
    return {};
}

namespace {

// The episode order as digits without leading zeros, or nullopt when the
// text is not a whole number of digits.
std::optional<std::string> wholeNumber(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // For "007" the first other digit is at 2, leaving "7". For "000" there is none, and the
    // minimum picks the last position, leaving "0" rather than an empty text.
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    return std::string(text.substr(first));
}

}  // namespace

// Adds one row to a spell, as an episode if it is sound. The early returns leave the row counted
// but without an episode, which is harmless to the request because the problem just recorded
// rejects the spell. The order of the checks matters: the field count comes first, since the later
// steps index cells by header position.
void SpellAssembler::addRow(PendingSpell& pending, const std::vector<std::string_view>& fields, std::int64_t line) {
    const bool firstRow = pending.spell.rows == 0;
    ++pending.spell.rows;
    if (fields.size() != mapping->columnCount()) {
        pending.spell.problems.push_back({where(line), "the row has " + std::to_string(fields.size()) +
                                                             " fields, the header " +
                                                             std::to_string(mapping->columnCount())});
        return;
    }
    for (const std::size_t column : mapping->textColumns()) {
        // One bad cell is enough to reject the row, so the search stops there. The offset counts
        // from 0 and the message from 1: offset 3 is reported as position 4.
        const std::size_t bad = invalidUtf8At(fields[column]);
        if (bad == std::string_view::npos) continue;
        static const char hex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(fields[column][bad]);
        pending.spell.problems.push_back(
            {where(line), "the cell of " + mapping->columnName(column) + " is not UTF-8 text (byte 0x" +
                              hex[byte >> 4] + hex[byte & 0xF] + " at position " + std::to_string(bad + 1) +
                              "): save the extract as UTF-8 (from Latin-1: iconv -f LATIN1 -t UTF-8)"});
        return;
    }
    const std::string_view method = rowMethod(fields);
    // If the first row failed a check above, the method was never set. Later rows then take the
    // other branch, where the test for a rejected spell stops them being reported as naming a
    // different method.
    if (firstRow) {
        pending.spell.method = std::string(method);
        if (method.empty()) {
            pending.spell.problems.push_back({where(line), "no method: the row has no Group and none was given"});
        } else if (!mapping->isMethod(method)) {
            pending.spell.problems.push_back({where(line), "the Group \"" + std::string(method) +
                                                               "\" is not a method (" + mapping->methodNames() +
                                                               ", exact case)"});
        }
        // Remembered for `complete`, which must not write a second "Id" when a column already
        // supplies one.
        pending.spellIdFed = mapping->feedsSpellId();
        appendItems(pending.spellBody, mapping->spellItems(), fields, line);
    } else if (auto group = mapping->groupColumn(); group && !fields[*group].empty() &&
                                                    fields[*group] != pending.spell.method &&
                                                    !pending.spell.rejected()) {
        // A row whose Group cell is empty takes the spell's method.
        pending.spell.problems.push_back({where(line), "the spell's rows name different methods: \"" +
                                                           pending.spell.method + "\" on line " +
                                                           std::to_string(pending.spell.firstLine) + ", \"" +
                                                           std::string(fields[*group]) + "\" on this one"});
    }
    Episode episode;
    episode.idFed = mapping->feedsEpisodeId();
    if (auto order = mapping->episodeOrderColumn()) {
        // The mapping belongs to the source, so a gathered spell may mix rows with and without an
        // order. Those without have an empty order, which has length 0 and sorts first.
        pending.ordered = true;
        const std::string_view text = fields[*order];
        std::optional<std::string> number = wholeNumber(text);
        if (!number) {
            pending.spell.problems.push_back(
                {where(line), "the episode order \"" + std::string(text) + "\" is not a whole number"});
            return;
        }
        episode.order = std::move(*number);
    }
    appendItems(episode.body, mapping->episodeItems(), fields, line);
    pending.episodes.push_back(std::move(episode));
}

// Moves the spell into the queue, so `pending` is spent afterwards and the callers discard it. A
// rejected spell is queued too, which keeps its place in the output and lets its problems be
// reported.
void SpellAssembler::complete(PendingSpell& pending) {
    AssembledSpell& spell = pending.spell;
    if (spell.rejected()) {
        spell.request.clear();
        ready.push_back(std::move(spell));
        return;
    }
    if (pending.ordered) {
        // Without leading zeros a shorter number is a smaller one, so "9" comes before "10" by
        // length and "10" before "12" as text, with no conversion that could overflow. "07" and
        // "7" are both stored as "7" and keep their row order.
        std::stable_sort(pending.episodes.begin(), pending.episodes.end(), [](const Episode& a, const Episode& b) {
            return a.order.size() != b.order.size() ? a.order.size() < b.order.size() : a.order < b.order;
        });
    }
    std::string& request = spell.request;
    request.clear();
    // An estimate to spare reallocations; escapes in the key or method may exceed it, and the
    // string then grows.
    std::size_t length = 64 + spell.key.size() + spell.method.size() + pending.spellBody.size();
    for (const Episode& episode : pending.episodes) length += episode.body.size() + 16;
    request.reserve(length);
    request += "{\"Group\":";
    appendJsonString(request, spell.method);
    request += ",\"Spell\":{";
    // For key K1, method M and one episode with an empty body, the text becomes
    // {"Group":"M","Spell":{"Id":"K1","Episodes":[{"Id":"1"}]}}.
    if (!pending.spellIdFed) {
        request += "\"Id\":";
        appendJsonString(request, spell.key);
        request.push_back(',');
    }
    if (!pending.spellBody.empty()) {
        request += pending.spellBody;
        request.push_back(',');
    }
    request += "\"Episodes\":[";
    for (std::size_t at = 0; at < pending.episodes.size(); ++at) {
        const Episode& episode = pending.episodes[at];
        if (at > 0) request.push_back(',');
        request.push_back('{');
        if (!episode.idFed) {
            request += "\"Id\":\"";
            // Numbered after sorting: of two rows with orders 2 and 1, the second row becomes
            // episode "1".
            request += std::to_string(at + 1);
            request.push_back('"');
            if (!episode.body.empty()) request.push_back(',');
        }
        request += episode.body;
        request.push_back('}');
    }
    request += "]}}";
    ready.push_back(std::move(spell));
}

void SpellAssembler::addRecord(const std::vector<std::string>& fields, std::int64_t line) {
    // The views point into the caller's strings and are used during this call alone; what the
    // spell keeps is copied.
    views.assign(fields.begin(), fields.end());
    addRecord(views, line);
}

// Settles the key first, then places the row: into a gathered spell, into the spell in hand, or
// into a new one. A row that is its own spell has no usable key or has its row number as key, and
// is kept out of the key lookups.
void SpellAssembler::addRecord(const std::vector<std::string_view>& fields, std::int64_t line) {
    ++rowCount;
    // The spell key, or why there is none.
    std::string key;
    std::optional<InputProblem> problem;
    bool ownSpell = false;  // the row is a spell of its own
    if (auto column = mapping->spellKeyColumn()) {
        if (*column >= fields.size()) {
            if (!options.gatherScattered && current) {
                // Most likely a short row of the spell in hand: it rejects that spell.
                addRow(*current, fields, line);
                return;
            }
            // With no spell in hand, or while gathering, the short row stands alone under an empty
            // key, and the field count check in `addRow` rejects it.
            ownSpell = true;
        } else if (fields[*column].empty()) {
            // Held back until the row's spell has been started, because `startSpell` clears the
            // problems.
            problem = InputProblem{where(line), "the spell key is empty"};
            ownSpell = true;
        } else {
            key = std::string(fields[*column]);
        }
    } else {
        key = std::to_string(rowCount);
        ownSpell = true;
    }

    if (options.gatherScattered) {
        PendingSpell* pending = nullptr;
        if (ownSpell) {
            // Not entered in `gatheredIndex`, so two rows with empty keys stay two spells.
            gathered.emplace_back();
            pending = &gathered.back();
            startSpell(*pending, key, line);
        } else {
            // The size is read before the new spell is appended, so it is the position that spell
            // will get: with two spells held, a new key maps to 2. A known key leaves the stored
            // position as it was.
            auto [found, inserted] = gatheredIndex.emplace(key, gathered.size());
            if (inserted) {
                gathered.emplace_back();
                startSpell(gathered.back(), key, line);
            }
            pending = &gathered[found->second];
        }
        if (problem) pending->spell.problems.push_back(*problem);
        addRow(*pending, fields, line);
        // Tested after the row is added, so a limit of 1000 lets 1000 rows in and the next one
        // throws.
        if (static_cast<std::size_t>(rowCount) > options.gatherLimit) {
            throw InputOutputError(where(line) + ": more than " + std::to_string(options.gatherLimit) +
                                   " rows to hold while gathering spells; sort the extract by spell key, or "
                                   "raise the limit");
        }
        return;
    }

    if (current && !ownSpell && current->spell.key == key) {
        addRow(*current, fields, line);
        return;
    }
    // Completed before the key check, so the spell in hand is already queued if that check throws.
    if (current) {
        complete(*current);
        current.reset();
    }
    if (!ownSpell && options.checksKeys) {
        if (const SpellKeyRegister::Entry* earlier = finishedKeys.findOrAdd(key, line, sourceIndex)) {
            const bool sameSource = earlier->source == sourceIndex;
            const std::string earlierSource = sameSource                             ? std::string()
                                              : earlier->source < sourceNames.size() ? sourceNames[earlier->source]
                                                                                     : "an earlier file";
            throw InputOutputError(keyComesBackMessage(where(line), key, earlier->line, earlierSource));
        }
    }
    current = PendingSpell();
    startSpell(*current, key, line);
    // Set after `startSpell`, which resets it. Gathered spells leave it false, since their
    // returning keys are merged.
    current->spell.keyed = !ownSpell;
    if (problem) current->spell.problems.push_back(*problem);
    addRow(*current, fields, line);
    // Closed at once, so that a following row too short to hold a key is not added to it.
    if (ownSpell) {
        complete(*current);
        current.reset();
    }
}

}  // namespace velmar::host
