#include "plugin/SchemaWriter.h"

#include "model/FieldDefinitionTable.h"
#include "model/FieldKindRegistry.h"
#include "plugin/GroupingMethods.h"

#include <string_view>

namespace velmar {
namespace {

// Any kind other than kindList comes out as "string", so a field of no known kind still gets a
// type.
const char* typeName(std::string_view fieldName) {
    return kindOf(fieldName) == kindList ? "stringarray" : "string";
}

}  // namespace

void SchemaWriter::write(const ModeRegistry& modes) {
    writer.StartObject();
    writer.Key("SchemaHeader");
    writer.StartObject();
    writer.Key("Format");
    writer.String("SpellEpisode");
    writer.Key("Version");
    writer.String("1.4");
    writer.EndObject();

    writer.Key("SpellEpisode");
    writer.StartObject();
    writer.Key("Modes");
    writer.StartArray();
    // In the catalogue's order, which hosts list; not the registry's order.
    for (std::string_view name : GroupingMethods::names) {
        const auto found = modes.find(name);
        if (found != modes.end() && found->second != nullptr) writeMode(*found->second);
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
}

void SchemaWriter::writeMode(const IModeProcessor& mode) {
    writer.StartObject();
    writer.Key("Name");
    writer.String(mode.name());
    writer.Key("Description");
    writer.String(mode.description());
    writer.Key("MaxEpisodes");
    writer.Int(mode.maxEpisodes());
    writer.Key("HideSpellOutput");
    writer.Bool(mode.hideSpellOutput());

    // The spell's "Id" is the only spell input; its attributes depend on the method.
    writer.Key("InputSpellFields");
    writer.StartArray();
    writeListedField(mode, "Id", true);
    writer.EndArray();

    writer.Key("InputEpisodeFields");
    writer.StartArray();
    // Written directly, so "required" is the same for each method and needs no field definition.
    // Its value is the string "true", not a JSON boolean.
    writeFieldHead("Id", "string");
    writer.Key("required");
    writer.String("true");
    writer.EndObject();
    for (const FieldName& field : mode.inputEpisodeFields()) writeListedField(mode, field.name(), true);
    writer.EndArray();

    // Both output lists start with "Id" and "Errors", ahead of the method's own fields; `typeName`
    // cannot return "errorarray".
    const auto writeOutputFields = [&](const char* member, const FieldList& names) {
        writer.Key(member);
        writer.StartArray();
        writeFieldHead("Id", "string");
        writer.EndObject();
        writeFieldHead("Errors", "errorarray");
        writer.EndObject();
        for (const FieldName& field : names) writeListedField(mode, field.name(), false);
        writer.EndArray();
    };
    writeOutputFields("OutputSpellFields", mode.outputSpellFields());
    writeOutputFields("OutputEpisodeFields", mode.outputEpisodeFields());
    writer.EndObject();
}

// Opens a field object and writes its name and type; the caller closes it.
void SchemaWriter::writeFieldHead(const char* name, const char* type) {
    writer.StartObject();
    writer.Key("Name");
    writer.String(name);
    writer.Key("Type");
    writer.String(type);
}

void SchemaWriter::writeListedField(const IModeProcessor& mode, const std::string& name, bool withAttributes) {
    writeFieldHead(name.c_str(), typeName(name));
    if (withAttributes) {
        // Without a definition the field has just its name and type. Attributes must be written
        // here, while the object from writeFieldHead is still open.
        if (const FieldDefinition* definition = definitionFor(mode.name(), name)) {
            for (const auto& [attribute, value] : *definition) {
                writeKey(writer, attribute);
                writeText(writer, value);
            }
        }
    }
    writer.EndObject();
}

}  // namespace velmar
