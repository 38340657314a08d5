/*
 * Measures how much of an open file is backed by data, and streams a file's content only when that
 * measure reaches its full size. The measure settles for fstat's figures where they suffice and
 * walks the data extents only when the blocks fall short.
 */
#include "platform/heldbytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zr {

uint64_t heldBytes(int descriptor)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0 || info.st_size <= 0) {
        return 0;
    }
    const uint64_t size = uint64_t(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 blocks are
    // 4096 bytes.
    const uint64_t allocated = uint64_t(info.st_blocks) * 512;
    if (!S_ISREG(info.st_mode) || allocated >= size) {
        return size;
    }
    // The seeks below move the offset, so it is saved first.
    const off_t here = lseek(descriptor, 0, SEEK_CUR);
    if (here < 0) {
        return allocated;
    }
    uint64_t data = 0;
    for (off_t at = 0; uint64_t(at) < size;) {
        const off_t start = lseek(descriptor, at, SEEK_DATA);
        if (start < 0) {
            // ENXIO: no data past `at`. Anything else: holes cannot be
            // told apart here, and the blocks are all that is known.
            data = errno == ENXIO ? data : allocated;
            break;
        }
        off_t end = lseek(descriptor, start, SEEK_HOLE);
        // A failed search (-1) counts the rest as data and ends the loop.
        if (end <= start) {
            end = off_t(size);
        }
        data += uint64_t(end - start);
        at = end;
    }
    lseek(descriptor, here, SEEK_SET);
    // A file growing during the walk can put the last extent's end past `size`.
    return std::min(data, size);
}

bool readWholeFile(int descriptor, const std::function<void(const void* bytes, size_t size)>& consume)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return false;
    }
    const uint64_t size = uint64_t(info.st_size);
    if (heldBytes(descriptor) < size) {
        return false;
    }
    std::vector<char> buffer(size_t(1) << 16);
    uint64_t at = 0;
    while (at < size) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), size - at));
        const ssize_t got = pread(descriptor, buffer.data(), want, off_t(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero here means the file shrank; a short read merely advances `at` by less.
        if (got <= 0) {
            return false;
        }
        consume(buffer.data(), size_t(got));
        at += uint64_t(got);
    }
    // Nothing past the length it had when the reading began.
    char more;
    // By now `consume` has had every byte, so a caller must discard its result on false.
    return pread(descriptor, &more, 1, off_t(size)) == 0;
}

} // namespace zr
