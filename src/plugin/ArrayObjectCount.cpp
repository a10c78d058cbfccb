/*
 * Counts the objects that open at depth 0 in one pass over the text, so {"a":{}},[{}],{}] gives 2.
 */
#include "plugin/ArrayObjectCount.h"

namespace velmar {

std::size_t objectsLeftInArray(const char* element) {
    std::size_t objects = 0;
    // Levels of nesting below the array's elements.
    std::size_t depth = 0;
    for (const char* at = element; *at != '\0'; ++at) {
        switch (*at) {
            case '"':
                for (++at; *at != '"'; ++at) {
                    if (*at == '\0') return objects;
                    // Steps over the escaped character, so \" does not end the string, and stops
                    // when the text ends right after the backslash.
                    if (*at == '\\' && *++at == '\0') return objects;
                }
                break;
            case '{':
                if (depth == 0) ++objects;
                ++depth;
                break;
            case '[':
                ++depth;
                break;
            case '}':
            case ']':
                // Checked before the decrement, so the unsigned depth cannot wrap below zero.
                if (depth == 0) return objects;
                --depth;
                break;
            default:
                break;
        }
    }
    return objects;
}

}  // namespace velmar
