// Small helpers that the file-format readers share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "imageio/imagereader.h"

namespace zr {

// The size of an open file in bytes, or -1; leaves the position at the start.
int64_t fileSizeOf(FILE* file);

// True when the rectangle lies inside a width x height image; otherwise logs
// an error naming the file (channel) and returns false.
bool checkReadRectangle(const Vec2<int>& min, const Vec2<int>& max, int32_t width, int32_t height,
                        const std::string& fileName, int channel);

// Checks the shared size limit; logs "Invalid image size %lld x %lld in
// <kind> file <name>" at the error level on the channel when it fails.
bool checkImageSize(int64_t width, int64_t height, const char* kind, const std::string& fileName,
                    int channel);

// While it lives, names on its thread what names the images read there (a
// scene file), for the lines of the files that cannot be opened. Scopes
// nest; the innermost names.
class ImageNamer {
public:
    explicit ImageNamer(std::string namer);
    ~ImageNamer();
    ImageNamer(const ImageNamer&) = delete;
    ImageNamer& operator=(const ImageNamer&) = delete;

private:
    std::string namer;
    const ImageNamer* outer;
    friend std::string describeImageOpenFailure(const std::string& fileName, int error);
};

// What follows "Cannot open <kind> file <name>" when the open failed with
// `error` (an errno value): " (looked in <folder>; named by <namer>): <reason>",
// the folder the name was read from (the current one, absolute) for a
// relative name, the ImageNamer of the thread where there is one, and the
// reason as describeOpenFailure gives it (none for 0).
std::string describeImageOpenFailure(const std::string& fileName, int error);

// The luminance of 8-bit R, G, B as a byte (truncated).
inline uint8_t luminanceByte(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t(((BYTE_TO_FLOAT[r] * 0.299f + BYTE_TO_FLOAT[g] * 0.587f) +
                    BYTE_TO_FLOAT[b] * 0.114f) * 255.0f);
}

// Delivers rows min.y..max.y of a bottom-first RGBA byte buffer through the
// serializer, each byte scaled by 1/255.
void deliverRgbaBytes(const uint8_t* rgba, int32_t width, const Vec2<int>& min,
                      const Vec2<int>& max, void* destination, ColorSerializer& serializer);

} // namespace zr
