#pragma once

#include "plugin/InProcessCore.h"

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

namespace velmar::host {

// The host's JSON readers allocate through the core's JsonAllocator (operator
// new), so that memory running out is std::bad_alloc, which a run reports
// ("out of memory") and unwinds from, removing its temporary files, rather
// than a null pointer that the JSON library would use unchecked: a pool that
// takes its chunks from it, the documents built in such a pool, and a SAX
// reader whose stack grows through it.
using HostJsonPool = rapidjson::MemoryPoolAllocator<JsonAllocator>;
using HostJsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, HostJsonPool>;
using HostJsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, HostJsonPool, JsonAllocator>;
using HostJsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

}  // namespace velmar::host
