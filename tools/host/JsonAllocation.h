#pragma once

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace velmar::host {

// The base allocator of the host's JSON readers: it allocates through
// operator new, so that memory running out is std::bad_alloc, which a run
// reports ("out of memory") and unwinds from, removing its temporary files,
// rather than a null pointer that the JSON library would use unchecked.
class HostJsonAllocator {
public:
    static const bool kNeedFree = true;

    void* Malloc(std::size_t size) { return size == 0 ? nullptr : ::operator new(size); }

    void* Realloc(void* original, std::size_t originalSize, std::size_t newSize) {
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        if (original != nullptr && newSize <= originalSize) return original;
        void* grown = ::operator new(newSize);
        if (original != nullptr) {
            std::memcpy(grown, original, originalSize);
            Free(original);
        }
        return grown;
    }

    static void Free(void* pointer) { ::operator delete(pointer); }
};

// A pool that takes its chunks from HostJsonAllocator, the documents built in
// it, and a SAX reader whose stack grows through HostJsonAllocator.
using HostJsonPool = rapidjson::MemoryPoolAllocator<HostJsonAllocator>;
using HostJsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, HostJsonPool>;
using HostJsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, HostJsonPool, HostJsonAllocator>;
using HostJsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, HostJsonAllocator>;

}  // namespace velmar::host
