#include "host/plugin/SchemaFields.h"

#include <rapidjson/document.h>

#include <stdexcept>

namespace velmar::host {

namespace {

std::vector<SchemaField> fieldList(const rapidjson::Value& method, const char* member) {
    std::vector<SchemaField> fields;
    auto found = method.FindMember(member);
    if (found == method.MemberEnd() || !found->value.IsArray()) return fields;
    for (const rapidjson::Value& field : found->value.GetArray()) {
        if (!field.IsObject()) continue;
        auto name = field.FindMember("Name");
        auto type = field.FindMember("Type");
        if (name == field.MemberEnd() || !name->value.IsString()) continue;
        bool isList = type != field.MemberEnd() && type->value.IsString() &&
                      std::string_view(type->value.GetString()) == "stringarray";
        fields.push_back({name->value.GetString(), isList});
    }
    return fields;
}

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

const SchemaField* SchemaFields::inputEpisodeField(std::string_view name) const {
    for (const SchemaMethod& candidate : methodList) {
        if (const SchemaField* field = findField(candidate.inputEpisodeFields, name)) return field;
    }
    return nullptr;
}

const SchemaField* SchemaFields::inputSpellField(std::string_view name) const {
    for (const SchemaMethod& candidate : methodList) {
        if (const SchemaField* field = findField(candidate.inputSpellFields, name)) return field;
    }
    return nullptr;
}

}  // namespace velmar::host
