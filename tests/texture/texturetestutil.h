// Helpers of the texture tests: a scripted image reader and its factory,
// TGA files written byte by byte, and colour comparisons.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/imagereader.h"
#include "platform/color.h"
#include "testsupport.h"

namespace zrtest {

// An image reader that paints texels from a function of (x, y), counting
// its whole-image reads.
struct StubImage {
    int width = 4;
    int height = 4;
    bool hdr = false;
    // Colour of texel (x, y), row 0 first.
    std::function<zr::Color(int, int)> paint = [](int x, int y) {
        return zr::Color(float(x) / 255.0f, float(y) / 255.0f, 0.0f, 1.0f);
    };
    // Rows delivered; fewer than the height leaves the rest unwritten.
    int rows = -1;
    // Throws std::bad_alloc from readPixels, as a reader out of memory.
    bool failAllocation = false;
    // Called inside readPixels before the pixels are written.
    std::function<void()> onRead;
    std::atomic<int> reads{0};
    // The rectangle of the latest read.
    zr::Vec2<int> lastMin{0, 0}, lastMax{0, 0};
};

class StubReader : public zr::ImageReader {
public:
    StubReader(StubImage& image, const std::string& name) : image(image), name(name) {}
    bool isHDR() const override { return image.hdr; }
    void readPixels(const zr::Vec2<int>& min, const zr::Vec2<int>& max, void* destination,
                    zr::ColorSerializer& serializer) override {
        ++image.reads;
        image.lastMin = min;
        image.lastMax = max;
        if (image.onRead)
            image.onRead();
        if (image.failAllocation)
            throw std::bad_alloc();
        char* out = static_cast<char*>(destination);
        const int lastRow = image.rows < 0 ? max.y : std::min(max.y, min.y + image.rows - 1);
        for (int y = min.y; y <= lastRow; ++y)
            for (int x = min.x; x <= max.x; ++x) {
                serializer.fromColor(image.paint(x, y), out);
                out += serializer.getPixelSize();
            }
    }
    int32_t getWidth() const override { return image.width; }
    int32_t getHeight() const override { return image.height; }
    std::string getFileName() const override { return name; }

private:
    StubImage& image;
    std::string name;
};

// Makes StubReaders of one image with a fixed reported format.
class StubFactory : public zr::IRFactory {
public:
    StubFactory(StubImage& image, zr::ImageInfo format) : image(image), format(format) {}
    zr::ImageReader* createReader(const std::string& fileName, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  zr::ImageInfo& info) override {
        ++created;
        info = format;
        return new StubReader(image, fileName);
    }
    int created = 0;

private:
    StubImage& image;
    zr::ImageInfo format;
};

// An uncompressed TGA: `channels` 1 (grey), 3 or 4 bytes per pixel, rows
// bottom first, each pixel given as RGBA bytes by paint(x, y).
inline std::string tgaBytes(int width, int height, int channels,
                            const std::function<std::vector<int>(int, int)>& paint) {
    std::string s(18, '\0');
    s[2] = char(channels == 1 ? 3 : 2);
    s[12] = char(width & 0xFF);
    s[13] = char(width >> 8);
    s[14] = char(height & 0xFF);
    s[15] = char(height >> 8);
    s[16] = char(channels * 8);
    s[17] = char(channels == 4 ? 8 : 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::vector<int> p = paint(x, y);
            if (channels == 1) {
                s += char(p[0]);
                continue;
            }
            s += char(p[2]);
            s += char(p[1]);
            s += char(p[0]);
            if (channels == 4)
                s += char(p[3]);
        }
    return s;
}

inline void expectColorNear(const zr::Color& actual, const zr::Color& expected, float tolerance,
                            const std::string& what = "") {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what;
    EXPECT_NEAR(actual.a, expected.a, tolerance) << what;
}

inline bool isFinite(const zr::Color& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

} // namespace zrtest
