#include "host/input/lines/RequestDates.h"

#include "host/input/lines/RequestItemPath.h"
#include "host/input/lines/RequestShape.h"
#include "host/JsonAllocation.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmar::host {

namespace {

// The first '"' from `from` on, or null: eight bytes at a time, as the
// strings of a request are mostly short (codes, flags, dates).
const char* nextQuote(const char* from, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    while (end - from >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, 8);
        const std::uint64_t x = word ^ (ones * '"');
        // The high bit of each byte of x that is zero (and possibly of bytes
        // after it, never before it).
        const std::uint64_t zero = (x - ones) & ~x & (ones * 0x80);
        if (zero != 0) {
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(zero) : std::countl_zero(zero);
            return from + bit / 8;
        }
        from += 8;
    }
    return static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the value of a member starts, the string before `at` being its
// name: past whitespace, the colon and whitespace. Null when no colon
// follows (the string was a value).
const char* memberValueAfter(const char* at, const char* end) {
    while (at < end && isJsonSpace(*at)) ++at;
    if (at == end || *at != ':') return nullptr;
    ++at;
    while (at < end && isJsonSpace(*at)) ++at;
    return at;
}

// The end of the value at `value` when it is "" or a string of eight
// digits; null otherwise.
const char* emptyOrEightDigitsEnd(const char* value, const char* end) {
    if (end - value >= 2 && value[0] == '"' && value[1] == '"') return value + 2;
    if (end - value < 10 || value[0] != '"' || value[9] != '"') return nullptr;
    for (const char* digit = value + 1; digit < value + 9; ++digit) {
        if (*digit < '0' || *digit > '9') return nullptr;
    }
    return value + 10;
}

const std::string* findName(const std::vector<std::string>& names, std::string_view name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? nullptr : &*found;
}

// Finds the string values of date items in a parse of a request, and where
// in the text each stands (from the position of the stream as each member's
// name has just been read), with the conversion of those it reads.
class DateValueFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DateValueFinder> {
public:
    struct Found {
        const std::string* item;
        std::string converted;  // the eight digits, or empty when it stays as it is
        std::size_t start = 0;  // the value's opening quote (when converted)
        std::size_t end = 0;    // after its closing quote
    };

    DateValueFinder(const RequestDates& requestDates, const rapidjson::MemoryStream& memory, std::string_view line)
        : dates(requestDates), stream(memory), text(line) {}

    std::vector<Found> found;

    bool Default() {
        pending = nullptr;
        return true;
    }
    bool String(const char* value, rapidjson::SizeType length, bool) {
        if (pending != nullptr) take(std::string_view(value, length));
        pending = nullptr;
        return true;
    }
    bool StartObject() {
        pending = nullptr;
        path.startObject();
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        const std::string_view key(name, length);
        path.key(key);
        switch (path.memberHolder()) {
            case RequestItemPath::Holder::spell:
                pending = dates.spellItem(key);
                break;
            case RequestItemPath::Holder::episode:
                pending = dates.episodeItem(key);
                break;
            case RequestItemPath::Holder::none:
                pending = nullptr;
                break;
        }
        nameEnd = stream.Tell();
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        path.end();
        return true;
    }
    bool StartArray() {
        pending = nullptr;
        path.startArray();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        path.end();
        return true;
    }

private:
    void take(std::string_view value) {
        if (value.empty() || isEightDigitDate(value)) return;
        Found value_{pending, dates.conversion().convert(value)};
        if (!value_.converted.empty()) {
            const char* const begin = text.data();
            value_.start = static_cast<std::size_t>(memberValueAfter(begin + nameEnd, begin + text.size()) - begin);
            value_.end = stream.Tell();
        }
        found.push_back(std::move(value_));
    }

    const RequestDates& dates;
    const rapidjson::MemoryStream& stream;
    std::string_view text;
    RequestItemPath path;
    const std::string* pending = nullptr;  // the date item whose value comes next
    std::size_t nameEnd = 0;               // after the closing quote of the last member name
};

}  // namespace

RequestDates::RequestDates(const SchemaFields& schema, DateConversion conversion) : dates(conversion) {
    auto add = [this](std::vector<std::string>& items, const std::vector<SchemaField>& fields) {
        for (const SchemaField& field : fields) {
            if (!field.isDate || field.name.empty() || findName(items, field.name) != nullptr) continue;
            items.push_back(field.name);
            if (findName(names, field.name) != nullptr) continue;
            names.push_back(field.name);
            nameLengths |= std::uint64_t{1} << (field.name.size() % 64);
        }
    };
    for (const SchemaMethod& method : schema.methods()) {
        add(spellItems, method.inputSpellFields);
        add(episodeItems, method.inputEpisodeFields);
    }
    for (const std::string& name : names) {
        const std::pair<char, char> end{name.size() > 1 ? name[name.size() - 2] : '\0', name.back()};
        if (name.size() < 2) {
            nameEnds.clear();
            break;
        }
        if (std::find(nameEnds.begin(), nameEnds.end(), end) == nameEnds.end()) nameEnds.push_back(end);
    }
    if (nameEnds.size() > 2) nameEnds.clear();
}

const std::string* RequestDates::spellItem(std::string_view name) const { return findName(spellItems, name); }

const std::string* RequestDates::episodeItem(std::string_view name) const { return findName(episodeItems, name); }

RequestLineLook RequestDates::look(std::string_view line) const {
    RequestLineLook look;
    // Without a backslash in the line every quote opens or closes a string,
    // and every member name is written as it reads; with one, only a parse
    // can tell.
    if (std::memchr(line.data(), '\\', line.size()) != nullptr) {
        look.mayHoldNumbersOrBooleans = mayHoldNumbersOrBooleans(line);
        look.mayHoldOtherDates = !names.empty();
        return look;
    }
    const char* const end = line.data() + line.size();
    const char* position = line.data();
    while (position < end) {
        const char c = *position++;
        if (c == '"') {
            const char* const start = position;
            const char* const quote = nextQuote(position, end);
            if (quote == nullptr) break;  // an unterminated string: not JSON
            position = quote + 1;
            // A string spelled like a date item, wherever it stands: when it
            // names a member, its value must be "" or eight digits.
            const auto length = static_cast<std::size_t>(quote - start);
            if (((nameLengths >> (length % 64)) & 1) == 0) continue;
            if (std::none_of(names.begin(), names.end(), [&](const std::string& name) {
                    return name.size() == length && name[0] == *start && std::memcmp(name.data(), start, length) == 0;
                })) {
                continue;
            }
            const char* const value = memberValueAfter(position, end);
            if (value == nullptr) continue;
            if (const char* after = emptyOrEightDigitsEnd(value, end)) {
                position = after;
                continue;
            }
            look.mayHoldOtherDates = true;
            if (look.mayHoldNumbersOrBooleans) break;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == 't' || c == 'f') {
            look.mayHoldNumbersOrBooleans = true;
            if (look.mayHoldOtherDates) break;
        }
    }
    return look;
}

bool RequestDates::closesOtherDate(const char* begin, const char* end, const char* quote) const {
    for (const std::string& name : names) {
        const std::size_t length = name.size();
        if (static_cast<std::size_t>(quote - begin) <= length || quote[-1] != name.back()) continue;
        const char* const start = quote - length;
        if (start[-1] != '"' || !std::equal(name.begin(), name.end(), start)) continue;
        const char* const value = memberValueAfter(quote + 1, end);
        return value != nullptr && emptyOrEightDigitsEnd(value, end) == nullptr;
    }
    return false;
}

bool RequestDates::mayHoldOtherDates(std::string_view line) const {
#if defined(__SSE2__)
    if (!nameEnds.empty() && line.size() >= 18) return scanBlocksForOtherDates(line);
#endif
    return look(line).mayHoldOtherDates;
}

bool RequestDates::scanBlocksForOtherDates(std::string_view line) const {
#if defined(__SSE2__)
    // Without a backslash every quote opens or closes a string, and in JSON
    // the two quotes around a name of the line's are those of a string: the
    // quotes that close a date item's name are among those after its last
    // two letters, which the blocks find sixteen at a time.
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const std::pair<char, char> first = nameEnds.front();
    const std::pair<char, char> second = nameEnds.back();
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i firstLast = _mm_set1_epi8(first.second);
    const __m128i firstBefore = _mm_set1_epi8(first.first);
    const __m128i secondLast = _mm_set1_epi8(second.second);
    const __m128i secondBefore = _mm_set1_epi8(second.first);
    // Bit N: byte `at` + N is a quote after a name's end, or a backslash.
    auto marks = [&](std::size_t at) {
        const auto load = [&](std::size_t from) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from));
        };
        const __m128i bytes = load(at);
        const __m128i last = load(at - 1);
        const __m128i before = load(at - 2);
        const __m128i nameEnd =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(last, firstLast), _mm_cmpeq_epi8(before, firstBefore)),
                         _mm_and_si128(_mm_cmpeq_epi8(last, secondLast), _mm_cmpeq_epi8(before, secondBefore)));
        const __m128i found =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, quote), nameEnd), _mm_cmpeq_epi8(bytes, backslash));
        return static_cast<unsigned>(_mm_movemask_epi8(found));
    };
    auto otherDate = [&](std::size_t at, unsigned found) {
        for (; found != 0; found &= found - 1) {
            const char* const mark = begin + at + static_cast<std::size_t>(std::countr_zero(found));
            if (*mark == '\\' || closesOtherDate(begin, end, mark)) return true;
        }
        return false;
    };
    if (begin[0] == '\\' || begin[1] == '\\') return true;
    std::size_t at = 2;
    for (; at + 16 <= line.size(); at += 16) {
        if (const unsigned found = marks(at); found != 0 && otherDate(at, found)) return true;
    }
    if (at == line.size()) return false;
    // The last sixteen bytes, but those already looked at.
    const std::size_t last = line.size() - 16;
    const unsigned found = marks(last) & ~((1u << (at - last)) - 1);
    return found != 0 && otherDate(last, found);
#else
    return look(line).mayHoldOtherDates;
#endif
}

std::string_view RequestDates::apply(std::string_view line, const std::string& source, std::int64_t lineNumber,
                                     DateValueCounts& counts, std::string& rewritten) const {
    // A memory stream ends at a NUL byte, as the plug-in's reading does.
    rapidjson::MemoryStream stream(line.data(), line.size());
    DateValueFinder finder(*this, stream, line);
    HostJsonReader reader;
    if (reader.Parse<rapidjson::kParseIterativeFlag>(stream, finder).IsError() || finder.found.empty()) return line;
    const std::string where = source + ":" + std::to_string(lineNumber);
    bool converted = false;
    for (const DateValueFinder::Found& value : finder.found) {
        if (value.converted.empty()) {
            counts.addNotEightDigits(*value.item, where);
        } else {
            counts.addConverted(*value.item);
            converted = true;
        }
    }
    if (!converted) return line;
    rewritten.clear();
    rewritten.reserve(line.size());
    std::size_t copied = 0;
    for (const DateValueFinder::Found& value : finder.found) {
        if (value.converted.empty()) continue;
        rewritten.append(line, copied, value.start - copied);
        rewritten.push_back('"');
        rewritten += value.converted;
        rewritten.push_back('"');
        copied = value.end;
    }
    rewritten.append(line, copied, std::string_view::npos);
    return rewritten;
}

}  // namespace velmar::host
