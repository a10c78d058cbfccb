#include "serve/DictionaryCache.h"

#include "host/dictionary/DataDictionary.h"
#include "host/refcheck/ReferenceDiff.h"
#include "plugin/InProcessCore.h"
#include "serve/PageFiles.h"

#include <algorithm>
#include <stdexcept>

namespace velmar::serve {
namespace {

// Lists longer than this are given by their size alone (the codes of a
// classification run to thousands).
constexpr std::size_t valuesShown = 60;

std::string_view builtInDictionary() {
    for (const PageFile& file : pageFiles())
        if (file.urlPath == "/dictionary.json") return file.content;
    throw std::logic_error("the data dictionary is not built into the service");
}

}  // namespace

std::string DictionaryCache::of(const PluginInstance& instance) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (generation == instance.generation() && !json.empty()) return json;
    const host::DataDictionary dictionary(builtInDictionary());
    std::vector<std::vector<std::string>> rows;
    // The validation lists are the first of the reference files.
    const host::StoredFile lists = host::readStoredFile(instance.dataDirectory(), referenceFileKey(), 0);
    for (const host::StoredFile::Row& row : lists.rows) rows.push_back(row.columns);
    json = dictionary.withValues(rows, valuesShown);
    generation = instance.generation();
    return json;
}

}  // namespace velmar::serve
