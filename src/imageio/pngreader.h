// PNG files through libpng: every colour type arrives as 8- or 16-bit RGB,
// with alpha when the file has an alpha channel or a tRNS chunk.
#pragma once

#include "imageio/imagereader.h"

namespace zr {

class PNGReader : public BasicImageReader {
public:
    explicit PNGReader(const std::string& fileName) : BasicImageReader(fileName) {}

    bool isHDR() const override { return false; }
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

private:
    friend class PNGFactory;

    int32_t bitDepth = 0;
    int32_t colorType = 0;
};

class PNGFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
