#pragma once

#include "methods/IModeProcessor.h"
#include "model/Episode.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/GroupingRequest.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmar {

// Writes a grouping response as compact JSON into the caller's buffer: the
// object with "Success", "Errors" when there are any, the spell's output
// fields, then "Episodes" with one object per episode, and the terminating
// NUL. Output fields appear only when the spell was grouped by a method;
// every item is written in the form its kind gives it, and an item the record
// lacks or the kind registry does not know is left out.
//
// The response's shape is fixed, so its punctuation and member names are
// written as known runs of bytes, and a value is copied whole unless a quick
// scan finds a character that JSON must escape. Promises the text of the
// compact JSON writer the schema uses: the same escapes ("\"", "\\", "\b",
// "\t", "\n", "\f", "\r", otherwise "\u00XX" in upper-case hexadecimal for
// control characters, every other byte as it is) and a value written up to
// its first NUL byte.
class ResponseWriter {
public:
    explicit ResponseWriter(FixedBufferStream& out) : out(out) {}

    // `groupedBy` is the method whose `group` succeeded, or nullptr when the
    // method was unknown or failed.
    void write(const Spell& spell, const IModeProcessor* groupedBy, const ExtraItemNames& extraSpellItems,
               const ExtraItemNames& extraEpisodeItems);
    // The response to a request that could not be read: an empty object.
    void writeUnread();

private:
    // A known item's number with its kind; kindNone is never written.
    struct ResolvedItem {
        ItemId id;
        std::int32_t kind;
    };

    void writeErrors(const Episode& record, std::string_view sectionWritten);
    void writeItem(const Episode& record, ItemId id, std::int32_t kind);
    void writeItems(const Episode& record, const FieldList& fields);
    void writeItems(const Episode& record, const std::vector<ResolvedItem>& items);
    // The names of a request's extra items resolved once for the whole
    // response, in their order; names the code does not know are dropped.
    static std::vector<ResolvedItem> resolve(const ExtraItemNames& names);

    // Bytes that need no escaping, such as the response's punctuation.
    void raw(std::string_view bytes) {
        if (char* const at = out.reserve(bytes.size())) {
            std::memcpy(at, bytes.data(), bytes.size());
            out.commit(bytes.size());
        } else {
            out.write(bytes.data(), bytes.size());
        }
    }
    // `value` as a JSON string, up to its first NUL byte.
    void text(std::string_view value);
    // The same through the stream's checks, for a value that may not fit or
    // is long; kept out of line so that the usual path stays short.
    [[gnu::noinline]] void textInRuns(std::string_view value);

    FixedBufferStream& out;
};

}  // namespace velmar
