/*
 * Collects written bytes in a 64 KB buffer that goes to the stream in blocks, and reads such files
 * back while counting the bytes really got. A writer's caller may put() freely without testing
 * each call, since a failure is remembered until finish() flushes, closes and reports it. The
 * reader measures the file at construction, before the first get().
 */
#include "photon/photonfile.h"

#include "platform/log.h"

#include <algorithm>
#include <cerrno>

namespace zr {

namespace {

constexpr size_t BUFFER_SIZE = 64 * 1024;

} // namespace

PhotonFileWriter::PhotonFileWriter(const std::string& path) : path(path), file(path, 1)
{
    buffer.reserve(BUFFER_SIZE);
}

bool PhotonFileWriter::isOpen() const
{
    return file.stream.good();
}

void PhotonFileWriter::put(const void* data, size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    buffer.insert(buffer.end(), p, p + bytes);
    if (buffer.size() >= BUFFER_SIZE) {
        flush();
    }
}

void PhotonFileWriter::flush()
{
    if (!buffer.empty()) {
        file.stream.write(buffer.data(), std::streamsize(buffer.size()));
        // errno is noted at the first failed write alone, before later calls can overwrite it.
        if (ok && !file.stream.good()) {
            file.stream.noteError(errno);
        }
        ok = ok && file.stream.good();
        buffer.clear();
    }
}

bool PhotonFileWriter::finish()
{
    flush();
    const bool closed = file.close();
    return closed && ok;
}

void PhotonFileWriter::logFailure() const
{
    logMessage(LOG_ERROR, 5, "Could not write to file %s!", path.c_str());
    logWriteFailure(5, path, error());
}

PhotonFileReader::PhotonFileReader(const std::string& path) : file(path, 0)
{
    if (!file.stream.good()) {
        return;
    }
    std::istream& s = file.stream;
    s.seekg(0, std::ios_base::end);
    const std::streamoff end = s.tellg();
    s.clear();
    s.seekg(0);
    length = end > 0 ? uint64_t(end) : 0;
    heldLength = std::min(length, file.heldBytes());
}

bool PhotonFileReader::isOpen() const
{
    return file.stream.good();
}

bool PhotonFileReader::get(void* data, size_t bytes)
{
    file.stream.read(static_cast<char*>(data), std::streamsize(bytes));
    const size_t got = size_t(file.stream.gcount());
    // A short read sets the stream's end and fail bits; clearing them keeps isOpen() true
    // afterwards.
    file.stream.clear();
    offset += got;
    return got == bytes;
}

} // namespace zr
