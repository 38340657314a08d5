#include "scene/extradata.h"

#include "platform/log.h"
#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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
        logMessage(LOG_ERROR, kChannel,
            "Intersection Extra Data %s has already been defined with different size (old size %d, new size %d)",
            name.c_str(), it->second.size, size);
        return -1;
    }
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
    m_offsets.assign(registry.getNextIndex(), -1);
    for (const std::string& name : names) {
        int32_t index = 0;
        int32_t size = 0;
        if (!registry.find(name, index, size))
            continue;
        m_offsets[size_t(index)] = m_blockSize;
        m_blockSize += size;
    }
}

unsigned char* IntersectionExtraData::getBlock() const
{
    return stack->getBuffer() + offset;
}

unsigned char* IntersectionExtraData::getEntry(int32_t index) const
{
    const int32_t at = layout->getOffset(index);
    return at < 0 ? nullptr : getBlock() + at;
}

IntersectionExtraDataStack::IntersectionExtraDataStack()
{
    m_chunks.emplace_back(new IntersectionExtraData[CHUNK_HANDLES]);
    m_frames.push_back(Frame{ 0, 0 });
}

void IntersectionExtraDataStack::push()
{
    m_frames.push_back(Frame{ uint32_t(m_handleCount), uint32_t(m_used) });
}

void IntersectionExtraDataStack::pop()
{
    assert(m_frames.size() > 1 && "pop without a matching push");
    const Frame frame = m_frames.back();
    m_handleCount = frame.handleCount;
    m_used = frame.usedBytes;
    if (m_frames.size() > 1)
        m_frames.pop_back();
}

IntersectionExtraData* IntersectionExtraDataStack::allocate(const IntersectionExtraDataLayout* layout)
{
    if (!layout || layout->getBlockSize() <= 0)
        return nullptr;

    const uint64_t offset = m_used;
    if (m_handleCount >= m_handleCapacity) {
        logMessage(LOG_ERROR, kChannel, "Unable to allocate extra data, extra data stack overflow");
        logMessage(LOG_ERROR, kChannel, "This may indicate a too small bias value");
        m_handleCapacity *= 2;
    }

    m_used = offset + uint64_t(layout->getBlockSize());
    if (m_used > m_capacity) {
        // Grow to exactly what is needed; the largest size is kept, so a
        // thread stops allocating once it reached its deepest recursion.
        std::unique_ptr<unsigned char[]> grown(new unsigned char[m_used]);
        if (offset)
            std::memcpy(grown.get(), m_buffer.get(), offset);
        m_buffer = std::move(grown);
        m_capacity = m_used;
    }

    const uint64_t chunk = m_handleCount / CHUNK_HANDLES;
    if (chunk == m_chunks.size())
        m_chunks.emplace_back(new IntersectionExtraData[CHUNK_HANDLES]);
    IntersectionExtraData* handle = &m_chunks[chunk][m_handleCount % CHUNK_HANDLES];
    ++m_handleCount;
    handle->offset = offset;
    handle->layout = layout;
    handle->stack = this;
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
    const std::pair<const std::set<std::string>*, const Instance*> key(m_names, instance);
    auto it = m_layouts.find(key);
    if (it == m_layouts.end()) {
        // An instance without a shape counts as one uv set.
        int uvSets = 1;
        if (instance && instance->shape)
            uvSets = instance->shape->vertexList ? int(instance->shape->vertexList->getUVSetCount()) : 0;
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
