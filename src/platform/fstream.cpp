/*
 * Lays a standard stream's buffer over a C stream and takes both down in a fixed order. A file
 * read gets its C stream from openFile or a descriptor, a file written from an OutputFile, which
 * closeFile commits or discards. The stream classes check isOpen once their bases are built, and
 * their close() tells closeFile whether the output may be kept. FileResource seeks and measures
 * through such a stream.
 */
#include "platform/fstream.h"

#include "platform/filesystem.h"
#include "platform/heldbytes.h"
#include "platform/log.h"
#include "platform/outputfile.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <new>
#include <utility>

namespace zr {

namespace detail {

StdioFile::StdioFile(const char* path, bool write, bool binary, std::ios_base::openmode mode)
    : m_file(nullptr)
{
    if (write) {
        m_output = std::make_unique<OutputFile>(path ? path : "");
        m_file = m_output->takeStream();
    } else {
        m_file = FileSystemUtilities::instance()->openFile(path ? path : "", false, binary);
    }
    adoptStream(mode);
}

void StdioFile::adoptStream(std::ios_base::openmode mode)
{
    if (m_file) {
        m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(m_file, mode | std::ios_base::binary);
    } else {
        // Still the errno of the failed open: no call that may change it can come between that
        // open and this line.
        m_error = errno;
        // No memory for the stream is no fault of the file.
        if (m_error == ENOMEM) {
            throw std::bad_alloc();
        }
    }
}

StdioFile::StdioFile(int descriptor, std::ios_base::openmode mode) : m_file(nullptr)
{
    if (descriptor >= 0) {
        m_file = fdopen(descriptor, "rb");
        if (!m_file) {
            // close may set errno itself, and adoptStream has to see the one fdopen left.
            const int error = errno;
            ::close(descriptor);
            errno = error;
        }
    }
    adoptStream(mode);
}

StdioFile::~StdioFile()
{
    // After close() m_file is null, so an output already committed is not discarded here.
    closeFile(false);
}

int StdioFile::descriptor() const
{
    return m_file ? fileno(m_file) : -1;
}

void StdioFile::noteError(int error)
{
    if (m_error == 0) {
        m_error = error;
    }
}

bool StdioFile::closeFile(bool keep)
{
    if (!m_file) {
        return true;
    }
    bool ok = true;
    // Flush and detach the buffer while the C stream is still open: a buffer
    // that failed to flush would otherwise write through a closed stream
    // when it is destroyed.
    if (m_buffer && m_buffer->close() == nullptr) {
        noteError(errno);
        ok = false;
    }
    if (std::fclose(m_file) != 0) {
        noteError(errno);
        ok = false;
    }
    // fclose ends the C stream even when it fails, so the pointer is dropped either way and never
    // closed twice.
    m_file = nullptr;
    if (m_output) {
        if (ok && keep) {
            ok = m_output->commit();
            if (!ok) {
                noteError(errno);
            }
        } else {
            m_output->discard();
            ok = false;
        }
    }
    return ok;
}

} // namespace detail

ifstream::ifstream(const char* path, bool binary)
    : StdioFile(path, false, binary, std::ios_base::in), std::istream(buffer())
{
    if (!isOpen()) {
        setstate(std::ios_base::failbit);
    }
}

ifstream::ifstream(int descriptor) : StdioFile(descriptor, std::ios_base::in), std::istream(buffer())
{
    if (!isOpen()) {
        setstate(std::ios_base::failbit);
    }
}

bool ifstream::close()
{
    const bool ok = closeFile(true);
    if (!ok) {
        setstate(std::ios_base::failbit);
    }
    return ok;
}

ofstream::ofstream(const char* path, bool /*binary: writing is always "wb"*/)
    : StdioFile(path, true, true, std::ios_base::out), std::ostream(buffer())
{
    if (!isOpen()) {
        setstate(std::ios_base::failbit);
    }
}

bool ofstream::close()
{
    // fail() is read before the final flush: a write that failed earlier discards the output even
    // if that flush works.
    const bool ok = closeFile(!fail());
    if (!ok) {
        setstate(std::ios_base::failbit);
    }
    return ok;
}

fstream::fstream(const char* path, bool write, bool binary)
    : StdioFile(path, write, binary, std::ios_base::in | std::ios_base::out), std::iostream(buffer())
{
    if (!isOpen()) {
        setstate(std::ios_base::failbit);
    }
}

bool fstream::close()
{
    // A reader that ran past the end has fail() set too, which changes nothing: closeFile looks at
    // `keep` only when there is an output.
    const bool ok = closeFile(!fail());
    if (!ok) {
        setstate(std::ios_base::failbit);
    }
    return ok;
}

FileResource::FileResource(const std::string& path_, int mode_)
    : swapBytes(false), mode(mode_), path(path_), stream(path_, mode_ == 1, true)
{
    if (!stream.good()) {
        logMessage(LOG_DEBUG, 6, "FileResource: Could not open file %s", path.c_str());
    }
}

void FileResource::seek(int32_t offset, int origin)
{
    // Reaching the end while reading sets eofbit, which also makes good() false: clear the state
    // before seeking back.
    if (!stream.good()) {
        return;
    }
    std::ios_base::seekdir direction;
    switch (origin) {
    case 0: direction = std::ios_base::beg; break;
    case 1: direction = std::ios_base::cur; break;
    case 2: direction = std::ios_base::end; break;
    default: stream.setstate(std::ios_base::failbit); return;
    }
    if (mode == 1) {
        stream.seekp(offset, direction);
    } else {
        stream.seekg(offset, direction);
    }
}

uint64_t FileResource::heldBytes() const
{
    const int fd = stream.descriptor();
    // Without zr:: the name would find this member, which takes no argument.
    return fd >= 0 ? zr::heldBytes(fd) : 0;
}

void reverseBytes(unsigned char* data, int count)
{
    // Bytes 1 2 3 4 swap at 0 and 3, then 1 and 2, giving 4 3 2 1; an odd count leaves its middle
    // byte.
    for (int i = 0, j = count - 1; i < j; ++i, --j) {
        std::swap(data[i], data[j]);
    }
}

} // namespace zr
