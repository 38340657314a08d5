// Truevision TGA files: uncompressed and run-length encoded, true-colour and
// grey, 8, 16, 24 and 32 bits per pixel.
#pragma once

#include <cstdio>
#include <vector>

#include "imageio/imagereader.h"

namespace zr {

class TGAReader : public BasicImageReader {
public:
    explicit TGAReader(const std::string& fileName) : BasicImageReader(fileName) {}

    bool isHDR() const override { return false; }
    // Any rectangle inside the image.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

    // Decodes a run-length file into the bottom-first RGBA buffer.
    void readRLE(uint8_t* buffer);

private:
    friend class TGAFactory;

    // Decodes one stored pixel into RGBA bytes.
    void decodePixel(const uint8_t* in, uint8_t* out) const;
    // Buffer index of file pixel (column c, row r).
    size_t bufferIndex(int32_t c, int32_t r) const;

    int32_t dataOffset = 18;
    int32_t bitsPerPixel = 0;
    int32_t alphaBits = 0;
    int32_t originTop = 0;
    int32_t originRight = 0;
    int32_t imageType = 0;
};

class TGAFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
