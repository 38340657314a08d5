/*
 * Decodes JPEG files in two separate passes, each with its own open file and codec. The factory
 * reads just the header to learn the size; readPixels later opens the file again, decodes it from
 * the top and hands the wanted rows to the serializer. Library errors jump back into the function
 * that owns the codec. Lack of memory travels out as a flag and becomes std::bad_alloc only once
 * codec and file are closed, so no exception crosses the C library.
 */
#include "imageio/jpegreader.h"

#include <cerrno>
#include <memory>

#include "imageio/jpegerror.h"
#include "imageio/readerutil.h"
#include "platform/filesystem.h"
#include "platform/libraryallocation.h"
#include "platform/log.h"

namespace zr {

namespace {

// The log channel of this reader's own messages; the libjpeg hooks log on channel 6.
constexpr int CHANNEL = 3;

// Reads the header's size. Holds no C++ object with a destructor: a library
// error leaves through longjmp, and the jump path destroys the codec. On
// failure `outOfMemory` tells memory run out in it.
bool readJpegHeader(FILE* file, uint32_t& width, uint32_t& height, bool& outOfMemory) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = setupJpegErrorManager(errors);
    beginLibraryCall();
    if (setjmp(errors.jump)) {
        outOfMemory = errors.outOfMemory;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    width = cinfo.image_width;
    height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Plain data, so decodeJpeg needs no object with a destructor. The pointers are borrowed and must
// stay valid until it returns.
struct JpegReadJob {
    FILE* file;
    int32_t width, height;
    Vec2<int> min, max;
    char* destination;
    ColorSerializer* serializer;
    const char* fileName;
};

// Decodes every scanline and delivers those in the rectangle; the same rules
// for the jump point as above. Returns whether the library gave up for want
// of memory.
bool decodeJpeg(const JpegReadJob& job) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = setupJpegErrorManager(errors);
    beginLibraryCall();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        // Other library errors return false just as a finished decode does; the error hook has
        // already logged them.
        return errors.outOfMemory;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, job.file);
    jpeg_read_header(&cinfo, TRUE);
    // This call sets output_width, output_height and output_components. No scaling is requested,
    // so the size equals the one in the header.
    jpeg_start_decompress(&cinfo);
    // The file may have changed since the factory read its size.
    if (int64_t(cinfo.output_width) != job.width || int64_t(cinfo.output_height) != job.height) {
        logMessage(LOG_ERROR, CHANNEL, "Jpeg file %s changed since it was opened", job.fileName);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const int components = cinfo.output_components;
    // The row comes from the codec's image pool, so jpeg_destroy_decompress frees it on the jump
    // path too.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * JDIMENSION(components), 1);
    const size_t pixelSize = job.serializer->getPixelSize();
    const int32_t rowPixels = job.max.x - job.min.x + 1;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Scanlines arrive top first while y counts from the bottom: with height 100, scanline 0
        // is y 99 and scanline 99 is y 0. It is computed before the read because
        // jpeg_read_scanlines advances output_scanline.
        const int32_t y = int32_t(cinfo.output_height) - 1 - int32_t(cinfo.output_scanline);
        // Every scanline is read; only rows in the rectangle are delivered.
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        if (y < job.min.y || y > job.max.y)
            continue;
        // Rows are placed relative to the rectangle: with min.y 10, 50 pixels a row and 4-byte
        // pixels, y 12 starts at byte 2 * 50 * 4 = 400. The first cast keeps the product in 64
        // bits.
        char* out = job.destination + int64_t(y - job.min.y) * rowPixels * int64_t(pixelSize);
        for (int32_t x = job.min.x; x <= job.max.x; ++x, out += pixelSize) {
            const JSAMPLE* p = row[0] + size_t(x) * size_t(components);
            float r, g, b;
            if (components == 3) {
                r = BYTE_TO_FLOAT[p[0]];
                g = BYTE_TO_FLOAT[p[1]];
                b = BYTE_TO_FLOAT[p[2]];
            } else {
                r = g = b = BYTE_TO_FLOAT[p[0]];
            }
            job.serializer->fromColor(Color(r, g, b, luminance(r, g, b)), out);
        }
    }
    // libjpeg raises an error here if scanlines are left unread, so the loop must run to the last
    // one even when the rectangle ends sooner.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return false;
}

} // namespace

void JPEGReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                            ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, CHANNEL))
        return;
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file)
        return;
    const JpegReadJob job{file, width, height, min, max, static_cast<char*>(destination),
                          &serializer, fileName.c_str()};
    const bool outOfMemory = decodeJpeg(job);
    // The file is closed before the throw below, which would otherwise leak it.
    std::fclose(file);
    if (outOfMemory)
        throw std::bad_alloc();
}

ImageReader* JPEGFactory::createReader(const std::string& fileName, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       ImageInfo& info) {
    std::unique_ptr<JPEGReader> reader(new JPEGReader(fileName));
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        // errno is copied at once, since the calls that build and log the message may change it.
        const int error = errno;
        logMessage(LOG_ERROR, CHANNEL, "Cannot open jpeg file %s%s", fileName.c_str(),
                   describeImageOpenFailure(fileName, error).c_str());
        return nullptr;
    }
    uint32_t w = 0, h = 0;
    bool outOfMemory = false;
    const bool ok = readJpegHeader(file, w, h, outOfMemory);
    // Closing before the result is tested covers the success, error and out-of-memory exits alike;
    // the unique_ptr frees the reader on the last two.
    std::fclose(file);
    if (!ok) {
        if (outOfMemory)
            throw std::bad_alloc();
        logMessage(LOG_ERROR, CHANNEL, "Cannot read jpeg file %s", fileName.c_str());
        return nullptr;
    }
    if (!checkImageSize(w, h, "jpeg", fileName, CHANNEL))
        return nullptr;
    // The size is stored only after the check, so a reader that reaches the caller has passed it;
    // readPixels compares the file with these values again.
    reader->width = int32_t(w);
    reader->height = int32_t(h);
    info.bitsPerChannel = 8;
    info.grayscale = false;
    info.alpha = false;
    return reader.release();
}

} // namespace zr
