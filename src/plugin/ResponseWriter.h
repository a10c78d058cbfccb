#pragma once

#include "model/Episode.h"
#include "plugin/GroupingRequest.h"
#include "methods/IModeProcessor.h"
#include "plugin/JsonWriter.h"

#include <cstdint>
#include <string_view>

namespace velmar {

// Writes the members of a grouping response into an open JSON object:
// "Success", "Errors" when there are any, the spell's output fields, then
// "Episodes" with one object per episode. Output fields appear only when the
// spell was grouped by a method; every item is written in the form its kind
// gives it, and an item the record lacks or the kind registry does not know
// is left out.
class ResponseWriter {
public:
    explicit ResponseWriter(JsonWriter& writer) : writer(writer) {}

    // `groupedBy` is the method whose `group` succeeded, or nullptr when the
    // method was unknown or failed.
    void write(const Spell& spell, const IModeProcessor* groupedBy, const ExtraItemNames& extraSpellItems,
               const ExtraItemNames& extraEpisodeItems);

private:
    void writeErrors(const Episode& record, std::string_view sectionWritten);
    void writeItem(const Episode& record, std::string_view name, ItemId id, std::int32_t kind);
    void writeItem(const Episode& record, const FieldName& field) {
        writeItem(record, field.name(), field.id(), field.kind());
    }
    // A name given as text, such as a request's extra item: looked up once.
    void writeNamedItem(const Episode& record, std::string_view name);

    JsonWriter& writer;
};

}  // namespace velmar
