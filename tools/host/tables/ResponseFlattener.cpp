/*
 * Parses one grouping response into a short-lived JSON document and appends its rows to the
 * caller's tables. The shape is checked before the first row is added, so a refused response
 * leaves the tables as they were. The spell's row and its parts come first, then each episode's.
 * The layout's columns choose the cells: every row is built by running through them with a
 * RowSource, which only borrows its key, position and record, while the cells are copies that
 * outlive the document.
 */
#include "host/tables/ResponseFlattener.h"

#include "host/JsonAllocation.h"
#include "host/output/Utf8Text.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

namespace velmar::host {

namespace {

using Value = HostJsonValue;

// Searches in order and stops at the first match, which is what makes the first of two members
// with the same name count. `object` must be a JSON object. Lengths are compared first, so "Error"
// does not match "Errors".
const Value* member(const Value& object, const char* name, std::size_t length) {
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == length && std::char_traits<char>::compare(it->name.GetString(), name, length) == 0) {
            return &it->value;
        }
    }
    return nullptr;
}

const Value* member(const Value& object, std::string_view name) { return member(object, name.data(), name.size()); }

std::string cellOf(const Value* value) {
    if (value == nullptr) return {};
    if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
    if (!value->IsArray()) return {};
    std::string joined;
    // A flag, not a test for empty text: ["","B"] must give ";B", and the text is still empty when
    // "B" is reached.
    bool first = true;
    for (const Value& element : value->GetArray()) {
        if (!element.IsString()) continue;
        if (!first) joined.push_back(';');
        first = false;
        joined.append(element.GetString(), element.GetStringLength());
    }
    return joined;
}

// Only a JSON true gives "true"; an absent member, a false or the string "true" all give "false".
std::string successOf(const Value& object) {
    const Value* success = member(object, "Success");
    return success != nullptr && success->IsBool() && success->GetBool() ? "true" : "false";
}

const Value* arrayMember(const Value& object, std::string_view name) {
    const Value* value = member(object, name);
    return value != nullptr && value->IsArray() ? value : nullptr;
}

// Counts the entries of any type, while addRecordRows gives rows to objects only, so the count can
// exceed the errors rows of the record.
std::string errorCount(const Value& record) {
    const Value* errors = arrayMember(record, "Errors");
    return std::to_string(errors == nullptr ? 0 : errors->Size());
}

// What one row is made from: the spell's key, the episode's position (empty
// for the spell's own rows) and the record the row describes (the spell, an
// episode or an error object; for an unbundled row, the HRG and its position).
struct RowSource {
    std::string_view key;
    std::string_view position;
    // Must be set for the columns that read it; member, success and errorCount also need it to be
    // an object.
    const Value* record = nullptr;
    std::size_t index = 0;
};

std::string cellOf(const TableColumn& column, const RowSource& row) {
    switch (column.source) {
        case CellSource::spellKey:
            return std::string(row.key);
        case CellSource::episodePosition:
            return std::string(row.position);
        case CellSource::member:
            return cellOf(member(*row.record, column.header));
        case CellSource::success:
            return successOf(*row.record);
        case CellSource::errorCount:
            return errorCount(*row.record);
        case CellSource::position:
            return std::to_string(row.index);
        // Here the record is itself the array element, not an object to search.
        case CellSource::unbundledHrg:
            return cellOf(row.record);
    }
    return {};
}

// Adds one cell per column, empty ones included: TableRows finds its rows by dividing by the
// width, so a skipped cell would shift every later row.
void addRow(TableRows& table, const std::vector<TableColumn>& columns, const RowSource& row) {
    for (const TableColumn& column : columns) table.cells.push_back(cellOf(column, row));
}

void addRecordRows(const TableLayout& layout, const Value& record, std::string_view key, std::string_view position,
                   FlatTables& tables) {
    if (const Value* unbundled = arrayMember(record, "UnbundledHRG")) {
        std::size_t index = 0;
        for (const Value& hrg : unbundled->GetArray()) {
            // Counted before the type check, so a position is the place in the array: ["A",5,"B"]
            // gives rows with positions 1 and 3.
            ++index;
            if (!hrg.IsString()) continue;
            addRow(tables.unbundled, layout.unbundledColumns(), {key, position, &hrg, index});
        }
    }
    if (const Value* errors = arrayMember(record, "Errors")) {
        for (const Value& error : errors->GetArray()) {
            if (!error.IsObject()) continue;
            addRow(tables.errors, layout.errorColumns(), {key, position, &error});
        }
    }
}

}  // namespace

FlatTables::FlatTables(const TableLayout& layout) {
    spells.width = layout.spellHeader().size();
    episodes.width = layout.episodeHeader().size();
    unbundled.width = layout.unbundledHeader().size();
    errors.width = layout.errorHeader().size();
}

// The widths stay, so the same tables can be filled again for the same layout.
void FlatTables::clear() {
    spells.clear();
    episodes.clear();
    unbundled.clear();
    errors.clear();
}

// The layout is kept by reference and must outlive the flattener.
ResponseFlattener::ResponseFlattener(const TableLayout& tableLayout) : layout(tableLayout) {}

bool ResponseFlattener::flatten(std::string_view response, std::optional<std::string_view> givenKey,
                                FlatTables& tables) const {
    // Responses are small: their document fits in a pool on the stack.
    char valueBuffer[32 * 1024];
    char parseBuffer[4 * 1024];
    // Both pools and their buffers are declared before the document, which uses them until it is
    // destroyed.
    HostJsonPool valueAllocator(valueBuffer, sizeof valueBuffer);
    HostJsonPool parseAllocator(parseBuffer, sizeof parseBuffer);
    rapidjson::GenericDocument<rapidjson::UTF8<>, HostJsonPool, HostJsonPool> document(
        &valueAllocator, sizeof parseBuffer, &parseAllocator);
    // The bytes as they are, as GroupingFigures reads them: a NUL ends the
    // text, and no leading byte-order mark is skipped (a parse of a pointer
    // and a length would skip one, and flatten what the figures never count).
    rapidjson::MemoryStream input(response.data(), response.size());
    document.ParseStream(input);
    // The object check must come before any member lookup, and both refusals before the first
    // addRow.
    if (document.HasParseError() || !document.IsObject()) return false;
    const Value* episodes = arrayMember(document, "Episodes");
    if (episodes == nullptr) return false;
    const Value* id = member(document, "Id");
    // A given key wins even when it is empty; the response's "Id" is read only when no key was
    // given. The view of the "Id" points into the document, which lasts until the call ends.
    const std::string_view spellKey = givenKey ? *givenKey
                                      : id != nullptr && id->IsString()
                                          ? std::string_view(id->GetString(), id->GetStringLength())
                                          : std::string_view();

    addRow(tables.spells, layout.spellColumns(), {spellKey, {}, &document});
    addRecordRows(layout, document, spellKey, {}, tables);

    std::size_t position = 0;
    for (const Value& episode : episodes->GetArray()) {
        // Entries that are not objects are counted but give no row, so later episodes keep their
        // place in the response.
        ++position;
        if (!episode.IsObject()) continue;
        // Held in a named string because the rows below only view it.
        const std::string positionText = std::to_string(position);
        addRow(tables.episodes, layout.episodeColumns(), {spellKey, positionText, &episode});
        addRecordRows(layout, episode, spellKey, positionText, tables);
    }
    return true;
}

void ResponseFlattener::addInputError(FlatTables& tables, std::string_view spellKey, std::string_view message,
                                      std::string_view value) const {
    // An error as the plug-in gives one, so that its row is laid out as every
    // errors row is. What the input held, named here, may not be UTF-8; the
    // tables are.
    HostJsonDocument error(rapidjson::kObjectType);
    auto text = [&error](std::string_view part) {
        const std::string valid = withInvalidUtf8Replaced(part);
        // The allocator makes the value copy the characters, which it needs because `valid` ends
        // with the lambda.
        return HostJsonValue(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), error.GetAllocator());
    };
    error.AddMember("Field", "INPUT", error.GetAllocator());
    error.AddMember("Message", text(message), error.GetAllocator());
    error.AddMember("Value", text(value), error.GetAllocator());
    // The key reaches its cell through the RowSource and not the error object, so it is repaired
    // separately.
    const std::string key = withInvalidUtf8Replaced(spellKey);
    // The member names above are matched with the error columns' headers; a member column with
    // another header gets an empty cell, as does the episode position.
    addRow(tables.errors, layout.errorColumns(), {key, {}, &error});
}

}  // namespace velmar::host
