// The owner of one memory-mapped block and its lock: the pixel storage of
// linear layers and of tiled layers' tile stores.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/memorymappedfile.h"
#include "platform/mutex.h"

namespace zr {

// Small blocks live in ordinary memory, blocks above 256 MiB in a temporary
// file behind a sliding view (the platform's choice); new blocks read as
// zero. The file has one view and no lock of its own: every access to it goes
// through `mutex`.
template <class T>
class LargeMemory {
public:
    // A block of elementCount elements of T, or null (with nothing logged
    // here; the platform logs why) when the block cannot be created.
    static LargeMemory* create(uint64_t elementCount) {
        const uint64_t elementSize = sizeof(T);
        if (elementCount > static_cast<uint64_t>(INT64_MAX) / elementSize)
            return nullptr;
        const uint64_t byteSize = elementCount * elementSize;
        MemoryMappedFile* file = createMemoryMappedFile(static_cast<int64_t>(byteSize));
        if (!file)
            return nullptr;
        return new LargeMemory(byteSize, elementSize, file, createMutex(true, true));
    }

    virtual ~LargeMemory() = default;
    LargeMemory(const LargeMemory&) = delete;
    LargeMemory& operator=(const LargeMemory&) = delete;

    const uint64_t byteSize;
    const uint64_t elementSize;
    const std::unique_ptr<MemoryMappedFile> file;
    const std::unique_ptr<ZRMutex> mutex;

private:
    LargeMemory(uint64_t bytes, uint64_t elemSize, MemoryMappedFile* f, ZRMutex* m)
        : byteSize(bytes), elementSize(elemSize), file(f), mutex(m) {}
};

} // namespace zr
