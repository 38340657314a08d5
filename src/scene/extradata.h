// Per-hit data beyond the hit record: coordinates in the extra uv sets of a
// mesh, a record per extra set, and blocks that passes ask for by name. Blocks
// live on a per-thread stack: push before tracing, allocate per converted
// hit, pop to free everything allocated since the push.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zr {

class Instance;
class IntersectionExtraDataStack;

// The named extra data of one render. Filled while its passes are built,
// read-only afterwards.
class IntersectionExtraDataRegistry {
public:
    // The index of `name`, defining it on first use (sizes below 4 are stored
    // as 4). A name already defined with another size logs an error and
    // gives -1; the first definition stays.
    int32_t define(const std::string& name, int32_t size);

    // Index and stored size of a defined name.
    bool find(const std::string& name, int32_t& index, int32_t& size) const;
    // The number of defined names.
    uint32_t getNextIndex() const { return m_nextIndex; }
    // Whether a definition gave -1: a pass set up with it would store
    // nothing, so a render must not start.
    bool hasFailedDefinition() const { return m_failed; }

private:
    struct Entry {
        int32_t index;
        int32_t size;
    };
    std::map<std::string, Entry> m_entries;
    uint32_t m_nextIndex = 0;
    bool m_failed = false;
};

// How one instance's block is laid out: 8-byte uv slots, then 24-byte record
// slots, then the named entries.
class IntersectionExtraDataLayout {
public:
    static constexpr int32_t UV_SLOT_BYTES = 8;
    static constexpr int32_t RECORD_SLOT_BYTES = 24;

    // Negative counts become 0; no named entries.
    IntersectionExtraDataLayout(int uvSlots, int recordSlots);
    // Adds the names of `names` that the registry defines, in the set's
    // order.
    IntersectionExtraDataLayout(int uvSlots, int recordSlots, const std::set<std::string>& names,
        const IntersectionExtraDataRegistry& registry);

    int32_t getUVSlotCount() const { return m_uvSlots; }
    int32_t getRecordSlotCount() const { return m_recordSlots; }
    int32_t getBlockSize() const { return m_blockSize; }
    // Byte offset of named entry `index` in the block, -1 when absent.
    int32_t getOffset(int32_t index) const
    {
        return index >= 0 && size_t(index) < m_offsets.size() ? m_offsets[size_t(index)] : -1;
    }

private:
    int32_t m_uvSlots;
    int32_t m_recordSlots;
    int32_t m_blockSize;
    std::vector<int32_t> m_offsets;
};

// The handle of one allocated block. Its bytes stay where they are until the
// frame it was allocated in is popped, so an address taken from it may be
// kept across nested allocations (a secondary ray shot while shading).
struct IntersectionExtraData {
    // Position among the bytes allocated on the stack, in allocation order.
    uint64_t offset;
    const IntersectionExtraDataLayout* layout;
    IntersectionExtraDataStack* stack;
    unsigned char* block;

    unsigned char* getBlock() const { return block; }
    // The named entry `index`, or null when the layout does not hold it.
    unsigned char* getEntry(int32_t index) const;
};

// One thread's stack of blocks. Handles keep their address until the frame
// they were allocated in is popped.
class IntersectionExtraDataStack {
public:
    IntersectionExtraDataStack();
    IntersectionExtraDataStack(const IntersectionExtraDataStack&) = delete;
    IntersectionExtraDataStack& operator=(const IntersectionExtraDataStack&) = delete;

    void push();
    // Frees everything allocated since the matching push. The base frame is
    // never removed.
    void pop();
    // A block for `layout`, or null when the layout has no bytes.
    IntersectionExtraData* allocate(const IntersectionExtraDataLayout* layout);

    uint64_t getUsedBytes() const { return m_used; }
    uint64_t getHandleCount() const { return m_handleCount; }

private:
    static constexpr uint64_t CHUNK_HANDLES = 128;
    static constexpr uint64_t FIRST_BLOCK_BYTES = 4096;

    // The first byte of `size` in a later block; the current one is full.
    unsigned char* nextBlock(uint64_t size);

    // Byte blocks, chained: when the current block is full the next one is
    // taken and the full one stays where it is, so no live allocation ever
    // moves. Blocks are kept until the stack goes, so a thread stops
    // allocating once it has reached its deepest recursion.
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        uint64_t size;
    };
    std::vector<Block> m_blocks;
    // The block being filled (== m_blocks.size() before the first) and the
    // bytes used in it.
    size_t m_block = 0;
    uint64_t m_blockUsed = 0;
    // Bytes of all live allocations.
    uint64_t m_used = 0;

    // Fixed-size chunks, never moved or freed before the stack, so handles
    // stay put while the count grows past any capacity.
    std::vector<std::unique_ptr<IntersectionExtraData[]>> m_chunks;
    uint64_t m_handleCount = 0;
    // Doubles at each overflow; a thread that needs more handles than this
    // usually recurses too deep.
    uint64_t m_handleCapacity = 100;

    struct Frame {
        uint64_t handleCount;
        uint64_t usedBytes;
        size_t block;
        uint64_t blockUsed;
    };
    // A vector keeps its capacity when frames are popped.
    std::vector<Frame> m_frames;
};

// One thread's extra data for one pass (or none): finds or builds the layout
// of an instance and allocates on its own stack. Takes no lock.
class IntersectionExtraDataManager {
public:
    // `names` are the pass's extra-data names (its extraDataNames), borrowed;
    // null for no pass.
    IntersectionExtraDataManager(IntersectionExtraDataRegistry* registry, const std::set<std::string>* names);
    ~IntersectionExtraDataManager();
    IntersectionExtraDataManager(const IntersectionExtraDataManager&) = delete;
    IntersectionExtraDataManager& operator=(const IntersectionExtraDataManager&) = delete;

    // A block laid out for `instance`: one uv slot and one record slot per uv
    // set after the first, then the pass's named entries. Null when that is
    // no bytes at all.
    IntersectionExtraData* allocate(const Instance* instance);
    void push() { m_stack.push(); }
    void pop() { m_stack.pop(); }

    IntersectionExtraDataStack& getStack() { return m_stack; }

private:
    std::map<std::pair<const std::set<std::string>*, const Instance*>, std::unique_ptr<IntersectionExtraDataLayout>>
        m_layouts;
    IntersectionExtraDataRegistry* m_registry;
    IntersectionExtraDataStack m_stack;
    const std::set<std::string>* m_names;
};

} // namespace zr
