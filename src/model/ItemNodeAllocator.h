#pragma once

#include <cstddef>
#include <new>

namespace velmar {
namespace detail {

// The blocks of one size that a thread has given back, kept for reuse.
// Trivially destructible, so it stays usable for the whole life of its thread,
// even after the thread's other objects have been destroyed.
struct FreeBlockList {
    struct Block {
        Block* next;
    };
    Block* head = nullptr;
    std::size_t count = 0;
    bool keeping = true;
};

// Hands each thread's kept blocks of `size` bytes back to the heap when the
// thread ends; blocks given back after that go straight to the heap.
template <std::size_t size>
class FreeBlocks {
public:
    static void* take() noexcept {
        FreeBlockList& blocks = list;
        FreeBlockList::Block* block = blocks.head;
        if (block == nullptr) return nullptr;
        blocks.head = block->next;
        --blocks.count;
        return block;
    }
    // False when the block was not kept (the list is full or closed).
    static bool keep(void* memory) noexcept {
        FreeBlockList& blocks = list;
        if (!blocks.keeping || blocks.count >= maximumKept) return false;
        if (blocks.count == 0) drainAtExit.arm();
        blocks.head = new (memory) FreeBlockList::Block{blocks.head};
        ++blocks.count;
        return true;
    }

private:
    // Bounds what an idle thread holds on to: about 256 KiB per size, and at
    // least a few dozen blocks of the larger sizes.
    static constexpr std::size_t maximumKept = size * 64 > 256 * 1024 ? 64 : (256 * 1024) / size;

    struct Drain {
        // Called when a block is kept, so that this thread's destructor is
        // registered before the list holds anything.
        void arm() noexcept {}
        ~Drain() {
            FreeBlockList& blocks = list;
            blocks.keeping = false;
            while (blocks.head != nullptr) {
                FreeBlockList::Block* block = blocks.head;
                blocks.head = block->next;
                ::operator delete(block);
            }
            blocks.count = 0;
        }
    };

    static thread_local FreeBlockList list;
    static thread_local Drain drainAtExit;
};

template <std::size_t size>
thread_local FreeBlockList FreeBlocks<size>::list;
template <std::size_t size>
thread_local typename FreeBlocks<size>::Drain FreeBlocks<size>::drainAtExit;

}  // namespace detail

// Allocator for the nodes of a record's table of items by name (and, through
// FreeBlocks, the source of the record's value segments). A record of a
// request gains and loses dozens of items; blocks given back are kept by the
// thread that frees them and handed out again to its next insertion, instead
// of a round trip through the heap each time. Every block comes from and returns to
// the global heap, so a node may be freed on another thread than the one that
// allocated it, and no state is shared between threads. All instances are
// interchangeable. The Windows build allocates straight from the heap.
template <class T>
class ItemNodeAllocator {
public:
    using value_type = T;

    ItemNodeAllocator() noexcept = default;
    template <class U>
    ItemNodeAllocator(const ItemNodeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
#ifndef _WIN32
        if (count == 1) {
            if (void* block = detail::FreeBlocks<blockSize>::take()) return static_cast<T*>(block);
            return static_cast<T*>(::operator new(blockSize));
        }
#endif
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void deallocate(T* pointer, [[maybe_unused]] std::size_t count) noexcept {
#ifndef _WIN32
        if (count == 1 && detail::FreeBlocks<blockSize>::keep(pointer)) return;
#endif
        ::operator delete(pointer);
    }

    friend bool operator==(const ItemNodeAllocator&, const ItemNodeAllocator&) noexcept { return true; }

private:
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "nodes come from the default-aligned heap");
    static constexpr std::size_t blockSize = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
};

}  // namespace velmar
