// A growing array of elements stored by value in blocks of 4 MiB, sized
// once: elements never move, so pointers to them stay valid for the pool's
// life. Blocks are 16-byte aligned at least, full ones on a huge page.
#pragma once

#include "platform/hugepages.h"
#include "platform/log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace zr {

template <class T>
class BlockPool {
public:
    static constexpr size_t BLOCK_BYTES = 4u * 1024u * 1024u;
    static constexpr int32_t PER_BLOCK = int32_t(BLOCK_BYTES / sizeof(T));
    static constexpr size_t ALIGNMENT = alignof(T) > 16 ? alignof(T) : 16;

    BlockPool() = default;
    explicit BlockPool(int32_t capacity) { reset(capacity); }
    ~BlockPool() { clear(); }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Destroys what the pool holds and lays out blocks for `capacity`
    // elements; only the last block is short. Throws std::bad_alloc when
    // memory runs out (the pool is then empty).
    void reset(int32_t capacity)
    {
        clear();
        if (capacity <= 0) {
            return;
        }
        const int32_t count = int32_t((int64_t(capacity) + PER_BLOCK - 1) / PER_BLOCK);
        try {
            blocks.reserve(size_t(count));
            blockSizes.reserve(size_t(count));
            for (int32_t k = 0; k < count; ++k) {
                const int32_t n = std::min<int32_t>(PER_BLOCK, capacity - k * PER_BLOCK);
                const size_t bytes = sizeof(T) * size_t(n);
                blocks.push_back(static_cast<T*>(::operator new(bytes, std::align_val_t{blockAlignment(bytes)})));
                adviseHugePages(blocks.back(), bytes);
                blockSizes.push_back(n);
            }
        } catch (...) {
            clear();
            throw;
        }
        blockCount = count;
        this->capacity = capacity;
    }

    // Copies `element` into the next slot and returns it; past the capacity
    // the element is refused with a logged error and null is returned.
    T* add(const T& element)
    {
        if (added >= capacity) {
            logMessage(LOG_ERROR, 0, "Intersectable pool is full (%d elements), element dropped", int(capacity));
            return nullptr;
        }
        T* slot = new (blocks[size_t(currentBlock)] + index) T(element);
        last = slot;
        ++added;
        if (++index == PER_BLOCK) {
            ++currentBlock;
            index = 0;
        }
        return slot;
    }

    // Counts the next `n` slots as added and returns the first one's index,
    // or -1 (claiming nothing) when they would pass the capacity. The caller
    // constructs an element in each of them with construct() before the
    // pool is read, cleared or destroyed, from any thread, each slot once.
    int32_t claim(int32_t n)
    {
        if (n < 0 || n > capacity - added) {
            return -1;
        }
        const int32_t first = added;
        added += n;
        currentBlock = added / PER_BLOCK;
        index = added % PER_BLOCK;
        if (n > 0) {
            last = &(*this)[added - 1];
        }
        return first;
    }
    // Copies `element` into claimed slot `i`.
    T* construct(int32_t i, const T& element) { return new (blocks[size_t(i / PER_BLOCK)] + i % PER_BLOCK) T(element); }

    // Destroys every element in order, frees the blocks and zeroes the
    // counts.
    void clear()
    {
        for (int32_t i = 0; i < added; ++i) {
            (*this)[i].~T();
        }
        for (size_t k = 0; k < blocks.size(); ++k) {
            ::operator delete(blocks[k], std::align_val_t{blockAlignment(sizeof(T) * size_t(blockSizes[k]))});
        }
        blocks.clear();
        blockSizes.clear();
        added = blockCount = currentBlock = index = capacity = 0;
        last = nullptr;
    }

    T& operator[](int32_t i) { return blocks[size_t(i / PER_BLOCK)][i % PER_BLOCK]; }
    const T& operator[](int32_t i) const { return blocks[size_t(i / PER_BLOCK)][i % PER_BLOCK]; }

    int32_t size() const { return added; }
    // Bytes held: the blocks and the block table.
    uint64_t memoryBytes() const
    {
        uint64_t bytes = blocks.capacity() * sizeof(T*) + blockSizes.capacity() * sizeof(int32_t);
        for (int32_t n : blockSizes) {
            bytes += uint64_t(n) * sizeof(T);
        }
        return bytes;
    }
    int32_t getCapacity() const { return capacity; }
    int32_t getBlockCount() const { return blockCount; }
    // The element added last, or null.
    T* getLast() const { return last; }

private:
    // Blocks big enough for huge pages start on one, so that all of them
    // can be backed by huge pages.
    static size_t blockAlignment(size_t bytes) { return bytes >= 2 * HUGE_PAGE_BYTES ? HUGE_PAGE_BYTES : ALIGNMENT; }

    std::vector<T*> blocks;
    std::vector<int32_t> blockSizes;
    int32_t added = 0;
    int32_t blockCount = 0;
    int32_t currentBlock = 0;
    int32_t index = 0;
    int32_t capacity = 0;
    T* last = nullptr;
};

} // namespace zr
