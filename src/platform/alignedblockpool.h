// A byte arena of equal blocks, each one allocation aligned to 16 bytes, from
// which records are carved in sequence; nothing is freed one by one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace zr {

// Allocates `size` bytes (rounded up to 16) aligned to 16 bytes and appends the
// block to `blocks`, which owns it from then on (free it with std::free).
// Throws std::bad_alloc when either fails.
inline void* allocateAlignedBlock(std::vector<void*>& blocks, uint64_t size)
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (size > UINT64_MAX - 15) {
        throw std::bad_alloc();
    }
    const uint64_t bytes = (size + 15) & ~uint64_t(15);
    void* block = std::aligned_alloc(16, bytes == 0 ? 16 : size_t(bytes));
    if (!block) {
        throw std::bad_alloc();
    }
    try {
        blocks.push_back(block);
    } catch (...) {
        std::free(block);
        throw;
    }
    return block;
}

class AlignedBlockPool {
public:
    // Takes the first block at once.
    explicit AlignedBlockPool(uint64_t blockSize_) : blockSize(blockSize_), used(0), current(nullptr)
    {
        current = newBlock(blockSize);
    }

    ~AlignedBlockPool()
    {
        reset();
    }

    AlignedBlockPool(const AlignedBlockPool&) = delete;
    AlignedBlockPool& operator=(const AlignedBlockPool&) = delete;

    // Hands out n bytes of the current block, opening a new block when they
    // do not fit behind what was handed out. The caller rounds n to its own
    // alignment. A request larger than the block size gets a block of its
    // own, freed with the rest; the current block stays current. Throws
    // std::bad_alloc when a block cannot be allocated.
    unsigned char* allocate(uint64_t n)
    {
        if (n > blockSize) {
            return newBlock(n);
        }
        if (used + n > blockSize) {
            current = newBlock(blockSize);
            used = 0;
        }
        unsigned char* result = current + used;
        used += n;
        return result;
    }

    // Frees every block; the next allocation starts a new one.
    void reset()
    {
        for (void* block : blocks) {
            std::free(block);
        }
        blocks.clear();
        current = nullptr;
        used = blockSize + 1;
    }

    uint64_t getBlockSize() const { return blockSize; }
    uint64_t getUsed() const { return used; }
    size_t getBlockCount() const { return blocks.size(); }

private:
    unsigned char* newBlock(uint64_t size)
    {
        return static_cast<unsigned char*>(allocateAlignedBlock(blocks, size));
    }

    uint64_t blockSize;
    uint64_t used;
    unsigned char* current;
    std::vector<void*> blocks; // oldest first
};

} // namespace zr
