// JPEG files through libjpeg: colour files as RGB, grey files as one
// component spread over r, g and b.
#pragma once

#include "imageio/imagereader.h"

namespace zr {

class JPEGReader : public BasicImageReader {
public:
    explicit JPEGReader(const std::string& fileName) : BasicImageReader(fileName) {}

    bool isHDR() const override { return false; }
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

private:
    friend class JPEGFactory;
};

class JPEGFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
