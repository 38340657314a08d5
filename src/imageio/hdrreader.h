// Radiance RGBE pictures ("32-bit_rle_rgbe"): flat, old-style and new-style
// run-length scanlines, converted to float colours.
#pragma once

#include <cstdio>

#include "imageio/imagereader.h"

namespace zr {

class HDRReader : public BasicImageReader {
public:
    explicit HDRReader(const std::string& fileName) : BasicImageReader(fileName) {}

    bool isHDR() const override { return true; }
    // Always delivers the whole image.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

    // Reads the header and the resolution line; false when they are not a
    // picture this reader can decode.
    bool readHeader(FILE* file, int32_t& scanlineLength, int32_t& scanlineCount);

private:
    friend class HDRFactory;

    char resolutionLine[32] = {};
};

class HDRFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
