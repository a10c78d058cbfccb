/*
 * Turns an enciphered file into rows of fields, one deciphered chunk at a time. The read position
 * outlives each call, so a row starts where the previous one, or the discarded header, ended, and
 * may span chunks. Field strings are refilled for each row, which is why a caller must finish with
 * one row before reading the next.
 */
#include "refdata/EncryptedCsvReader.h"

namespace velmar {

bool EncryptedCsvReader::open(const std::string& path, std::string_view key, const CsvOptions& csvOptions) {
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    input.open(path);
    options = csvOptions;
    // Equal position and count mark the buffer as used up, so the first read fetches a chunk.
    position = 0;
    count = 0;
    if (!input.good()) return false;
    if (options.skipHeader == 0) return true;
    // Discard the first line, however many chunks it spans.
    for (;;) {
        readChunk();
        if (count == 0) return true;
        for (; position < count; ++position) {
            if (buffer[static_cast<std::size_t>(position)] == '\n') {
                ++position;
                return true;
            }
        }
    }
}

void EncryptedCsvReader::readChunk() {
    position = 0;
    count = static_cast<std::int32_t>(input.read(buffer.data(), buffer.size()));
    // Deciphering covers whole blocks: a count of 13 deciphers 16 bytes, which fit because the
    // chunk size is a multiple of 8, yet only 13 are parsed.
    if (count > 0) cipher.decryptBuffer(buffer.data(), buffer.data(), static_cast<std::size_t>(count));
}

std::string& EncryptedCsvReader::appendField() {
    // Growth can move the strings, so references from earlier calls must not be kept.
    if (fieldCount == fieldStorage.size()) fieldStorage.emplace_back();
    std::string& field = fieldStorage[fieldCount++];
    field.clear();
    return field;
}

std::int32_t EncryptedCsvReader::readRow() {
    fieldCount = 0;
    std::string* field = &appendField();
    bool inQuotes = false;
    for (;;) {
        if (position >= count) {
            // Nothing more can arrive from a failed input: the data has ended.
            if (!input.good()) break;
            readChunk();
        }
        while (position < count) {
            const std::uint8_t c = buffer[static_cast<std::size_t>(position)];
            ++position;
            if (c == options.quote) {
                // A doubled quote toggles twice and stores nothing.
                inQuotes = !inQuotes;
            } else if (!inQuotes && c == options.separator) {
                field = &appendField();
            } else if (!inQuotes && c == '\n') {
                return static_cast<std::int32_t>(fieldCount);
            } else {
                field->push_back(static_cast<char>(c));
            }
        }
        // A full chunk means more data may follow.
        if (count != chunkSize) break;
    }
    // After a final LF this leaves 0 fields instead of one empty field.
    if (field->empty()) fieldCount = 0;
    return static_cast<std::int32_t>(fieldCount);
}

}  // namespace velmar
