// File streams that never let the standard library open a file by name:
// a file read is opened by FileSystemUtilities::openFile, a file written as
// an OutputFile, and the C stream is handed to a standard stream. A file
// written appears under its name only when close() finds it whole; a stream
// dropped before that leaves an earlier file of the name as it was.
// FileResource adds the byte-order flag of the binary record files on top of
// the read-write stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace zr {

class OutputFile;

namespace detail {

// Owns the C stream and the buffer over it. A base class placed before the
// standard stream, so the buffer exists when the stream is built and the
// file is closed after the stream is gone. An open that fails for want of
// memory (ENOMEM) throws std::bad_alloc.
class StdioFile {
protected:
    StdioFile(const char* path, bool write, bool binary, std::ios_base::openmode mode);
    // Reads through `descriptor`, which it then owns (closed when it fails
    // to open a stream over it); -1 opens nothing, errno kept.
    StdioFile(int descriptor, std::ios_base::openmode mode);
    ~StdioFile();
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    std::streambuf* buffer() { return m_buffer.get(); }
    // The output a written file goes through; null when reading.
    const OutputFile* outputFile() const { return m_output.get(); }
    OutputFile* outputFile() { return m_output.get(); }
    bool isOpen() const { return m_file != nullptr; }
    // The descriptor of the open file; -1 when none is open.
    int descriptor() const;
    // The errno of the first call of this file that failed: the open, or the
    // flush, close or rename of closeFile; 0 while none did. A write through
    // the stream that fails is its user's to note (errno at once).
    int error() const { return m_error; }
    // Keeps `error` as the reason unless an earlier one is kept.
    void noteError(int error);
    // Flushes the buffer and closes the C stream once; false when either
    // fails. A file written is then put under its name when `keep` and both
    // worked, else removed, and the result is false. Does nothing and
    // succeeds when no file is open.
    bool closeFile(bool keep);

private:
    // Builds the buffer over the C stream opened, or keeps errno as the
    // error when none was (out of memory throws).
    void adoptStream(std::ios_base::openmode mode);

    std::unique_ptr<OutputFile> m_output; // when writing
    FILE* m_file;
    int m_error = 0;
    // Leaves the C stream open on destruction: closeFile closes it.
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;
};

} // namespace detail

// Reads a file opened "rb" (or "r" without `binary`). When the file cannot
// be opened the stream is failed and every read fails.
class ifstream : private detail::StdioFile, public std::istream {
public:
    ifstream(const char* path, bool binary);
    ifstream(const std::string& path, bool binary) : ifstream(path.c_str(), binary) {}
    // Reads the file open as `descriptor`, binary, and owns it; -1 makes a
    // failed stream.
    explicit ifstream(int descriptor);
    ~ifstream() = default;

    bool is_open() const { return isOpen(); }
    // Closes the file; false, with the fail state set, when that fails.
    bool close();
};

// Writes a file in binary whatever `binary` says, under a temporary name
// until close() puts it in place.
class ofstream : private detail::StdioFile, public std::ostream {
public:
    ofstream(const char* path, bool binary);
    ofstream(const std::string& path, bool binary) : ofstream(path.c_str(), binary) {}
    ~ofstream() = default;

    bool is_open() const { return isOpen(); }
    // Flushes and closes the file and puts it under its name; false, with
    // the fail state set, when the data could not all be written (a full
    // disk), the close fails or the stream had failed before; the file is
    // then removed and an earlier file of the name stays.
    bool close();
    using StdioFile::error;
    using StdioFile::noteError;
    // The output the file goes through; after a close() that put it in
    // place, it tells which file that was (OutputFile::committed).
    using StdioFile::outputFile;
};

// Reads a file opened by openFile(path, false, binary), or writes one as
// ofstream does.
class fstream : private detail::StdioFile, public std::iostream {
public:
    fstream(const char* path, bool write, bool binary);
    fstream(const std::string& path, bool write, bool binary)
        : fstream(path.c_str(), write, binary) {}
    ~fstream() = default;

    bool is_open() const { return isOpen(); }
    bool close();
    using StdioFile::descriptor;
    using StdioFile::error;
    using StdioFile::noteError;
    // The output a written file goes through (null when reading), for a
    // step of its commit (OutputFile::setBeforeRename).
    using StdioFile::outputFile;
};

// A binary file whose values may be stored in the other byte order (point
// cloud files, the path tracer cache). Users keep their own byte position.
class FileResource {
public:
    // Opens `path` in binary, for writing when `mode` is 1 (under a
    // temporary name until close() puts it in place), else for reading. A failed open is logged at DEBUG and leaves the
    // stream failed; users test the stream state.
    FileResource(const std::string& path, int mode);
    ~FileResource() = default;
    FileResource(const FileResource&) = delete;
    FileResource& operator=(const FileResource&) = delete;

    // Moves the write position in write mode, else the read position; origin
    // 0 from the beginning, 1 from the current position, 2 from the end. Does
    // nothing on a stream that is not good; a rejected seek sets fail.
    void seek(int32_t offset, int origin);

    // Flushes and closes the file (and puts a file written in place); false,
    // with the stream's fail state set, when that fails.
    bool close() { return stream.close(); }

    // The bytes of the file that are not holes (heldBytes): the bound of
    // the counts a header claims; 0 when it is not open.
    uint64_t heldBytes() const;

    // While set, users pass each 4-byte value through reverseBytes after
    // reading it and before writing it.
    bool swapBytes;
    int32_t mode;       // 0 reading, 1 writing
    std::string path;
    zr::fstream stream; // always binary
};

// Reverses the first `count` bytes in place; a count below 2 does nothing.
void reverseBytes(unsigned char* data, int count);

} // namespace zr
