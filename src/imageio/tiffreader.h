// TIFF files through libtiff: one, three or four samples of 8, 16 or 32 bits
// (32-bit IEEE floats when the sample format says so).
#pragma once

#include "imageio/imagereader.h"

namespace zr {

class TiffReader : public BasicImageReader {
public:
    explicit TiffReader(const std::string& fileName) : BasicImageReader(fileName) {}

    bool isHDR() const override { return isFloat != 0; }
    // Always writes the whole image.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

private:
    friend class TiffFactory;

    int32_t bitsPerSample = 0;
    int32_t samplesPerPixel = 0;
    uint8_t isFloat = 0;
};

class TiffFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
