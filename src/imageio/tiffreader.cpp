/*
 * Reads TIFF images through libtiff over C streams opened by the file layer. The factory opens a
 * file, copies its tags into the reader and closes it again; each readPixels reopens it and
 * refuses a file whose tags differ. Scanlines are then read from the top down and the wanted rows
 * placed bottom-first in the destination, copied as they are when the pixel formats match and
 * otherwise converted through a ColorImporter. TiffFile owns both the stream and the libtiff
 * handle, so they are closed on every return path.
 */
#include "imageio/tiffreader.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <tiffio.h>

#include "imageio/readerutil.h"
#include "platform/filesystem.h"
#include "platform/libraryallocation.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr int CHANNEL = 3;

void logTiff(uint32_t level, const char* module, const char* format, va_list args) {
    // Longer messages are cut to 1023 characters; vsnprintf still terminates them.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    logMessage(level, CHANNEL, "%s%s%s", module ? module : "", module ? ": " : "", text);
}
void tiffError(const char* module, const char* format, va_list args) {
    logTiff(LOG_ERROR, module, format, args);
}
void tiffWarning(const char* module, const char* format, va_list args) {
    logTiff(LOG_WARNING, module, format, args);
}

// libtiff reads through these over a C stream opened by the file layer.
tmsize_t tiffRead(thandle_t h, void* data, tmsize_t n) {
    return tmsize_t(std::fread(data, 1, size_t(n), static_cast<FILE*>(h)));
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    FILE* f = static_cast<FILE*>(h);
    // A larger offset would turn negative as off_t, so it is reported as a failed seek instead.
    if (offset > toff_t(INT64_MAX) || fseeko(f, off_t(offset), whence) != 0)
        return toff_t(-1);
    return toff_t(ftello(f));
}
// TIFFClose calls this, but the stream belongs to TiffFile, which closes it afterwards; closing it
// here too would close it twice.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) {
    FILE* f = static_cast<FILE*>(h);
    // The position is put back afterwards, so asking for the size does not disturb the reads
    // around it.
    const off_t here = ftello(f);
    fseeko(f, 0, SEEK_END);
    const off_t size = ftello(f);
    fseeko(f, here, SEEK_SET);
    return toff_t(size);
}
// Returning 0 declines memory mapping, so libtiff falls back to tiffRead and tiffSeek.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// An open TIFF over its C stream; closes both.
class TiffFile {
public:
    explicit TiffFile(const std::string& fileName) {
        // These libtiff handlers are global to the process, so they are set once, before the first
        // open.
        static std::once_flag once;
        std::call_once(once, [] {
            TIFFSetErrorHandler(tiffError);
            TIFFSetWarningHandler(tiffWarning);
        });
        m_file = FileSystemUtilities::instance()->openFile(fileName, false, true);
        if (!m_file)
            return;
        beginLibraryCall();
        m_tiff = TIFFClientOpen(fileName.c_str(), "r", m_file, tiffRead, tiffWrite, tiffSeek,
                                tiffClose, tiffSize, tiffMap, tiffUnmap);
        if (!m_tiff) {
            // Saved before fclose can change it. The stream must be closed before the throw,
            // because the destructor does not run for an object whose constructor throws.
            const int error = errno;
            std::fclose(m_file);
            m_file = nullptr;
            throwIfLibraryRanOutOfMemory(error);
        }
    }
    ~TiffFile() {
        // The libtiff handle goes first, since it still refers to the stream.
        if (m_tiff)
            TIFFClose(m_tiff);
        if (m_file)
            std::fclose(m_file);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return m_tiff; }

private:
    FILE* m_file = nullptr;
    TIFF* m_tiff = nullptr;
};

struct TiffTags {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0;
    bool isFloat = false;

    explicit TiffTags(TIFF* tif) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        // An absent tag reads as its TIFF default, 1 for both of these; width and height have no
        // default and stay 0.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
        uint16_t format = 0;
        // Float needs both 32-bit samples and an explicit IEEE sample format tag.
        isFloat = bitsPerSample == 32 && TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format) == 1 &&
                  format == SAMPLEFORMAT_IEEEFP;
    }
};

} // namespace

void TiffReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                            ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, 6))
        return;
    TiffFile file(fileName);
    if (!file.get())
        return;
    const TiffTags tags(file.get());
    // The file must still be the one the factory described.
    if (int64_t(tags.width) != width || int64_t(tags.height) != height ||
        tags.bitsPerSample != bitsPerSample || tags.samplesPerPixel != samplesPerPixel ||
        tags.isFloat != (isFloat != 0)) {
        logMessage(LOG_ERROR, 6, "TIFF-file '%s' changed since it was opened.", fileName.c_str());
        return;
    }
    if (samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) {
        logMessage(LOG_ERROR, 6, "TIFF-image '%s' has unsupported samples per pixel %d.",
                   fileName.c_str(), samplesPerPixel);
        return;
    }
    // No sample is wider than 32 bits; a wider one would size the row buffer
    // from the header alone.
    if (bitsPerSample < 1 || bitsPerSample > 32) {
        logMessage(LOG_ERROR, 6, "TIFF-image '%s' has unsupported bits per sample %d.",
                   fileName.c_str(), int(bitsPerSample));
        return;
    }
    const int64_t rowBytes = int64_t(width) * samplesPerPixel * bitsPerSample / 8;
    const tmsize_t scanline = TIFFScanlineSize(file.get());
    // For width 10 and three 16-bit samples rowBytes is 60. A shorter scanline, such as a single
    // plane of a three-sample image stored in separate planes, would let the loop below read past
    // the row buffer.
    if (rowBytes <= 0 || scanline < rowBytes) {
        logMessage(LOG_ERROR, 6, "Reading TIFF-file '%s'.", fileName.c_str());
        return;
    }
    std::vector<uint8_t> row(size_t(scanline), 0);
    char* out = static_cast<char*>(destination);
    const size_t pixelSize = serializer.getPixelSize();
    // A plain copy needs equal pixel sizes and the same kind of number: four 8-bit samples make 32
    // bits and match a serializer pixel of 4 bytes when neither side is float.
    const bool direct = int64_t(pixelSize) * 8 == int64_t(samplesPerPixel) * bitsPerSample &&
                        serializer.isFloat() == (isFloat != 0);
    std::unique_ptr<ColorImporter> importer;
    if (!direct) {
        importer.reset(createColorImporter(samplesPerPixel, bitsPerSample / 8, isFloat != 0));
        if (!importer)
            return;
    }
    for (int32_t r = 0; r < height; ++r) {
        beginLibraryCall();
        // Rows outside the rectangle are read as well, in rising order, so compressed strips
        // decode forwards. A failure in one of them also ends the read, leaving the rows already
        // delivered in place.
        if (TIFFReadScanline(file.get(), row.data(), uint32_t(r), 0) < 0) {
            // Comes before the logging, which could change errno.
            throwIfLibraryRanOutOfMemory(errno);
            logMessage(LOG_ERROR, 6, "Reading TIFF-file '%s'.", fileName.c_str());
            return;
        }
        // The rectangle is packed densely, its rows max.x - min.x + 1 wide.
        const int32_t y = height - 1 - r;
        // File row 0 is taken as the top while y counts from the bottom: with height 100, r = 0
        // gives y = 99. The destination therefore fills from its last row to its first.
        if (y < min.y || y > max.y)
            continue;
        const int64_t outWidth = int64_t(max.x) - min.x + 1;
        char* dst = out + int64_t(y - min.y) * outWidth * int64_t(pixelSize);
        if (direct) {
            std::memcpy(dst, row.data() + int64_t(min.x) * int64_t(pixelSize),
                        size_t(outWidth * int64_t(pixelSize)));
            continue;
        }
        // The importer's pixel size steps through the stored row, while pixelSize steps through
        // the destination; the two may differ.
        const size_t stored = importer->getPixelSize();
        for (int32_t x = min.x; x <= max.x; ++x, dst += pixelSize) {
            Color c;
            importer->toColor(row.data() + size_t(x) * stored, c);
            serializer.fromColor(c, dst);
        }
    }
}

ImageReader* TiffFactory::createReader(const std::string& fileName, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       ImageInfo& info) {
    std::unique_ptr<TiffReader> reader(new TiffReader(fileName));
    TiffFile file(fileName);
    if (!file.get()) {
        const int error = errno;
        logMessage(LOG_ERROR, CHANNEL, "Cannot open tiff file %s%s", fileName.c_str(),
                   describeImageOpenFailure(fileName, error).c_str());
        return nullptr;
    }
    const TiffTags tags(file.get());
    // Checked before the unsigned tags are narrowed to int32_t below.
    if (!checkImageSize(tags.width, tags.height, "tiff", fileName, CHANNEL))
        return nullptr;
    reader->width = int32_t(tags.width);
    reader->height = int32_t(tags.height);
    reader->bitsPerSample = tags.bitsPerSample;
    reader->samplesPerPixel = tags.samplesPerPixel;
    reader->isFloat = tags.isFloat ? 1 : 0;
    info.bitsPerChannel = tags.bitsPerSample;
    info.grayscale = tags.samplesPerPixel < 3;
    info.alpha = tags.samplesPerPixel == 2 || tags.samplesPerPixel == 4;
    // Ownership passes to the caller; on the earlier returns the unique_ptr frees the reader.
    return reader.release();
}

} // namespace zr
