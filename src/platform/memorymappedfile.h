// Large byte blocks for frame layers: a block of at most 256 MiB lives in
// ordinary memory, a larger one in a temporary file reached through a
// sliding view of about 32 MiB. Users copy bytes in and out by offset and
// never see which storage they got.
#pragma once

#include <cstdint>

namespace zr {

class MemoryMappedFile {
public:
    virtual ~MemoryMappedFile() = default;
    MemoryMappedFile(const MemoryMappedFile&) = delete;
    MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

    // Copy `count` bytes between the block at `offset` and the caller's
    // buffer. Bytes at or beyond the end of the block are dropped and are no
    // error. False when a view cannot be mapped, or for a negative offset or
    // count (nothing is copied then). No lock: users serialise access.
    bool read(void* destination, int64_t offset, int64_t count);
    bool write(const void* source, int64_t offset, int64_t count);

    int64_t getSize() const { return m_size; }
    bool isFileBacked() const { return m_fileBacked; }
    // The block range the current view covers (the whole block in memory).
    int64_t getViewOffset() const { return m_viewOffset; }
    int64_t getViewSize() const { return m_viewSize; }
    // How often a view was mapped so far.
    int64_t getViewMapCount() const { return m_viewMaps; }

protected:
    MemoryMappedFile() = default;

    // Replaces the current view by `length` bytes from `offset`; m_view is
    // null on failure.
    virtual void mapView(int64_t offset, int64_t length) = 0;
    virtual void unmapView() = 0;
    // View offsets are aligned to this.
    virtual uint32_t getGranularity() const = 0;

    int64_t m_size = 0;
    char* m_view = nullptr;
    int64_t m_viewSize = 0;
    int64_t m_viewOffset = 0;
    bool m_fileBacked = false;
    int64_t m_viewMaps = 0;

private:
    template <bool WRITE>
    bool copy(char* buffer, int64_t offset, int64_t count);
};

// A new zeroed block of `size` bytes owned by the caller, or null (with an
// ERROR line) when its storage cannot be created. A file-backed block is
// reserved in full; one larger than the space left to the process on the
// file system of its folder fails at once, reserving nothing.
MemoryMappedFile* createMemoryMappedFile(int64_t size);

// The bytes a block of `size` bytes takes in the temporary folder: all of
// them when it goes to a file (above the in-memory limit), else none.
double fileBackedBytes(double size);

// Whether the temporary folder, where the file-backed blocks go, has
// `bytes` free for this process: blocks that must exist at once are checked
// together before the first is reserved. False, after the ERROR line a
// block that finds no room logs ("No space left on device"), when it has
// fewer; true when it has them, when `bytes` is not above 0 or when the
// free space cannot be told.
bool temporaryFolderHolds(double bytes);

namespace detail {
// Tests only: blocks above `bytes` go to a file (256 MiB normally). Returns
// the previous limit.
int64_t setInMemoryLimitForTesting(int64_t bytes);
// Tests only: what a file-backed block takes for the bytes still free on
// the file system of its file (-1: unknown), instead of asking the system.
// Returns the previous query.
using FreeSpaceQuery = int64_t (*)(int fd);
FreeSpaceQuery setFreeSpaceQueryForTesting(FreeSpaceQuery query);
} // namespace detail

} // namespace zr
