/*
 * Reads TGA images in two steps. The factory parses the header and the optional footer, checks
 * type, depth and length, and stores the layout in the reader without keeping the file open. Each
 * readPixels then reopens the file, decodes the whole image into a zeroed bottom-first RGBA
 * buffer, row by row or through readRLE, and hands the wanted rectangle to deliverRgbaBytes. Both
 * paths share decodePixel for the colour bytes and bufferIndex for their place. Reading may clear
 * alphaBits, which changes how later reads by the same reader fill alpha.
 */
#include "imageio/tgareader.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "imageio/readerutil.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr int CHANNEL = 3;

enum Layout { NONE, BGRA32, BGR24, WORD16, GREY };

// The stored layout of a pixel by image type and depth.
Layout layoutOf(int32_t type, int32_t bits) {
    // The order of the tests matters: type 11 is grey at every depth, while type 3 is grey only at
    // 8 or 16 bits and takes the colour layouts at 24 and 32.
    if (type == 11)
        return GREY;
    if (bits == 32)
        return BGRA32;
    if (bits == 24)
        return BGR24;
    if (type == 3 && (bits == 16 || bits == 8))
        return GREY;
    if (bits == 16 && (type == 2 || type == 10))
        return WORD16;
    return NONE;
}

// On success the caller owns the stream and must close it; null means the failure is already
// logged.
FILE* openAt(const std::string& fileName, int32_t offset) {
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        // Saved first, since the calls that build the log line may change errno.
        const int error = errno;
        logMessage(LOG_ERROR, CHANNEL, "Cannot open tga file %s%s", fileName.c_str(),
                   describeImageOpenFailure(fileName, error).c_str());
        return nullptr;
    }
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        logMessage(LOG_ERROR, CHANNEL, "Error when reading (fseek) tga file %s", fileName.c_str());
        std::fclose(file);
        return nullptr;
    }
    return file;
}

} // namespace

size_t TGAReader::bufferIndex(int32_t c, int32_t r) const {
    // The buffer runs bottom to top and left to right, so a file stored from the top or from the
    // right is mirrored here. With height 4 and originTop set, file row 0 lands in buffer row 3.
    // The result is a byte offset, four bytes per pixel.
    const int32_t row = originTop ? height - 1 - r : r;
    const int32_t column = originRight ? width - 1 - c : c;
    return (size_t(row) * size_t(width) + size_t(column)) * 4;
}

void TGAReader::decodePixel(const uint8_t* in, uint8_t* out) const {
    const bool hasAlpha = alphaBits > 0;
    switch (layoutOf(imageType, bitsPerPixel)) {
    case BGRA32:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        // When no alpha is declared the fourth stored byte is ignored and luminance takes its
        // place.
        out[3] = hasAlpha ? in[3] : luminanceByte(in[2], in[1], in[0]);
        break;
    case BGR24:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = luminanceByte(in[2], in[1], in[0]);
        break;
    case WORD16: {
        // A little-endian word with alpha in the top bit, then five bits each of red, green and
        // blue. Shifting left by 3 turns 31 into 248, so full intensity stays below 255: 0x7C00
        // gives red 248, green 0, blue 0.
        const uint32_t v = uint32_t(in[0]) | (uint32_t(in[1]) << 8);
        out[0] = uint8_t(((v >> 10) & 31) << 3);
        out[1] = uint8_t(((v >> 5) & 31) << 3);
        out[2] = uint8_t((v & 31) << 3);
        out[3] = hasAlpha ? ((v & 0x8000) ? 255 : 0) : luminanceByte(out[0], out[1], out[2]);
        break;
    }
    case GREY:
        // Grey stays in red; a grey image without alpha gets the luminance
        // of that colour, as every pixel without alpha does.
        out[0] = in[0];
        out[1] = 0;
        out[2] = 0;
        // Alpha needs a second stored byte; at 8 bits in[1] would already belong to the next
        // pixel.
        out[3] = (hasAlpha && bitsPerPixel >= 16) ? in[1] : luminanceByte(in[0], 0, 0);
        break;
    default:
        break;
    }
}

void TGAReader::readRLE(uint8_t* buffer) {
    FILE* file = openAt(fileName, dataOffset);
    if (!file)
        return;
    const int32_t bytes = bitsPerPixel / 8;
    const int64_t total = int64_t(width) * height;
    // Large enough for the deepest pixel the factory accepts, 32 bits.
    uint8_t pixel[4] = {0, 0, 0, 0};
    // Counts pixels in file order across row ends, because a packet may run on into the next row.
    // With width 10, pixel 23 is column 3 of row 2.
    int64_t i = 0;
    while (i < total) {
        const int h = std::fgetc(file);
        if (h == EOF) {
            logMessage(LOG_ERROR, CHANNEL, "Error when reading tga file %s", fileName.c_str());
            break;
        }
        // The high bit marks a run and the low seven bits hold the count less one: 0x82 repeats
        // one stored pixel 3 times, 0x02 is followed by 3 stored pixels.
        const int count = (h & 0x7F) + 1;
        bool ended = false;
        if (h >= 128) {
            if (std::fread(pixel, 1, size_t(bytes), file) != size_t(bytes)) {
                logMessage(LOG_ERROR, CHANNEL, "Error when reading tga file %s", fileName.c_str());
                break;
            }
            // The test on i cuts off a run that goes past the last pixel, so no write leaves the
            // buffer.
            for (int k = 0; k < count && i < total; ++k, ++i)
                decodePixel(pixel, buffer + bufferIndex(int32_t(i % width), int32_t(i / width)));
        } else {
            for (int k = 0; k < count; ++k) {
                if (std::fread(pixel, 1, size_t(bytes), file) != size_t(bytes)) {
                    logMessage(LOG_ERROR, CHANNEL,
                               bitsPerPixel == 16 ? "Unexpected end of tga file %s"
                                                  : "Error when reading tga file %s",
                               fileName.c_str());
                    // The break leaves only the inner loop; the flag ends the outer one, so the
                    // stream is still closed below.
                    ended = true;
                    break;
                }
                // Surplus pixels of the last packet are read but not stored.
                if (i < total) {
                    decodePixel(pixel, buffer + bufferIndex(int32_t(i % width), int32_t(i / width)));
                    ++i;
                }
            }
        }
        if (ended)
            break;
    }
    std::fclose(file);
}

void TGAReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                           ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, CHANNEL))
        return;
    const size_t count = size_t(width) * size_t(height) * 4;
    // The trailing parentheses zero the buffer, so pixels that a short or failed read never
    // supplies are delivered as zeros.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[count]());
    if (!buffer)
        return;
    if (imageType == 10 || imageType == 11) {
        readRLE(buffer.get());
    } else if (FILE* file = openAt(fileName, dataOffset)) {
        const size_t bytes = size_t(bitsPerPixel / 8);
        std::vector<uint8_t> row(size_t(width) * bytes);
        for (int32_t r = 0; r < height; ++r) {
            if (std::fread(row.data(), 1, row.size(), file) != row.size()) {
                logMessage(LOG_ERROR, CHANNEL, "Error when reading tga file %s", fileName.c_str());
                break;
            }
            for (int32_t c = 0; c < width; ++c)
                decodePixel(row.data() + size_t(c) * bytes, buffer.get() + bufferIndex(c, r));
        }
        std::fclose(file);
    }
    // An alpha channel that is opaque everywhere carries nothing: drop it.
    if (alphaBits > 0) {
        // The whole image is tested, not just the rectangle, so the outcome does not depend on
        // which part is asked for.
        bool opaque = true;
        for (size_t i = 3; i < count && opaque; i += 4)
            opaque = buffer[i] == 255;
        if (opaque) {
            // Luminance is what decodePixel gives pixels without alpha; with alphaBits cleared,
            // later reads get it there directly and skip this test.
            for (size_t i = 0; i < count; i += 4)
                buffer[i + 3] = luminanceByte(buffer[i], buffer[i + 1], buffer[i + 2]);
            alphaBits = 0;
        }
    }
    deliverRgbaBytes(buffer.get(), width, min, max, destination, serializer);
}

ImageReader* TGAFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageInfo& info) {
    std::unique_ptr<TGAReader> reader(new TGAReader(fileName));
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        const int error = errno;
        logMessage(LOG_ERROR, CHANNEL, "Cannot open tga file %s%s", fileName.c_str(),
                   describeImageOpenFailure(fileName, error).c_str());
        return nullptr;
    }
    // This also rewinds the stream, so the header is read from byte 0; a size of -1 fails the next
    // test.
    const int64_t fileSize = fileSizeOf(file);
    uint8_t header[18];
    if (fileSize < 18 || std::fread(header, 1, 18, file) != 18) {
        logMessage(LOG_ERROR, CHANNEL, "Tga file %s is too short for its header", fileName.c_str());
        std::fclose(file);
        return nullptr;
    }
    // The header's own alpha depth, which stands unless the extension area below overrides it.
    int32_t alphaBits = header[17] & 0x0F;
    uint8_t footer[26];
    // The footer is the last 26 bytes, with the extension offset first and the signature from byte
    // 8. The length test makes sure it cannot overlap the header.
    if (fileSize >= 18 + 26 && std::fseek(file, -26, SEEK_END) == 0 &&
        std::fread(footer, 1, 26, file) == 26 && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0) {
        const uint32_t extension = uint32_t(footer[0]) | (uint32_t(footer[1]) << 8) |
                                   (uint32_t(footer[2]) << 16) | (uint32_t(footer[3]) << 24);
        // Offset 0 means there is no extension area. The attributes byte lies 494 bytes into the
        // area and must fall inside the file.
        if (extension != 0 && int64_t(extension) + 494 < fileSize &&
            std::fseek(file, long(extension) + 494, SEEK_SET) == 0) {
            // Values 0 to 2 declare no usable alpha, 3 and 4 declare it; another value, or EOF,
            // keeps the header's depth.
            const int attributes = std::fgetc(file);
            if (attributes == 0 || attributes == 1 || attributes == 2)
                alphaBits = 0;
            else if (attributes == 3 || attributes == 4)
                alphaBits = 8;
        }
    }
    std::fclose(file);

    const int32_t type = header[2];
    const int32_t bits = header[16];
    if (header[1] == 1) {
        logMessage(LOG_ERROR, CHANNEL, "Cannot read tga file %s since it has a colormap", fileName.c_str());
        return nullptr;
    }
    if (type != 2 && type != 3 && type != 10 && type != 11) {
        logMessage(LOG_ERROR, CHANNEL, "Unsupported image format in tga file %s (imageType = %d)",
                   fileName.c_str(), type);
        return nullptr;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        logMessage(LOG_ERROR, CHANNEL, "Unsupported pixel format (%d bits per pixel) in tga file %s",
                   bits, fileName.c_str());
        return nullptr;
    }
    const int32_t w = header[12] | (header[13] << 8);
    const int32_t h = header[14] | (header[15] << 8);
    if (!checkImageSize(w, h, "tga", fileName, CHANNEL))
        return nullptr;
    // The first header byte is the length of an ID field between header and pixels, so the offset
    // ranges from 18 to 273.
    const int64_t dataOffset = 18 + int64_t(header[0]);
    const int64_t dataBytes = fileSize - dataOffset;
    const int64_t pixels = int64_t(w) * h;
    // Refuse what the file cannot hold: uncompressed pixels are stored whole,
    // and a run packet of two bytes or more gives at most 128 pixels.
    const bool compressed = type == 10 || type == 11;
    // For example, 10 data bytes hold at most 5 run packets, or 640 pixels, so a compressed 30 x
    // 30 image with its 900 pixels is refused before readPixels would allocate for it.
    if (dataBytes < 0 || (!compressed && pixels * (bits / 8) > dataBytes) ||
        (compressed && pixels > (dataBytes / 2) * 128)) {
        logMessage(LOG_ERROR, CHANNEL, "Tga file %s is too short for its %d x %d pixels",
                   fileName.c_str(), w, h);
        return nullptr;
    }
    reader->width = w;
    reader->height = h;
    reader->dataOffset = int32_t(dataOffset);
    reader->bitsPerPixel = bits;
    // Both flags hold the masked bit, 0x20 or 0x10, rather than 1, so test them only against zero.
    reader->originTop = header[17] & 0x20;
    reader->originRight = header[17] & 0x10;
    reader->imageType = type;
    // A single grey byte has no room for alpha, whatever the header or extension declares; this
    // must come before info.alpha is set.
    if ((type == 3 || type == 11) && bits == 8)
        alphaBits = 0;
    reader->alphaBits = alphaBits;
    info.bitsPerChannel = 8;
    info.grayscale = type == 3 || type == 11;
    info.alpha = alphaBits > 0;
    return reader.release();
}

} // namespace zr
