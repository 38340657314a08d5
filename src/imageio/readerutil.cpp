/*
 * Helpers for the file readers: they build the detail of a failed open, measure a stream, check
 * rectangles and sizes, and pass decoded RGBA bytes to a serializer. ImageNamer objects form a
 * linked stack per thread through t_namer, and describeImageOpenFailure reads only its top. The
 * two checks log their own failure, so a caller can simply return on false.
 */
#include "imageio/readerutil.h"

#include "platform/filesystem.h"
#include "platform/log.h"

#include <utility>

namespace zr {

namespace {
// Top of this thread's stack of live ImageNamer objects, null outside any scope; it owns nothing.
thread_local const ImageNamer* t_namer = nullptr;
} // namespace

ImageNamer::ImageNamer(std::string namer_) : namer(std::move(namer_)), outer(t_namer)
{
    t_namer = this;
}

ImageNamer::~ImageNamer()
{
    // Puts the enclosing scope back, which is right only when scopes end in reverse order on the
    // thread that opened them.
    t_namer = outer;
}

std::string describeImageOpenFailure(const std::string& fileName, int error)
{
    std::string where;
    std::string folder;
    if (!fileName.empty() && fileName[0] != '/' && FileSystemUtilities::instance()->getCurrentDirectory(folder)) {
        where = "looked in " + folder;
    }
    if (t_namer) {
        where += (where.empty() ? "" : "; ") + std::string("named by ") + t_namer->namer;
    }
    std::string text = where.empty() ? std::string() : " (" + where + ")";
    if (error == 0) {
        return text;
    }
    return text + ": " + describeOpenFailure(fileName, error);
}

int64_t fileSizeOf(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

bool checkReadRectangle(const Vec2<int>& min, const Vec2<int>& max, int32_t width, int32_t height,
                        const std::string& fileName, int channel) {
    // Both corners are inclusive: with width 4, max.x may be 3 at most, and min equal to max is a
    // single pixel.
    if (min.x >= 0 && min.y >= 0 && min.x <= max.x && min.y <= max.y && max.x < width &&
        max.y < height)
        return true;
    logMessage(LOG_ERROR, channel, "Rectangle (%d, %d)-(%d, %d) lies outside image %s", min.x,
               min.y, max.x, max.y, fileName.c_str());
    return false;
}

bool checkImageSize(int64_t width, int64_t height, const char* kind, const std::string& fileName,
                    int channel) {
    if (imageSizeAllowed(width, height))
        return true;
    logMessage(LOG_ERROR, channel, "Invalid image size %lld x %lld in %s file %s",
               (long long)width, (long long)height, kind, fileName.c_str());
    return false;
}

void deliverRgbaBytes(const uint8_t* rgba, int32_t width, const Vec2<int>& min,
                      const Vec2<int>& max, void* destination, ColorSerializer& serializer) {
    char* out = static_cast<char*>(destination);
    const size_t pixelSize = serializer.getPixelSize();
    for (int32_t y = min.y; y <= max.y; ++y) {
        // With width 4 and min (1, 2) the first pixel is at byte (2 * 4 + 1) * 4 = 36, while the
        // output stays densely packed.
        const uint8_t* p = rgba + (size_t(y) * width + min.x) * 4;
        for (int32_t x = min.x; x <= max.x; ++x, p += 4, out += pixelSize)
            serializer.fromColor(
                Color(BYTE_TO_FLOAT[p[0]], BYTE_TO_FLOAT[p[1]], BYTE_TO_FLOAT[p[2]], BYTE_TO_FLOAT[p[3]]),
                out);
    }
}

} // namespace zr
