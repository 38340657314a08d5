// Windows and OS/2 bitmaps: 1, 4 and 8 bits with a palette (uncompressed and
// run-length encoded), 16 and 32 bits with fixed or given channel masks, and
// 24 bits.
#pragma once

#include <cstdint>

#include "imageio/imagereader.h"

namespace zr {

class BMPReader : public BasicImageReader {
public:
    // Parses the headers and the palette; ok false when the file is no
    // bitmap this reader can decode.
    BMPReader(const std::string& fileName, bool& ok);

    bool isHDR() const override { return false; }
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

private:
    // Decodes the picture into the bottom-first RGBA buffer; false when a
    // run-length delta leads past the last row.
    bool decode(FILE* file, uint8_t* buffer) const;
    bool decodeRle(FILE* file, uint8_t* buffer, bool rle4) const;
    void setPaletteColor(uint8_t* pixel, uint32_t index) const;
    // Buffer row of the file's row r.
    int32_t bufferRow(int32_t r) const { return topDown ? height - 1 - r : r; }

    uint32_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t dataOffset = 0;
    uint8_t palette[256][4] = {};
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    // A negative height in the header: the file stores its top row first.
    bool topDown = false;
};

class BMPFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
