#pragma once

#include "host/input/SpellSource.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/ReleaseComparison.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmar::host {

// A reference row that changed between two releases, as `velmar refdata
// diff` shows it, and how many of a movement's sample spells read it.
struct TouchingChange {
    std::string file;   // "Lists.csv.enc"
    std::string table;  // "Comorb_CC", "Core1 OPCS"
    std::string text;   // "~ Comorb_CC,E119: Value 1 -> 0"
    std::int64_t samples = 0;
};

// Why one movement of a comparison moved: up to three of its spells, in
// input order, and the changed reference rows that their grouping read
// under the old release or the new one.
struct MovementReason {
    std::string method;
    std::string oldHrg;
    std::string newHrg;
    std::int64_t episodes = 0;
    std::int64_t spells = 0;
    std::vector<std::string> samples;
    std::vector<TouchingChange> changes;
};

// Works out the reasons of the `limit` largest movements of a comparison (by
// episodes, unchanged HRGs aside). The samples come from `changedFile` (the
// comparison's changed.jsonl); their requests are read again from `input`
// (one pass over a CSV extract, or the lines of the JSON sources) and
// explained in this process with each release (`oldData`, `newData`). A
// change touches a movement when a sample's grouping under either release
// met it where it could matter: a trigger row's entry found, a rule whose
// outcomes differ between the releases, a list's code read, a validation
// list's value refused, a combination's code met; the code texts touch
// nothing. Standard input cannot be read again: its samples are
// listed without changes (`reread` then says so).
struct MovementReasons {
    bool reread = true;
    std::vector<MovementReason> movements;
};

MovementReasons explainMovements(const ReleaseComparison& figures, const SpellInputOptions& input,
                                 const SchemaFields& schema, const std::string& changedFile, const std::string& oldData,
                                 const std::string& newData, std::size_t limit = 50);

// As JSON: {"Reread":bool,"Movements":[{"Method":..,"OldHRG":..,"NewHRG":..,
// "Episodes":n,"Spells":n,"Samples":[..],"Changes":[{"File":..,"Table":..,
// "Change":..,"Samples":n}]}]}.
std::string movementReasonsJson(const MovementReasons& reasons);

}  // namespace velmar::host
