/*
 * Parses the schema text once and keeps the field lists of each named mode, so that lookups need
 * no JSON. The constructor is strict about the outer shape and throws when the root, SpellEpisode
 * or Modes is absent or of the wrong kind. Inside that shape it is lenient and skips modes and
 * fields without a string name. Lookups return pointers into the stored lists, or null for no
 * match, so a result must not outlive this object.
 */
#include "host/plugin/SchemaFields.h"

#include <rapidjson/document.h>

#include <stdexcept>
#include <string_view>

namespace velmar::host {

namespace {

// Items a method reads as dates although the schema marks them with no
// attribute: the start and discharge of an adult critical-care period.
constexpr std::string_view unmarkedDates[] = {"CC_Start_Date", "CC_Discharge_Date"};

// The attribute has to be the string "true"; a JSON boolean does not count.
bool isTrue(const rapidjson::Value& field, const char* attribute) {
    auto found = field.FindMember(attribute);
    return found != field.MemberEnd() && found->value.IsString() &&
           std::string_view(found->value.GetString()) == "true";
}

// An absent member gives the same empty list as an empty array, so callers cannot tell the two
// apart.
std::vector<SchemaField> fieldList(const rapidjson::Value& method, const char* member) {
    std::vector<SchemaField> fields;
    auto found = method.FindMember(member);
    if (found == method.MemberEnd() || !found->value.IsArray()) return fields;
    for (const rapidjson::Value& field : found->value.GetArray()) {
        if (!field.IsObject()) continue;
        auto name = field.FindMember("Name");
        auto type = field.FindMember("Type");
        if (name == field.MemberEnd() || !name->value.IsString()) continue;
        // A field with another type, or with none, is kept as a single value.
        bool isList = type != field.MemberEnd() && type->value.IsString() &&
                      std::string_view(type->value.GetString()) == "stringarray";
        const std::string_view fieldName = name->value.GetString();
        bool isDate = isTrue(field, "date");
        // The name alone is enough: CC_Start_Date counts as a date even when its attribute says
        // otherwise.
        for (std::string_view date : unmarkedDates) isDate = isDate || fieldName == date;
        // The name is copied because the parsed document is gone once the constructor returns.
        fields.push_back({std::string(fieldName), isList, isDate});
    }
    return fields;
}

// Names must match exactly, including case, and the first of any duplicates wins.
const SchemaField* findField(const std::vector<SchemaField>& fields, std::string_view name) {
    for (const SchemaField& field : fields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

}  // namespace

SchemaFields::SchemaFields(const std::string& schemaText) {
    rapidjson::Document document;
    document.Parse(schemaText.c_str(), schemaText.size());
    if (document.HasParseError() || !document.IsObject()) throw std::runtime_error("the schema is not a JSON object");
    auto spellEpisode = document.FindMember("SpellEpisode");
    if (spellEpisode == document.MemberEnd() || !spellEpisode->value.IsObject()) {
        throw std::runtime_error("the schema has no \"SpellEpisode\" object");
    }
    auto modes = spellEpisode->value.FindMember("Modes");
    if (modes == spellEpisode->value.MemberEnd() || !modes->value.IsArray()) {
        throw std::runtime_error("the schema has no \"Modes\" array");
    }
    for (const rapidjson::Value& mode : modes->value.GetArray()) {
        if (!mode.IsObject()) continue;
        auto name = mode.FindMember("Name");
        if (name == mode.MemberEnd() || !name->value.IsString()) continue;
        // The four lists have the same type, so swapping two of them would still compile and show
        // only as wrong lookups.
        methodList.push_back({name->value.GetString(), fieldList(mode, "InputSpellFields"),
                              fieldList(mode, "InputEpisodeFields"), fieldList(mode, "OutputSpellFields"),
                              fieldList(mode, "OutputEpisodeFields")});
    }
}

const SchemaMethod* SchemaFields::method(std::string_view name) const {
    for (const SchemaMethod& candidate : methodList) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

// Searches the modes in schema order, so the first one that has the field decides whether it is a
// list or a date. Where modes could differ, look the field up through the one mode instead.
const SchemaField* SchemaFields::inputEpisodeField(std::string_view name) const {
    for (const SchemaMethod& candidate : methodList) {
        if (const SchemaField* field = findField(candidate.inputEpisodeFields, name)) return field;
    }
    return nullptr;
}

// Spell and episode fields are kept apart: a name found only among episode fields gives null here.
const SchemaField* SchemaFields::inputSpellField(std::string_view name) const {
    for (const SchemaMethod& candidate : methodList) {
        if (const SchemaField* field = findField(candidate.inputSpellFields, name)) return field;
    }
    return nullptr;
}

}  // namespace velmar::host
