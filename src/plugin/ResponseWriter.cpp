#include "plugin/ResponseWriter.h"

#include "model/FieldKindRegistry.h"
#include "model/GroupingError.h"
#include "model/ItemNames.h"

#include <array>
#include <cstddef>
#include <optional>

namespace velmar {
namespace {

constexpr std::string_view spellSection = "spell";
constexpr std::string_view episodeSection = "episode";

// `,"NAME":` for every known item, by number. Known names are spelt as C++
// identifiers, so none holds a character that JSON would escape.
#define VELMAR_MEMBER_PREFIX(name) std::string_view(",\"" #name "\":"),
constexpr std::array<std::string_view, knownItemCount> memberPrefixes{VELMAR_KNOWN_ITEMS(VELMAR_MEMBER_PREFIX)};
#undef VELMAR_MEMBER_PREFIX

std::string_view memberPrefix(ItemId id) { return memberPrefixes[static_cast<std::size_t>(id)]; }

// What a byte that JSON must escape is written as after its backslash: a
// letter of its own, 'u' for the "\u00XX" form, or 0 for a byte written as it
// is.
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> table{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

constexpr char hexDigits[] = "0123456789ABCDEF";

// Writes the escape sequence of `byte`, whose entry in `escapes` is
// `escape`, at `at` (room for six characters); returns where it ends.
char* writeEscape(char* at, unsigned char byte, char escape) {
    *at++ = '\\';
    *at++ = escape;
    if (escape == 'u') {
        *at++ = '0';
        *at++ = '0';
        *at++ = hexDigits[byte >> 4];
        *at++ = hexDigits[byte & 0xF];
    }
    return at;
}

// Longer values are copied in runs between the bytes to escape, through the
// stream's checks.
constexpr std::size_t directValueLength = 4096;

}  // namespace

void ResponseWriter::writeUnread() {
    raw("{}");
    out.flush();
}

void ResponseWriter::write(const Spell& spell, const IModeProcessor* groupedBy, const ExtraItemNames& extraSpellItems,
                           const ExtraItemNames& extraEpisodeItems) {
    raw(spell.success ? R"({"Success":true)" : R"({"Success":false)");
    writeErrors(spell, spellSection);

    if (groupedBy != nullptr && spell.outputRecord != nullptr) {
        // "Id" always comes from the spell itself, the fields from the record
        // the method chose for the spell's output.
        const Episode& output = *spell.outputRecord;
        writeItem(spell, item::Id.id, kindSingle);
        writeItems(output, groupedBy->outputSpellFields());
        writeItems(output, resolve(extraSpellItems));
    }

    raw(R"(,"Episodes":[)");
    const FieldList* episodeFields = groupedBy != nullptr ? &groupedBy->outputEpisodeFields() : nullptr;
    const std::vector<ResolvedItem> episodeExtras = groupedBy != nullptr ? resolve(extraEpisodeItems)
                                                                         : std::vector<ResolvedItem>();
    bool first = true;
    for (const Episode& episode : spell.episodes) {
        raw(first ? "{" : ",{");
        first = false;
        // "Id" heads the episode when it has one, before "Success".
        if (const std::string* id = episode.findItem(item::Id)) {
            raw(R"("Id":)");
            text(*id);
            out.put(',');
        }
        raw(episode.success ? R"("Success":true)" : R"("Success":false)");
        writeErrors(episode, episodeSection);
        if (episodeFields != nullptr) {
            writeItems(episode, *episodeFields);
            writeItems(episode, episodeExtras);
        }
        out.put('}');
    }
    raw("]}");
    out.flush();
}

void ResponseWriter::writeErrors(const Episode& record, std::string_view sectionWritten) {
    if (record.errors.empty()) return;
    raw(R"(,"Errors":[)");
    bool first = true;
    for (const GroupingError& error : record.errors) {
        // A free-text error carries its message in `value` and has neither
        // value nor index of its own.
        const bool freeText = error.messageCode == messageFreeText;
        raw(first ? R"({"Field":)" : R"(,{"Field":)");
        first = false;
        text(error.field);
        raw(R"(,"Message":)");
        text(freeText ? std::string_view(error.value) : messageText(error.messageCode));
        raw(R"(,"Value":)");
        text(freeText ? std::string_view() : std::string_view(error.value));
        raw(R"(,"Index":)");
        text(freeText ? std::string_view() : std::string_view(error.index));
        // The section is named only where it differs from the record written.
        const std::string_view section = sectionName(error.section);
        if (!section.empty() && section != sectionWritten) {
            raw(R"(,"Section":)");
            text(section);
        }
        out.put('}');
    }
    out.put(']');
}

std::vector<ResponseWriter::ResolvedItem> ResponseWriter::resolve(const ExtraItemNames& names) {
    std::vector<ResolvedItem> items;
    // Only known names have a kind, so only they are written.
    names.forEach([&](std::string_view name) {
        if (const std::optional<ItemName> known = knownItem(name)) items.push_back({known->id, kindOf(known->id)});
    });
    return items;
}

void ResponseWriter::writeItems(const Episode& record, const FieldList& fields) {
    for (const FieldName& field : fields) writeItem(record, field.id(), field.kind());
}

void ResponseWriter::writeItems(const Episode& record, const std::vector<ResolvedItem>& items) {
    for (const ResolvedItem& resolved : items) writeItem(record, resolved.id, resolved.kind);
}

void ResponseWriter::writeItem(const Episode& record, ItemId id, std::int32_t kind) {
    switch (kind) {
    case kindSingle:
        if (const std::string* value = record.findItem(id)) {
            raw(memberPrefix(id));
            text(*value);
        }
        break;
    case kindList:
        if (const ItemList* values = record.findListItem(id)) {
            raw(memberPrefix(id));
            out.put('[');
            bool first = true;
            for (const std::string& value : *values) {
                if (!first) out.put(',');
                first = false;
                text(value);
            }
            out.put(']');
        }
        break;
    default:
        break;
    }
}

void ResponseWriter::text(std::string_view value) {
    // A value of usual length is written straight into the buffer when even
    // its longest form fits: six characters a byte ("\u00XX") and the quotes.
    if (value.size() <= directValueLength) {
        if (char* const start = out.reserve(2 + 6 * value.size())) {
            char* at = start;
            *at++ = '"';
            for (const char character : value) {
                const unsigned char byte = static_cast<unsigned char>(character);
                const char escape = escapes[byte];
                if (escape == 0) {
                    *at++ = character;
                    continue;
                }
                if (byte == 0) break;
                at = writeEscape(at, byte, escape);
            }
            *at++ = '"';
            out.commit(static_cast<std::size_t>(at - start));
            return;
        }
    }
    textInRuns(value);
}

void ResponseWriter::textInRuns(std::string_view value) {
    out.put('"');
    // Runs of bytes written as they are are copied whole; the scan stops at
    // each byte to escape and at the first NUL, where the value ends.
    const char* run = value.data();
    const char* const end = run + value.size();
    for (const char* at = run; at != end; ++at) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        const char escape = escapes[byte];
        if (escape == 0) continue;
        out.write(run, static_cast<std::size_t>(at - run));
        run = at + 1;
        if (byte == 0) {
            run = end;
            break;
        }
        char sequence[6];
        out.write(sequence, static_cast<std::size_t>(writeEscape(sequence, byte, escape) - sequence));
    }
    out.write(run, static_cast<std::size_t>(end - run));
    out.put('"');
}

}  // namespace velmar
