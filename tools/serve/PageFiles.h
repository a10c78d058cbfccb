#pragma once

#include <span>
#include <string_view>

namespace velmar::serve {

// One file of the checking page, built into the program.
struct PageFile {
    std::string_view urlPath;      // "/", "/page.js", ...
    std::string_view contentType;  // with its charset
    std::string_view content;
};

// The page's files: a fixed set, read from the source tree when the program
// is built. They are the only files the service hands out, each at its one
// path; nothing of a request names a file.
std::span<const PageFile> pageFiles();

}  // namespace velmar::serve
