#include "host/tables/ResponseFlattener.h"

#include <rapidjson/document.h>

namespace velmar::host {

namespace {

using Value = rapidjson::Value;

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
    bool first = true;
    for (const Value& element : value->GetArray()) {
        if (!element.IsString()) continue;
        if (!first) joined.push_back(';');
        first = false;
        joined.append(element.GetString(), element.GetStringLength());
    }
    return joined;
}

std::string successOf(const Value& object) {
    const Value* success = member(object, "Success");
    return success != nullptr && success->IsBool() && success->GetBool() ? "true" : "false";
}

const Value* arrayMember(const Value& object, std::string_view name) {
    const Value* value = member(object, name);
    return value != nullptr && value->IsArray() ? value : nullptr;
}

void addRecordRows(const Value& record, std::string_view key, const std::string& position, FlatTables& tables) {
    if (const Value* unbundled = arrayMember(record, "UnbundledHRG")) {
        std::size_t index = 0;
        for (const Value& hrg : unbundled->GetArray()) {
            ++index;
            if (!hrg.IsString()) continue;
            tables.unbundled.cells.insert(tables.unbundled.cells.end(),
                                          {std::string(key), position, std::to_string(index),
                                           std::string(hrg.GetString(), hrg.GetStringLength())});
        }
    }
    if (const Value* errors = arrayMember(record, "Errors")) {
        for (const Value& error : errors->GetArray()) {
            if (!error.IsObject()) continue;
            tables.errors.cells.insert(tables.errors.cells.end(),
                                       {std::string(key), position, cellOf(member(error, "Field")),
                                        cellOf(member(error, "Message")), cellOf(member(error, "Value")),
                                        cellOf(member(error, "Index")), cellOf(member(error, "Section"))});
        }
    }
}

std::string errorCount(const Value& record) {
    const Value* errors = arrayMember(record, "Errors");
    return std::to_string(errors == nullptr ? 0 : errors->Size());
}

}  // namespace

FlatTables::FlatTables(const TableLayout& layout) {
    spells.width = layout.spellHeader().size();
    episodes.width = layout.episodeHeader().size();
    unbundled.width = layout.unbundledHeader().size();
    errors.width = layout.errorHeader().size();
}

void FlatTables::clear() {
    spells.clear();
    episodes.clear();
    unbundled.clear();
    errors.clear();
}

ResponseFlattener::ResponseFlattener(const TableLayout& tableLayout) : layout(tableLayout) {}

bool ResponseFlattener::flatten(std::string_view response, std::optional<std::string_view> givenKey,
                                FlatTables& tables) const {
    // Responses are small: their document fits in a pool on the stack.
    char valueBuffer[32 * 1024];
    char parseBuffer[4 * 1024];
    rapidjson::MemoryPoolAllocator<> valueAllocator(valueBuffer, sizeof valueBuffer);
    rapidjson::MemoryPoolAllocator<> parseAllocator(parseBuffer, sizeof parseBuffer);
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, rapidjson::MemoryPoolAllocator<>>
        document(&valueAllocator, sizeof parseBuffer, &parseAllocator);
    document.Parse(response.data(), response.size());
    if (document.HasParseError() || !document.IsObject()) return false;
    const Value* episodes = arrayMember(document, "Episodes");
    if (episodes == nullptr) return false;
    const Value* id = member(document, "Id");
    const std::string_view spellKey = givenKey ? *givenKey
                                      : id != nullptr && id->IsString()
                                          ? std::string_view(id->GetString(), id->GetStringLength())
                                          : std::string_view();

    std::vector<std::string>& spellCells = tables.spells.cells;
    spellCells.emplace_back(spellKey);
    for (const SchemaField& field : layout.spellFields()) spellCells.push_back(cellOf(member(document, field.name)));
    spellCells.push_back(successOf(document));
    spellCells.push_back(errorCount(document));
    addRecordRows(document, spellKey, std::string(), tables);

    std::size_t position = 0;
    for (const Value& episode : episodes->GetArray()) {
        ++position;
        if (!episode.IsObject()) continue;
        const std::string positionText = std::to_string(position);
        std::vector<std::string>& cells = tables.episodes.cells;
        cells.emplace_back(spellKey);
        cells.push_back(positionText);
        for (const SchemaField& field : layout.episodeFields()) cells.push_back(cellOf(member(episode, field.name)));
        cells.push_back(successOf(episode));
        cells.push_back(errorCount(episode));
        addRecordRows(episode, spellKey, positionText, tables);
    }
    return true;
}

void ResponseFlattener::addInputError(FlatTables& tables, std::string_view spellKey, std::string_view message,
                                      std::string_view value) {
    tables.errors.cells.insert(tables.errors.cells.end(), {std::string(spellKey), std::string(), "INPUT",
                                                           std::string(message), std::string(value), std::string(),
                                                           std::string()});
}

}  // namespace velmar::host
