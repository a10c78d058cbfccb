#include "plugin/ResponseWriter.h"

#include "model/FieldKindRegistry.h"
#include "model/GroupingError.h"
#include "model/ItemNames.h"

#include <optional>

namespace velmar {
namespace {

constexpr std::string_view spellSection = "spell";
constexpr std::string_view episodeSection = "episode";
// "Id" heads the spell and every episode.
const FieldName& idField() {
    static const FieldName field(item::Id);
    return field;
}

}  // namespace

void ResponseWriter::write(const Spell& spell, const IModeProcessor* groupedBy, const ExtraItemNames& extraSpellItems,
                           const ExtraItemNames& extraEpisodeItems) {
    writer.Key("Success");
    writer.Bool(spell.success);
    writeErrors(spell, spellSection);

    if (groupedBy != nullptr && spell.outputRecord != nullptr) {
        // "Id" always comes from the spell itself, the fields from the record
        // the method chose for the spell's output.
        const Episode& output = *spell.outputRecord;
        writeItem(spell, idField());
        for (const FieldName& field : groupedBy->outputSpellFields()) writeItem(output, field);
        extraSpellItems.forEach([&](std::string_view name) { writeNamedItem(output, name); });
    }

    writer.Key("Episodes");
    writer.StartArray();
    for (const Episode& episode : spell.episodes) {
        writer.StartObject();
        writeItem(episode, idField());
        writer.Key("Success");
        writer.Bool(episode.success);
        writeErrors(episode, episodeSection);
        if (groupedBy != nullptr) {
            for (const FieldName& field : groupedBy->outputEpisodeFields()) writeItem(episode, field);
            extraEpisodeItems.forEach([&](std::string_view name) { writeNamedItem(episode, name); });
        }
        writer.EndObject();
    }
    writer.EndArray();
}

void ResponseWriter::writeErrors(const Episode& record, std::string_view sectionWritten) {
    if (record.errors.empty()) return;
    writer.Key("Errors");
    writer.StartArray();
    for (const GroupingError& error : record.errors) {
        // A free-text error carries its message in `value` and has neither
        // value nor index of its own.
        const bool freeText = error.messageCode == messageFreeText;
        writer.StartObject();
        writer.Key("Field");
        writeText(writer, error.field);
        writer.Key("Message");
        if (freeText) {
            writeText(writer, error.value);
        } else {
            writeText(writer, messageText(error.messageCode));
        }
        writer.Key("Value");
        writeText(writer, freeText ? "" : error.value.c_str());
        writer.Key("Index");
        writeText(writer, freeText ? "" : error.index.c_str());
        // The section is named only where it differs from the record written.
        const std::string_view section = sectionName(error.section);
        if (!section.empty() && section != sectionWritten) {
            writer.Key("Section");
            writeText(writer, section);
        }
        writer.EndObject();
    }
    writer.EndArray();
}

void ResponseWriter::writeNamedItem(const Episode& record, std::string_view name) {
    // Only known names have a kind, so only they are written.
    if (const std::optional<ItemName> known = knownItem(name)) writeItem(record, name, known->id, kindOf(known->id));
}

void ResponseWriter::writeItem(const Episode& record, std::string_view name, ItemId id, std::int32_t kind) {
    switch (kind) {
    case kindSingle:
        if (const std::string* value = record.findItem(id)) {
            writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
            writeText(writer, *value);
        }
        break;
    case kindList:
        if (const ItemList* values = record.findListItem(id)) {
            writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
            writer.StartArray();
            for (const std::string& value : *values) writeText(writer, value);
            writer.EndArray();
        }
        break;
    default:
        break;
    }
}

}  // namespace velmar
