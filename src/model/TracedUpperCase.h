#pragma once

#include "model/Episode.h"
#include "model/Text.h"

#include <cstddef>
#include <string>

namespace velmar {

// Upper-cases (a to z only) the values of a record's item in place, as the
// methods do before validating codes, and tells the record's tracer, when it
// has one, about each value the change altered. Without a tracer it is the
// plain conversion.
void upperCaseValuesTraced(Episode& record, ItemName name, ItemList& values);
void upperCaseValueTraced(Episode& record, ItemName name, std::string& value);

[[gnu::always_inline]] inline void upperCaseValues(Episode& record, ItemName name, ItemList& values) {
    if (record.tracer != nullptr) [[unlikely]] {
        upperCaseValuesTraced(record, name, values);
        return;
    }
    for (std::string& value : values) text::toUpperAscii(value);
}

[[gnu::always_inline]] inline void upperCaseValue(Episode& record, ItemName name, std::string& value) {
    if (record.tracer != nullptr) [[unlikely]] {
        upperCaseValueTraced(record, name, value);
        return;
    }
    text::toUpperAscii(value);
}

}  // namespace velmar
