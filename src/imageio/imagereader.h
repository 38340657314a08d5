// The reader contract that every image format implements: a factory per
// format reads the header and makes a reader; the reader later delivers a
// rectangle of pixels, bottom row first, through a ColorSerializer, or loads
// the whole image into a new frame.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "frame/frame.h"
#include "imageio/colorserializer.h"
#include "platform/color.h"
#include "platform/vec.h"

namespace zr {

// What a factory reports of a file's stored format; the caller presets 8,
// false, false.
struct ImageInfo {
    uint32_t bitsPerChannel = 8;
    bool grayscale = false;
    bool alpha = false;
};

class ImageReader {
public:
    virtual ~ImageReader() = default;

    // True when the pixel values are not bounded by 1.
    virtual bool isHDR() const = 0;
    // Delivers the pixels of the inclusive rectangle min..max, y counted from
    // the bottom row, rows from min.y up, each from min.x to max.x, densely
    // packed from `destination` through the serializer. Failures are logged;
    // pixels not delivered keep what the destination held.
    virtual void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                            ColorSerializer& serializer) = 0;
    virtual int32_t getWidth() const = 0;
    virtual int32_t getHeight() const = 0;
    // A new frame owned by the caller, or null. This default serves the
    // single-layer formats: an empty set gives one Color layer named "".
    virtual Frame* readIntoFrame(const std::set<std::string>& layers);
    virtual std::string getFileName() const = 0;

protected:
    ImageReader() = default;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
};

// The size and name that most readers keep in the same way.
class BasicImageReader : public ImageReader {
public:
    int32_t getWidth() const override { return width; }
    int32_t getHeight() const override { return height; }
    std::string getFileName() const override { return fileName; }

protected:
    explicit BasicImageReader(const std::string& name) : fileName(name) {}

    int32_t width = 0;
    int32_t height = 0;
    std::string fileName;
};

class IRFactory {
public:
    virtual ~IRFactory() = default;
    // A new reader owned by the caller, or null after a logged error. The
    // channel strings choose layer and channels of an OpenEXR file; the other
    // formats ignore them.
    virtual ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                                      const std::string& channel1, const std::string& channel2,
                                      const std::string& channel3, ImageInfo& info) = 0;
};

// Turns one stored pixel of N components of T into a Color. Holds no data;
// the caller deletes what createColorImporter made.
class ColorImporter {
public:
    virtual ~ColorImporter() = default;
    virtual void toColor(const void* pixel, Color& out) const = 0;
    virtual uint32_t getPixelSize() const = 0;
};

// The 256 floats i / 255 that scale 8-bit samples.
extern const float BYTE_TO_FLOAT[256];

// 16-bit integer samples scale by the float nearest to 1/65535.
constexpr float USHORT_SCALE = 1.5259022e-5f;

// The alpha of a pixel whose file has no alpha channel.
inline float luminance(float r, float g, float b) {
    return (0.299f * r + 0.587f * g) + 0.114f * b;
}

template <typename T, int N>
class ColorImporterT final : public ColorImporter {
    static_assert(N >= 1 && N <= 4, "one to four channels");

public:
    void toColor(const void* pixel, Color& out) const override {
        const T* c = static_cast<const T*>(pixel);
        if constexpr (N == 1) {
            const float v = scale(c[0]);
            out = Color(v, v, v, v * (0.587f + 0.114f + 0.299f));
        } else if constexpr (N == 2) {
            const float v = scale(c[0]);
            out = Color(v, v, v, scale(c[1]));
        } else if constexpr (N == 3) {
            const float r = scale(c[0]), g = scale(c[1]), b = scale(c[2]);
            out = Color(r, g, b, (0.587f * g + 0.114f * b) + 0.299f * r);
        } else {
            out = Color(scale(c[0]), scale(c[1]), scale(c[2]), scale(c[3]));
        }
    }
    uint32_t getPixelSize() const override { return uint32_t(N * sizeof(T)); }

private:
    static float scale(T c) {
        if constexpr (std::is_same<T, uint8_t>::value)
            return BYTE_TO_FLOAT[c];
        else if constexpr (std::is_same<T, uint16_t>::value)
            return float(c) * USHORT_SCALE;
        else if constexpr (std::is_same<T, uint32_t>::value)
            return float(c) * 2.3283064e-10f; // 2^-32
        else
            return float(c);
    }
};

// A new importer of `channels` (1 to 4) components of `bytesPerChannel`
// bytes: 1, 2 or 4 unsigned, or 2 (half) or 4 (float) when isFloat. Null
// after a logged error otherwise.
ColorImporter* createColorImporter(int channels, int bytesPerChannel, bool isFloat);

// The shared limit on image sizes that every reader checks before it
// allocates from what a header says: each side 1 to 65536, at most 2^28
// pixels.
constexpr int64_t MAX_IMAGE_SIDE = 65536;
constexpr int64_t MAX_IMAGE_PIXELS = int64_t(1) << 28;
bool imageSizeAllowed(int64_t width, int64_t height);

} // namespace zr
