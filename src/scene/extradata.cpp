/*
 * Numbers named data blocks, works out where they lie in an instance's block and hands out such
 * blocks from a stack that unwinds in one step. The registry gives each name an index, a layout
 * turns indices into byte offsets, and the manager keeps one layout per instance and passes it to
 * its stack. Names must be defined before an instance's first allocation, because its layout is
 * built then and reused afterwards. Each handle points back to its layout, so the manager has to
 * outlive the handles it gave out.
 */
#include "scene/extradata.h"

#include "platform/log.h"
#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <algorithm>
#include <cassert>

namespace zr {

namespace {

const int kChannel = 3;
const int32_t kMinimumEntrySize = 4;

} // namespace

int32_t IntersectionExtraDataRegistry::define(const std::string& name, int32_t size)
{
    const int32_t stored = std::max(size, kMinimumEntrySize);
    const auto it = m_entries.find(name);
    if (it != m_entries.end()) {
        // A size below 4 matches the 4 it was stored as.
        if (it->second.size == stored)
            return it->second.index;
        // For example, "a" defined with size 2 is stored as 4, a second definition with 4 returns
        // the same index, and one with 8 ends here.
        logMessage(LOG_ERROR, kChannel,
            "Intersection Extra Data %s has already been defined with different size (old size %d, new size %d)",
            name.c_str(), it->second.size, size);
        m_failed = true;
        return -1;
    }
    // Indices run from 0 without gaps, since a refused definition uses none up; layouts size their
    // offset tables by this count.
    const int32_t index = int32_t(m_nextIndex++);
    m_entries.emplace(name, Entry{ index, stored });
    return index;
}

bool IntersectionExtraDataRegistry::find(const std::string& name, int32_t& index, int32_t& size) const
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    index = it->second.index;
    size = it->second.size;
    return true;
}

IntersectionExtraDataLayout::IntersectionExtraDataLayout(int uvSlots, int recordSlots)
    : m_uvSlots(std::max(uvSlots, 0))
    , m_recordSlots(std::max(recordSlots, 0))
    , m_blockSize(UV_SLOT_BYTES * m_uvSlots + RECORD_SLOT_BYTES * m_recordSlots)
{
}

IntersectionExtraDataLayout::IntersectionExtraDataLayout(int uvSlots, int recordSlots,
    const std::set<std::string>& names, const IntersectionExtraDataRegistry& registry)
    : IntersectionExtraDataLayout(uvSlots, recordSlots)
{
    // -1 marks a name this layout does not hold, and getEntry turns it into null.
    m_offsets.assign(registry.getNextIndex(), -1);
    for (const std::string& name : names) {
        int32_t index = 0;
        int32_t size = 0;
        if (!registry.find(name, index, size))
            continue;
        // Entries follow each other without padding: with one slot of each kind, a 12-byte entry
        // lies at 32 and the next one at 44. Alignment therefore depends on the sizes before it.
        m_offsets[size_t(index)] = m_blockSize;
        m_blockSize += size;
    }
}

unsigned char* IntersectionExtraData::getEntry(int32_t index) const
{
    const int32_t at = layout->getOffset(index);
    return at < 0 ? nullptr : getBlock() + at;
}

IntersectionExtraDataStack::IntersectionExtraDataStack()
{
    m_chunks.emplace_back(new IntersectionExtraData[CHUNK_HANDLES]);
    // The base frame holds the empty state, so back() is valid even before the first push.
    m_frames.push_back(Frame{ 0, 0, 0, 0 });
}

void IntersectionExtraDataStack::push()
{
    // Four counters describe the whole state, so pop costs the same however much was allocated.
    m_frames.push_back(Frame{ m_handleCount, m_used, m_block, m_blockUsed });
}

void IntersectionExtraDataStack::pop()
{
    assert(m_frames.size() > 1 && "pop without a matching push");
    // Where asserts are compiled out, an unmatched pop empties the stack to its base frame and
    // leaves that frame in place.
    const Frame frame = m_frames.back();
    m_handleCount = frame.handleCount;
    m_used = frame.usedBytes;
    m_block = frame.block;
    m_blockUsed = frame.blockUsed;
    if (m_frames.size() > 1)
        m_frames.pop_back();
}

unsigned char* IntersectionExtraDataStack::nextBlock(uint64_t size)
{
    const size_t next = m_block < m_blocks.size() ? m_block + 1 : 0;
    if (next == m_blocks.size() || m_blocks[next].size < size) {
        // Blocks past the current one hold nothing live: a too small one is
        // replaced. Doubling keeps the number of blocks low however deep a
        // thread recurses.
        const uint64_t previous = next > 0 ? m_blocks[next - 1].size : FIRST_BLOCK_BYTES / 2;
        // The first block has max(size, 4096) bytes and a block added after a 4096-byte one has at
        // least 8192, so a request larger than the doubling still fits.
        const uint64_t grown = std::max(size, 2 * previous);
        Block block{ std::unique_ptr<unsigned char[]>(new unsigned char[grown]), grown };
        if (next == m_blocks.size())
            m_blocks.push_back(std::move(block));
        else
            m_blocks[next] = std::move(block);
    }
    m_block = next;
    m_blockUsed = size;
    return m_blocks[next].bytes.get();
}

IntersectionExtraData* IntersectionExtraDataStack::allocate(const IntersectionExtraDataLayout* layout)
{
    if (!layout || layout->getBlockSize() <= 0)
        return nullptr;

    // The capacity is a warning threshold, not a limit on storage. The 101st live handle logs and
    // raises it to 200; pop does not lower it again.
    if (m_handleCount >= m_handleCapacity) {
        logMessage(LOG_ERROR, kChannel, "Unable to allocate extra data, extra data stack overflow");
        logMessage(LOG_ERROR, kChannel, "This may indicate a too small bias value");
        m_handleCapacity *= 2;
    }

    const uint64_t size = uint64_t(layout->getBlockSize());
    unsigned char* bytes;
    if (m_block < m_blocks.size() && m_blockUsed + size <= m_blocks[m_block].size) {
        bytes = m_blocks[m_block].bytes.get() + m_blockUsed;
        m_blockUsed += size;
    } else {
        // The tail of the old block stays unused until a pop returns to it. Bytes are not cleared,
        // in new blocks or reused ones, so the caller must write an entry before reading it.
        bytes = nextBlock(size);
    }
    // Counts requested bytes only, without skipped block tails, so it cannot be used as an address
    // within a block.
    const uint64_t offset = m_used;
    m_used = offset + size;

    // Handle 130 is slot 2 of chunk 1. The count rises by one at a time, so at most one chunk is
    // missing.
    const uint64_t chunk = m_handleCount / CHUNK_HANDLES;
    if (chunk == m_chunks.size())
        m_chunks.emplace_back(new IntersectionExtraData[CHUNK_HANDLES]);
    IntersectionExtraData* handle = &m_chunks[chunk][m_handleCount % CHUNK_HANDLES];
    ++m_handleCount;
    handle->offset = offset;
    handle->layout = layout;
    handle->stack = this;
    handle->block = bytes;
    return handle;
}

IntersectionExtraDataManager::IntersectionExtraDataManager(IntersectionExtraDataRegistry* registry,
    const std::set<std::string>* names)
    : m_registry(registry)
    , m_names(names)
{
}

IntersectionExtraDataManager::~IntersectionExtraDataManager() = default;

IntersectionExtraData* IntersectionExtraDataManager::allocate(const Instance* instance)
{
    // The key is a pair of addresses: a later change to the instance's uv sets or to the names
    // does not rebuild a cached layout.
    const std::pair<const std::set<std::string>*, const Instance*> key(m_names, instance);
    auto it = m_layouts.find(key);
    if (it == m_layouts.end()) {
        // An instance without a shape counts as one uv set.
        int uvSets = 1;
        if (instance && instance->shape)
            uvSets = instance->shape->vertexList ? int(instance->shape->vertexList->getUVSetCount()) : 0;
        // A shape without a vertex list gives -1 here, which the layout clamps to 0. Three uv sets
        // give two slots of each kind.
        const int extra = uvSets - 1;
        std::unique_ptr<IntersectionExtraDataLayout> layout;
        if (m_names && m_registry)
            layout.reset(new IntersectionExtraDataLayout(extra, extra, *m_names, *m_registry));
        else
            layout.reset(new IntersectionExtraDataLayout(extra, extra));
        it = m_layouts.emplace(key, std::move(layout)).first;
    }
    return m_stack.allocate(it->second.get());
}

} // namespace zr
