// Raw little-endian binary streams of the photon map files: a buffered
// writer that remembers any failed write, and a reader that knows the
// file's length and what it holds on the disk, so that counts read can be
// checked against the bytes left.
#pragma once

#include "platform/fstream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "photon map files are written in the host's byte order");

// True when `bytes`, the start of a file, are those of a photon grid file or
// of a dynamic photon map file (their magic texts), whatever the rest.
bool beginsPhotonGridFile(const std::string& bytes);
bool beginsDynamicPhotonMapFile(const std::string& bytes);

class PhotonFileWriter {
public:
    explicit PhotonFileWriter(const std::string& path);

    bool isOpen() const;
    void put(const void* data, size_t bytes);
    template <class T>
    void put(const T& value)
    {
        put(&value, sizeof(T));
    }
    // Flushes and closes; false when any byte could not be written.
    bool finish();
    // The errno of the first call that failed, 0 when none did.
    int error() const { return file.stream.error(); }
    // Logs that the file could not be written, and why.
    void logFailure() const;

private:
    void flush();

    std::string path;
    FileResource file;
    std::vector<char> buffer;
    bool ok = true;
};

class PhotonFileReader {
public:
    explicit PhotonFileReader(const std::string& path);

    bool isOpen() const;
    uint64_t size() const { return length; }
    // The bytes of the file that are not holes (FileResource::heldBytes).
    uint64_t held() const { return heldLength; }
    uint64_t position() const { return offset; }
    // What the file holds past the read position, a sparse file's holes
    // holding nothing: the bound of what a count read there may claim.
    uint64_t left() const { return heldLength > offset ? heldLength - offset : 0; }
    // Reads exactly `bytes`; false when the file ends first.
    bool get(void* data, size_t bytes);
    template <class T>
    bool get(T& value)
    {
        return get(&value, sizeof(T));
    }

private:
    FileResource file;
    uint64_t length = 0;
    uint64_t heldLength = 0;
    uint64_t offset = 0;
};

} // namespace zr
