#include "imageio/pngreader.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include <png.h>

#include "imageio/readerutil.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr int CHANNEL = 3;

// The decode's file, and whether an allocation of the decode got no memory:
// the allocator the library is given tells, never an errno that a call
// recovered from (glibc leaves ENOMEM behind after a heap growth it did
// another way).
struct PngContext {
    const char* fileName;
    bool outOfMemory = false;
};

// libpng's errors end the decode through longjmp; the text names the file.
void pngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    logMessage(LOG_ERROR, CHANNEL, "Error reading png file %s: %s", context->fileName, message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message) {
    const auto* context = static_cast<const PngContext*>(png_get_error_ptr(png));
    logMessage(LOG_WARNING, CHANNEL, "Png file %s: %s", context->fileName, message);
}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool transparency = false;
};

// The most memory the decoder may take in one allocation. Its row buffers
// stay far below this; a chunk whose length claims more is skipped with a
// warning instead of allocated.
constexpr png_alloc_size_t MAX_PNG_ALLOCATION = png_alloc_size_t(64) << 20;

// Above the bound the file is refused, as a damaged one; below it a null
// pointer is memory run out.
png_voidp pngMalloc(png_structp png, png_alloc_size_t size) {
    if (size > MAX_PNG_ALLOCATION)
        return nullptr;
    png_voidp memory = std::malloc(size);
    if (!memory)
        static_cast<PngContext*>(png_get_mem_ptr(png))->outOfMemory = true;
    return memory;
}

void pngFree(png_structp, png_voidp pointer) {
    std::free(pointer);
}

// Creates the read and info structures over `file`, or returns false with
// nothing left allocated. Nothing here raises a libpng error, so the
// caller's setjmp may follow.
bool createPng(FILE* file, PngContext& context, png_structp& png, png_infop& info) {
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, pngError, pngWarning, &context,
                                   pngMalloc, pngFree);
    if (!png)
        return false;
    info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_set_user_limits(png, png_uint_32(MAX_IMAGE_SIDE), png_uint_32(MAX_IMAGE_SIDE));
    png_init_io(png, file);
    return true;
}

// Holds no C++ object with a destructor: libpng errors leave through
// longjmp, and the jump path destroys the structures.
bool readPngHeader(FILE* file, PngContext& context, PngHeader& header) {
    png_structp png;
    png_infop info;
    if (!createPng(file, context, png, info))
        return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_info(png, info);
    int interlace, compression, filter;
    png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colorType,
                 &interlace, &compression, &filter);
    header.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The decoded image: malloc'd by the decoder, freed by its caller.
struct PngImage {
    png_bytep data = nullptr;
    png_bytepp rows = nullptr;
    png_uint_32 width = 0, height = 0;
    int channels = 0, bitDepth = 0;
};

bool decodePng(FILE* file, PngContext& context, PngImage& image) {
    png_structp png;
    png_infop info;
    if (!createPng(file, context, png, info))
        return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE || depth < 8 || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.channels = png_get_channels(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (!imageSizeAllowed(image.width, image.height) || (image.channels != 3 && image.channels != 4) ||
        (image.bitDepth != 8 && image.bitDepth != 16) ||
        rowBytes < size_t(image.width) * size_t(image.channels) * size_t(image.bitDepth / 8)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image.data = static_cast<png_bytep>(std::malloc(rowBytes * image.height));
    image.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * image.height));
    if (!image.data || !image.rows) {
        context.outOfMemory = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 r = 0; r < image.height; ++r)
        image.rows[r] = image.data + size_t(r) * rowBytes;
    png_read_image(png, image.rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

void PNGReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                           ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, CHANNEL))
        return;
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file)
        return;
    PngImage image;
    PngContext context{fileName.c_str()};
    const bool ok = decodePng(file, context, image);
    std::fclose(file);
    if (ok && (int64_t(image.width) != width || int64_t(image.height) != height)) {
        logMessage(LOG_ERROR, CHANNEL, "Png file %s changed since it was opened", fileName.c_str());
    } else if (ok) {
        char* out = static_cast<char*>(destination);
        const size_t pixelSize = serializer.getPixelSize();
        const bool wide = image.bitDepth == 16;
        const int n = image.channels;
        for (int32_t y = min.y; y <= max.y; ++y) {
            const png_bytep row = image.rows[height - 1 - y];
            for (int32_t x = min.x; x <= max.x; ++x, out += pixelSize) {
                float v[4];
                for (int c = 0; c < n; ++c) {
                    const size_t i = size_t(x) * n + c;
                    v[c] = wide ? float((row[2 * i] << 8) | row[2 * i + 1]) * USHORT_SCALE
                                : float(row[i]) * 0.003921569f;
                }
                const float a = n == 4 ? v[3] : luminance(v[0], v[1], v[2]);
                serializer.fromColor(Color(v[0], v[1], v[2], a), out);
            }
        }
    }
    std::free(image.rows);
    std::free(image.data);
    if (!ok && context.outOfMemory)
        throw std::bad_alloc();
}

ImageReader* PNGFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageInfo& info) {
    std::unique_ptr<PNGReader> reader(new PNGReader(fileName));
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        const int error = errno;
        logMessage(LOG_ERROR, CHANNEL, "Cannot open png file %s%s", fileName.c_str(),
                   describeImageOpenFailure(fileName, error).c_str());
        return nullptr;
    }
    PngHeader header;
    PngContext context{fileName.c_str()};
    const bool ok = readPngHeader(file, context, header);
    std::fclose(file);
    if (!ok) {
        if (context.outOfMemory)
            throw std::bad_alloc();
        logMessage(LOG_ERROR, CHANNEL, "Cannot read png file %s", fileName.c_str());
        return nullptr;
    }
    if (!checkImageSize(header.width, header.height, "png", fileName, CHANNEL))
        return nullptr;
    reader->width = int32_t(header.width);
    reader->height = int32_t(header.height);
    reader->bitDepth = header.bitDepth;
    reader->colorType = header.colorType;
    info.bitsPerChannel = uint32_t(header.bitDepth);
    info.grayscale = header.colorType == PNG_COLOR_TYPE_GRAY ||
                     header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    // A tRNS chunk becomes an alpha channel when the image is read.
    info.alpha = header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                 header.colorType == PNG_COLOR_TYPE_RGB_ALPHA || header.transparency;
    return reader.release();
}

} // namespace zr
