#pragma once

#include <cstddef>
#include <cstring>
#include <new>

namespace velmar {

// The base allocator of the JSON parser and writer. It allocates through
// operator new, so memory exhaustion surfaces as std::bad_alloc (which the
// exports turn into a failed call) instead of a null pointer that the JSON
// library would use unchecked.
class JsonAllocator {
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

}  // namespace velmar
