// What a file holds on the disk, as a bound for the counts its header
// claims: a sparse file's holes read as zeros, as many as its size says,
// but hold nothing, so a reader that allocates by a count bounded by the
// size alone allocates for bytes no one wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zr {

// The bytes of the regular file open as `descriptor` that are not holes:
// its size when its allocated blocks cover it (one fstat); otherwise, as a
// file system that compresses or packs a file also allocates fewer blocks
// than its size, the size less the holes it finds (SEEK_HOLE), or the
// blocks where it cannot find them. The descriptor's offset is left as it
// was. The size for anything but a regular file; 0 when it cannot be told.
uint64_t heldBytes(int descriptor);

// Hands the whole regular file open as `descriptor` to `consume`, in order,
// from its first byte to its last, in chunks (the descriptor's offset
// untouched). False, before a byte is handed, for anything but a regular
// file and for one that holds fewer bytes on the disk than its size says
// (heldBytes): no writer of the system leaves holes, and a file made
// sparse is not read through zero by zero; false as well when a read
// fails or the file changes length meanwhile. For a digest of the bytes a
// file holds.
bool readWholeFile(int descriptor, const std::function<void(const void* bytes, size_t size)>& consume);

} // namespace zr
