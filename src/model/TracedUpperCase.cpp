/*
 * Upper-cases item values in place and reports the altered ones to the record's tracer, which must
 * not be null; the inline wrappers test that first.
 */
#include "model/TracedUpperCase.h"

namespace velmar {

void upperCaseValuesTraced(Episode& record, ItemName name, ItemList& values) {
    for (std::size_t position = 0; position < values.size(); ++position) {
        // Copied first, because the conversion overwrites the text to compare and report.
        const std::string before = values[position];
        text::toUpperAscii(values[position]);
        if (before != values[position])
            record.tracer->derived(record,
                                   {.item = name, .position = position, .before = before, .how = "upper-cased"});
    }
}

void upperCaseValueTraced(Episode& record, ItemName name, std::string& value) {
    const std::string before = value;
    text::toUpperAscii(value);
    // "a10" becomes "A10" and is reported; "A10" stays silent.
    if (before != value) record.tracer->derived(record, {.item = name, .before = before, .how = "upper-cased"});
}

}  // namespace velmar
