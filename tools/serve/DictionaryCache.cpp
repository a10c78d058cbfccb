#include "serve/DictionaryCache.h"

#include "host/dictionary/DataDictionary.h"
#include "host/refcheck/ReferenceDiff.h"
#include "plugin/InProcessCore.h"

namespace velmar::serve {
namespace {

// Lists longer than this are given by their size alone (the codes of a
// classification run to thousands).
constexpr std::size_t valuesShown = 60;

}  // namespace

std::string DictionaryCache::of(const PluginInstance& instance) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (generation == instance.generation() && !json.empty()) return json;
    const host::DataDictionary dictionary(host::builtInDictionary());
    std::vector<std::vector<std::string>> rows;
    // The validation lists are the first of the reference files.
    const host::StoredFile lists = host::readStoredFile(instance.dataDirectory(), referenceFileKey(), 0);
    for (const host::StoredFile::Row& row : lists.rows) rows.push_back(row.columns);
    json = dictionary.withValues(rows, valuesShown);
    generation = instance.generation();
    return json;
}

}  // namespace velmar::serve
