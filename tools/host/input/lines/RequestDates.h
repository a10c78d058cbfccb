#pragma once

#include "host/plugin/SchemaFields.h"
#include "host/text/DateValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::host {

// What one pass over a request line tells without parsing it. Each answer
// may be a false alarm (the line is then parsed to know); a false answer is
// certain.
struct RequestLineLook {
    // Outside its strings, as mayHoldNumbersOrBooleans answers.
    bool mayHoldNumbersOrBooleans = false;
    // A value of a date item that is not eight digits (nor empty).
    bool mayHoldOtherDates = false;
};

// The date items of requests, for JSON Lines what the SpellAssembler does for
// CSV extracts: the items the schema marks as dates (SchemaField::isDate), as
// members of the request's spell or of its episodes, whose string values that
// are not eight digits are counted per item with the first FILE:LINE
// (DateValueCounts, the same warnings), or turned into eight digits first
// when the DateConversion reads them (--dates). The plug-in's reading of a
// date stays as it is; only the request text it gets may change, and then
// only in those values.
class RequestDates {
public:
    explicit RequestDates(const SchemaFields& schema, DateConversion conversion = {});

    // One pass over the bytes, for every line: a line whose date items all
    // hold eight digits (or nothing) need not be parsed for them.
    RequestLineLook look(std::string_view line) const;
    // look(line).mayHoldOtherDates, for runs that need no other answer: where
    // the processor compares sixteen bytes at once it looks only for a quote
    // after the last two letters of a date item's name, or a backslash,
    // rather than at every string of the line.
    bool mayHoldOtherDates(std::string_view line) const;

    // The line as the plug-in is to read it: `line` itself, or `rewritten`
    // holding it with the date values the conversion reads written as eight
    // digits. The values that stay otherwise are counted in `counts`, at
    // `source`:`lineNumber`. A line that is not well-formed JSON is left as
    // it is and counts nothing (the plug-in answers it "{}").
    std::string_view apply(std::string_view line, const std::string& source, std::int64_t lineNumber,
                           DateValueCounts& counts, std::string& rewritten) const;

    const DateConversion& conversion() const { return dates; }
    // The date item a member named `name` of the spell or of an episode is,
    // or null.
    const std::string* spellItem(std::string_view name) const;
    const std::string* episodeItem(std::string_view name) const;

private:
    // Whether the quote at `quote` closes the name of a date item whose value
    // is not "" nor eight digits.
    bool closesOtherDate(const char* begin, const char* end, const char* quote) const;
    bool scanBlocksForOtherDates(std::string_view line) const;

    std::vector<std::string> spellItems;
    std::vector<std::string> episodeItems;
    // Every date item's name, for `look`, with bit N % 64 set for each
    // length N one of them has: most strings of a line are passed over on
    // their length alone.
    std::vector<std::string> names;
    std::uint64_t nameLengths = 0;
    // The last two letters of the names, when all have two or more and they
    // end in at most two ways ("te" and "TE"); else the blocks are not used.
    std::vector<std::pair<char, char>> nameEnds;
    DateConversion dates;
};

}  // namespace velmar::host
