// Memory that runs out inside a C library. zlib, libtiff, libpng and
// libjpeg (and OpenEXR around zlib) report an allocation that failed as one
// more failure of the call ("Data decompression (zlib) failed.", "Out of
// memory", "Insufficient memory"), in words that also stand for a damaged
// file. What tells them apart is the C allocator: a malloc, calloc or
// realloc that fails sets errno to ENOMEM on the calling thread. So errno is
// cleared right before the call, and a call that fails with ENOMEM set ran
// out of memory. The library must do its work on the calling thread (errno
// is per thread): OpenEXR's own thread pool is kept at no threads.
#pragma once

#include <cerrno>
#include <new>
#include <utility>

namespace zr {

// Right before a library call: forgets an ENOMEM left by anything earlier
// (an allocation that was refused and done without, a madvise declined).
inline void beginLibraryCall() noexcept
{
    errno = 0;
}

// After a library call begun with beginLibraryCall() has failed, with
// errno as the library gave up: throws std::bad_alloc when memory ran out
// in it, else returns.
void throwIfLibraryRanOutOfMemory(int error);

// Makes one call into a library that reports failure by throwing: when it
// fails for want of memory, std::bad_alloc is thrown instead of its own
// exception, which is passed on otherwise.
template <class Call>
decltype(auto) callLibrary(Call&& call)
{
    beginLibraryCall();
    try {
        return std::forward<Call>(call)();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throwIfLibraryRanOutOfMemory(errno);
        throw;
    }
}

} // namespace zr
