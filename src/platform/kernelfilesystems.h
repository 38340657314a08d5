// Which file systems hold no file bytes: the kernel's own (proc, sysfs,
// tracefs and the like), whose files call themselves regular but make their
// bytes up as they are read, may block for ever (tracefs' trace_pipe) or
// never end. Every reader of the program asks this one account before it
// reads a byte.
#pragma once

#include <sys/stat.h>

namespace zr {

// The name of the kernel's own file system the descriptor lies on ("proc",
// "sysfs", "tracefs", ...), by its statfs type; null for any other, and
// where statfs fails.
const char* kernelFileSystem(int fd);

// Whether the file open as `fd` (`info` its fstat) holds bytes to read: a
// regular file on no file system of the kernel's own.
bool holdsItsBytes(int fd, const struct stat& info);

} // namespace zr
