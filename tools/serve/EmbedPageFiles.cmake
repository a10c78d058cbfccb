# Writes OUTPUT, a C++ source holding the page's files as byte arrays, from
# ENTRIES: "URL-path|media-type|file" triples separated by commas (all text,
# served as UTF-8). Run at build time (cmake -P), so that the program carries
# the page and reads no file for it.
string(REPLACE "," ";" ENTRIES "${ENTRIES}")
set(declarations "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 url_path)
  list(GET parts 1 content_type)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND declarations "const char file${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${url_path}\", \"${content_type}; charset=utf-8\", std::string_view(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated at build time from the page's files; do not edit.
#include \"serve/PageFiles.h\"

#include <array>

namespace velmar::serve {

namespace {

${declarations}
const std::array<PageFile, ${index}> files = {{
${table}}};

}  // namespace

std::span<const PageFile> pageFiles() { return files; }

}  // namespace velmar::serve
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
