// Reads one mip level of a texture cache file (a tiled, mip-mapped OpenEXR
// file), one tile-aligned rectangle at a time. The readers of all levels of
// a file share one open file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <OpenEXR/ImfTiledRgbaFile.h>

#include "imageio/exrstreams.h"
#include "imageio/imagereader.h"
#include "platform/mutex.h"

namespace zr {

// The open file shared by the readers of one cache file; the last reader to
// let go deletes it.
struct TiledExrHandle {
    TiledExrHandle(Imf::TiledRgbaInputFile* f, EXRIStream* s)
        : file(f), stream(s), mutex(createMutex(true, true)) {}
    ~TiledExrHandle();
    TiledExrHandle(const TiledExrHandle&) = delete;
    TiledExrHandle& operator=(const TiledExrHandle&) = delete;

    Imf::TiledRgbaInputFile* file;
    EXRIStream* stream;
    // Serialises the tile reads: the readers share one file position.
    ZRMutex* mutex;
    std::atomic<int32_t> refCount{0};
};

class TiledExrReader : public ImageReader {
public:
    // Opens the file and prepares reading `level`. ok false when the file
    // cannot be read as a cache file. A cache of another version than
    // expectedVersion is still read (with a warning) as 32-bit RGBA.
    TiledExrReader(const std::string& fileName, bool& ok, uint32_t& bitsPerChannel,
                   bool& grayscale, bool& alpha, int expectedVersion, int level);
    // A reader of another level of a file already open (from getHandle).
    TiledExrReader(TiledExrHandle* handle, bool& ok, uint32_t& bitsPerChannel, bool& grayscale,
                   bool& alpha, int expectedVersion, int level);
    ~TiledExrReader() override;

    TiledExrHandle* getHandle() const { return handle; }

    bool isHDR() const override { return sourceHDR; }
    // Writes the rectangle (texture rows count from the bottom) into a
    // destination laid out as one file tile: tileY rows of tileX pixels.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;
    int32_t getWidth() const override { return width; }
    int32_t getHeight() const override { return height; }
    std::string getFileName() const override { return fileName; }

private:
    void setup(TiledExrHandle* shared, bool& ok, uint32_t& bitsPerChannel, bool& grayscale,
               bool& alpha, int expectedVersion);
    void releaseHandle();

    TiledExrHandle* handle = nullptr;
    std::string fileName;
    int32_t level = 0;
    bool sourceHDR = false;
    int32_t width = 0;
    int32_t height = 0;
};

} // namespace zr
