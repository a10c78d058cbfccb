#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velmar::host {

// Lines of a grouping run that were grouped (or answered) but deserve a word
// to the user: lines that are not valid UTF-8, whose responses echo the bytes
// and so fail strict JSON readers, lines whose responses are not valid UTF-8
// although the lines are, lines whose response exceeded --max-response-size
// and were answered with a host error line instead, and, in tables, the lines
// rejected for bytes that are not UTF-8.
// Counted per batch and merged in input order, like the summary figures.
struct LineWarnings {
    struct Location {
        std::string source;
        std::int64_t line;
    };
    struct Kind {
        std::int64_t count = 0;
        std::vector<Location> first;  // the first few, in input order

        void add(const std::string& source, std::int64_t line);
        void merge(Kind&& later);
    };

    Kind invalidUtf8;
    Kind oversizedResponses;
    // Lines that are valid UTF-8 whose responses are not (an escape of half a
    // surrogate pair, "\udfff", comes back as the bytes ED BF BF).
    Kind invalidUtf8Responses;
    // Tables: lines that are not valid UTF-8, or whose responses are not,
    // written as errors rows (field "INPUT") instead, as tables are UTF-8.
    Kind invalidUtf8Rejected;
    // velmar explain: explanations longer than --max-response-size, written
    // as a line naming the limit instead.
    Kind oversizedExplanations;

    void merge(LineWarnings&& later);
    // One "velmar: ..." line per kind that occurred; nothing when none did.
    void print(std::ostream& out, std::uint64_t maxResponseSize) const;
};

// Why a line got no response: "the response is larger than N bytes
// (--max-response-size)".
std::string oversizedResponseCause(std::size_t limit);
// The host's answer in place of such a response: valid JSON naming the cause,
// the input and the line, {"HostError":"...","Source":"in.jsonl","Line":12}.
std::string oversizedResponseLine(const std::string& source, std::int64_t line, std::size_t limit);
// Why an explanation was not written: "the explanation would be larger than N
// bytes (--max-response-size); explain a smaller spell".
std::string oversizedExplanationCause(std::size_t limit);

}  // namespace velmar::host
