# Writes OUTPUT, a C++ source holding the data dictionary INPUT as bytes, for
# builtInDictionary(). Run at build time (cmake -P), so that the programs
# carry the dictionary and read no file for it.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new" "// Generated at build time from the data dictionary; do not edit.
#include \"host/dictionary/DataDictionary.h\"

namespace velmar::host {

namespace {
const char text[] = {${bytes}'\\0'};
}  // namespace

std::string_view builtInDictionary() { return std::string_view(text, ${size}); }

}  // namespace velmar::host
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
