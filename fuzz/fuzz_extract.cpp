// Arbitrary bytes as a CSV extract and its column-mapping file, through the
// host's own reading of extracts: the mapping rules, the column mapping of
// the header, the record reader, the cutting into pieces of whole spells and
// the spell assembly, with the dialect, the method, the episode order and
// the date conversion chosen by the first byte. The extract is read twice, as
// velmar group may read it: whole, one spell at a time, and cut into small
// pieces that are parsed and assembled on their own; both must give the same
// spells (requests, problems, lines, rows), the same date counts and the same
// fault. Every request must be one JSON object naming a method of the schema,
// in UTF-8; a gathering read must account for every row.
//
// Input: byte 0 the options, bytes 1-2 the length of the mapping file (little
// endian), then the mapping file, then the extract.
#include "FuzzSupport.h"

#include "host/HostErrors.h"
#include "host/input/csv/SpellKeyRegister.h"
#include "host/input/SpellSource.h"
#include "host/output/Utf8Text.h"
#include "host/plugin/SchemaFields.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace velmar::host;

void check(bool condition) {
    if (!condition) std::abort();
}

const SchemaFields& schema() {
    static const SchemaFields fields = [] {
        std::ifstream file(VELMAR_DEMO_SCHEMA_PATH, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return SchemaFields(text.str());
    }();
    return fields;
}

// What one reading gave: its spells in order, the date counts, and the fault
// that stopped it, if any.
struct Reading {
    std::vector<InputSpell> spells;
    DateValueCounts dates;
    std::int64_t rows = 0;
    std::optional<std::string> fault;
};

bool sameSpell(const InputSpell& a, const InputSpell& b) {
    return a.key == b.key && a.method == b.method && a.request == b.request && a.problems == b.problems &&
           a.source == b.source && a.sourceName == b.sourceName && a.line == b.line && a.rows == b.rows &&
           a.keyed == b.keyed;
}

bool sameDates(const DateValueCounts& a, const DateValueCounts& b) {
    if (a.items.size() != b.items.size()) return false;
    for (const auto& [name, counts] : a.items) {
        auto other = b.items.find(name);
        if (other == b.items.end() || other->second.notEightDigits != counts.notEightDigits ||
            other->second.converted != counts.converted ||
            (counts.notEightDigits > 0 && other->second.firstWhere != counts.firstWhere)) {
            return false;
        }
    }
    return true;
}

Reading readWhole(const SpellInputOptions& options) {
    Reading reading;
    try {
        SpellSource source(options, schema());
        InputSpell spell;
        while (source.next(spell)) reading.spells.push_back(std::move(spell));
        reading.dates = source.dateValues();
        reading.rows = source.rowsRead();
    } catch (const UsageError& error) {
        reading.fault = error.what();
    } catch (const InputOutputError& error) {
        reading.fault = error.what();
    }
    return reading;
}

// As the tabular run reads: pieces assembled on their own, their spell keys
// checked in order by the reader of the pieces.
Reading readInPieces(const SpellInputOptions& options, std::size_t pieceBytes) {
    Reading reading;
    try {
        SpellSource source(options, schema());
        check(source.readsInPieces());
        SpellKeyRegister finishedKeys;
        ExtractPiece piece;
        while (!reading.fault && source.nextPiece(piece, pieceBytes)) {
            AssembledPiece assembled = source.assemble(piece);
            for (InputSpell& spell : assembled.spells) {
                if (spell.keyed) {
                    if (const SpellKeyRegister::Entry* earlier =
                            finishedKeys.findOrAdd(SpellKeyRegister::hashOf(spell.key), spell.line, spell.source)) {
                        reading.fault = SpellAssembler::keyComesBackMessage(
                            spell.sourceName + ":" + std::to_string(spell.line), spell.key, earlier->line, "");
                        break;
                    }
                }
                reading.spells.push_back(std::move(spell));
            }
            reading.dates.merge(assembled.dates);
            reading.rows += assembled.rows;
            if (!reading.fault && assembled.failure) reading.fault = assembled.failure;
        }
    } catch (const UsageError& error) {
        reading.fault = error.what();
    } catch (const InputOutputError& error) {
        reading.fault = error.what();
    }
    return reading;
}

void checkRequests(const Reading& reading) {
    for (const InputSpell& spell : reading.spells) {
        check(spell.rows >= 1);
        if (!spell.problems.empty()) {
            check(spell.request.empty());
            continue;
        }
        check(isValidUtf8(spell.request));
        rapidjson::Document request;
        request.Parse(spell.request.c_str(), spell.request.size());
        check(!request.HasParseError() && request.IsObject());
        check(request.HasMember("Group") && request["Group"].IsString() &&
              spell.method == request["Group"].GetString());
        check(schema().method(spell.method) != nullptr);
        check(request.HasMember("Spell") && request["Spell"].IsObject() && request["Spell"].HasMember("Episodes"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    std::size_t mappingLength = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8;
    if (mappingLength > size - 3) mappingLength = size - 3;
    const std::string mapping(reinterpret_cast<const char*>(data) + 3, mappingLength);
    const std::string extract(reinterpret_cast<const char*>(data) + 3 + mappingLength, size - 3 - mappingLength);

    static const std::string path = velmar::fuzz::scratchDirectory() + "extract.csv";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << extract;
        check(static_cast<bool>(file));
    }

    SpellInputOptions options;
    options.input = SpellInputOptions::Format::csv;
    options.sources.emplace_back("x.csv", path);
    static const char delimiters[] = {',', ';', '\t', '|'};
    options.delimiter = delimiters[flags & 3];
    if (flags & 4) options.columns.episodeOrder = "EPIORDER";
    if (flags & 8) options.assembly.dates = DateConversion::parse(flags & 16 ? "iso,mdy" : "iso,dmy");
    if (flags & 32) options.assembly.method = "EM";
    std::ostringstream notices;
    options.notices = &notices;
    if (!mapping.empty()) {
        std::istringstream text(mapping);
        try {
            options.rules = ColumnRules::parse(text, "map.columns", schema());
        } catch (const UsageError&) {
            return 0;  // a mapping file that is refused: nothing more to read
        }
    }

    const Reading whole = readWhole(options);
    checkRequests(whole);
    const Reading pieces = readInPieces(options, flags & 64 ? 1 : 64);
    checkRequests(pieces);
    check(whole.fault.has_value() == pieces.fault.has_value());
    if (whole.fault) {
        // The pieces may have handed out the spell in hand at the fault too.
        check(*whole.fault == *pieces.fault);
        check(pieces.spells.size() >= whole.spells.size() && pieces.spells.size() <= whole.spells.size() + 1);
        for (std::size_t at = 0; at < whole.spells.size(); ++at) check(sameSpell(whole.spells[at], pieces.spells[at]));
    } else {
        check(whole.spells.size() == pieces.spells.size());
        for (std::size_t at = 0; at < whole.spells.size(); ++at) check(sameSpell(whole.spells[at], pieces.spells[at]));
        check(sameDates(whole.dates, pieces.dates));
        check(whole.rows == pieces.rows);
    }

    // Gathering: every row read is in exactly one spell.
    if (flags & 128) {
        SpellInputOptions gathering = options;
        gathering.assembly.gatherScattered = true;
        const Reading gathered = readWhole(gathering);
        checkRequests(gathered);
        if (!gathered.fault) {
            std::int64_t rows = 0;
            for (const InputSpell& spell : gathered.spells) rows += spell.rows;
            check(rows == gathered.rows);
        }
    }
    return 0;
}
