/*
 * One scan serves both counts: it follows the nesting depth and counts an element where its
 * opening character appears at depth 0, so "a",["b"],"c"] holds two strings.
 */
#include "plugin/ArrayElementCount.h"

namespace velmar {
namespace {

// Counts the elements that begin with `opening` ('{' or '"').
std::size_t elementsLeftInArray(const char* element, char opening) {
    std::size_t elements = 0;
    // Levels of nesting below the array's elements.
    std::size_t depth = 0;
    for (const char* at = element; *at != '\0'; ++at) {
        switch (*at) {
            case '"':
                if (depth == 0 && opening == '"') ++elements;
                // Ends on the closing quote, which the outer loop then steps past, so it is not
                // taken for the start of another string.
                for (++at; *at != '"'; ++at) {
                    if (*at == '\0') return elements;
                    if (*at == '\\' && *++at == '\0') return elements;
                }
                break;
            case '{':
            case '[':
                // Tested before the depth grows, so the bracket that opens an element still counts
                // at depth 0.
                if (depth == 0 && *at == opening) ++elements;
                ++depth;
                break;
            case '}':
            case ']':
                if (depth == 0) return elements;
                --depth;
                break;
            default:
                break;
        }
    }
    return elements;
}

}  // namespace

std::size_t objectsLeftInArray(const char* element) { return elementsLeftInArray(element, '{'); }

std::size_t stringsLeftInArray(const char* element) { return elementsLeftInArray(element, '"'); }

}  // namespace velmar
