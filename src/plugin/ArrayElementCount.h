#pragma once

#include <cstddef>

namespace velmar {

// The number of objects, or of strings, among the elements of a JSON array
// from `element` on: `element` points at one element's first character (or
// at white space or a separator between elements), and the count ends at the
// bracket that closes the array or at the text's terminating NUL. Strings are
// passed over with their escapes, so brackets inside them do not count, and
// deeper levels count nothing. The text is not checked as JSON: on malformed
// text a count is only an estimate, which is all a caller may use it for
// (making room ahead of reading).
std::size_t objectsLeftInArray(const char* element);
std::size_t stringsLeftInArray(const char* element);

}  // namespace velmar
