/*
 * Reads bitmaps in two stages. The constructor parses the header, palette and masks, checks the
 * size against the file and closes it again, keeping only what decoding needs. Each readPixels
 * call then reopens the file, seeks to the stored data offset and decodes the whole picture into a
 * zeroed RGBA buffer, through the run-length decoder or the row loop, before the requested
 * rectangle goes to the serializer. Pixels the file does not supply therefore stay zero.
 */
#include "imageio/bmpreader.h"

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "imageio/readerutil.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr int CHANNEL = 3;
// 2^24 pixels of 4 bytes: 64 MiB.
constexpr int64_t MAX_UNBOUNDED_BMP_PIXELS = int64_t(1) << 24;

// Reads header fields in the byte order the file turns out to use.
class FieldReader {
public:
    explicit FieldReader(FILE* f) : m_file(f) {}

    bool ok() const { return m_ok; }
    bool littleEndian = false;

    // The zeroed array makes a short read yield zeros for the missing bytes, while m_ok records
    // the failure. The bytes 28 00 00 00 give 0x28000000 in big-endian order and 40 in
    // little-endian order. At most 4 bytes fit.
    uint32_t read(int bytes) {
        uint8_t b[4] = {0, 0, 0, 0};
        if (std::fread(b, 1, size_t(bytes), m_file) != size_t(bytes))
            m_ok = false;
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = littleEndian ? v | (uint32_t(b[i]) << (8 * i)) : (v << 8) | b[i];
        return v;
    }
    void skip(long bytes) {
        if (std::fseek(m_file, bytes, SEEK_CUR) != 0)
            m_ok = false;
    }

private:
    FILE* m_file;
    // Once false it stays false, so the constructor can read a run of fields and test ok()
    // afterwards.
    bool m_ok = true;
};

// The depth and compression pairs the decoder implements.
bool decodes(uint32_t bits, uint32_t compression) {
    switch (compression) {
    case 0: return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case 1: return bits == 8;
    case 2: return bits == 4;
    case 3: return bits == 16 || bits == 32;
    default: return false;
    }
}

// Repairs a field that was read before the byte order was known: 0x28000000 becomes 0x28, which is
// 40.
uint32_t reverse32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// One channel through a mask: the run of set bits from the lowest, placed in
// the top of a byte; a zero mask or a run longer than 8 bits gives 0.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;

    explicit MaskChannel(uint32_t m) : mask(m) {
        if (!m)
            return;
        // Ends because a zero mask has already returned, so some bit is set.
        while (!((m >> shift) & 1))
            ++shift;
        // The bound is tested first because shifting a 32-bit value by 32 is undefined; a mask
        // reaching bit 31 would get there.
        while (shift + width < 32 && ((m >> (shift + width)) & 1))
            ++width;
    }
    uint8_t operator()(uint32_t word) const {
        if (!mask || width > 8)
            return 0;
        // For mask 0x7C00, shift is 10 and width 5, so a full channel of 31 becomes 31 << 3 = 248,
        // not 255: the low bits are left at zero.
        return uint8_t(((word & mask) >> shift) << (8 - width));
    }
};

} // namespace

BMPReader::BMPReader(const std::string& name, bool& ok) : BasicImageReader(name) {
    // Every early return below leaves this false; only the last line of the constructor sets it.
    ok = false;
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file)
        return;
    // The real size, not the one in the header, is what the length check below compares against.
    // No seek follows, so the header reads rely on the position being at the start here.
    const int64_t fileSize = fileSizeOf(file);
    FieldReader in(file);
    // Read while the reader is still big-endian, so the letters "BM" compare as 0x424D in either
    // kind of file.
    const uint32_t magic = in.read(2);
    in.read(4); // file size
    in.skip(4);
    uint32_t offset = in.read(4);
    uint32_t infoSize = in.read(4);
    // A header size of 12 or 40 in a little-endian file reads as 0x0C000000 or 0x28000000 here,
    // far above the limit. That reveals the byte order; the two fields already read are reversed
    // and later ones are read correctly.
    if (infoSize > 0x10000) {
        offset = reverse32(offset);
        infoSize = reverse32(infoSize);
        in.littleEndian = true;
    }
    int64_t w = 0, h = 0;
    bool valid = in.ok() && magic == 0x424D && (infoSize == 12 || infoSize == 40);
    uint32_t colorsUsed = 0;
    if (valid && infoSize == 12) {
        w = in.read(2);
        h = in.read(2);
        in.read(2);
        bitsPerPixel = in.read(2);
        compression = 0;
        if (bitsPerPixel <= 8)
            for (auto& entry : palette) {
                // Entries are stored blue first in the file and kept red first in the palette.
                // Separate statements fix the order of the reads.
                entry[2] = uint8_t(in.read(1));
                entry[1] = uint8_t(in.read(1));
                entry[0] = uint8_t(in.read(1));
            }
    } else if (valid) {
        w = in.read(4) & 0x7FFFFFFF;
        // A negative height stores the picture top row first.
        const int32_t signedHeight = int32_t(in.read(4));
        topDown = signedHeight < 0;
        // Widened before negating, since the lowest 32-bit value has no positive 32-bit
        // counterpart.
        h = topDown ? -int64_t(signedHeight) : signedHeight;
        in.read(2);
        bitsPerPixel = in.read(2);
        compression = in.read(4);
        in.read(4);
        in.skip(8);
        colorsUsed = in.read(4);
        in.read(4);
        valid = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
                bitsPerPixel == 24 || bitsPerPixel == 32;
        // Refused before anything is sized from the header: a compression
        // the decoder lacks would otherwise read as an all-black picture.
        if (valid && in.ok() && !decodes(bitsPerPixel, compression)) {
            logMessage(LOG_ERROR, CHANNEL, "Invalid BMP file %s: unsupported compression %u",
                       fileName.c_str(), compression);
            valid = false;
        }
        // With compression 3 the masks directly follow the 40 header bytes, so they must be read
        // before anything else.
        if (valid && compression == 3) {
            redMask = in.read(4);
            greenMask = in.read(4);
            blueMask = in.read(4);
        }
        if (valid && bitsPerPixel <= 8) {
            // A count of zero means the full table for the depth, for example 16 entries at 4
            // bits.
            if (colorsUsed == 0)
                colorsUsed = 1u << bitsPerPixel;
            // Entries past 256 would overrun the array and are left unread. That does no harm,
            // because the pixels are found through the data offset and not by reading on.
            for (uint32_t i = 0; i < colorsUsed && i < 256; ++i) {
                palette[i][2] = uint8_t(in.read(1));
                palette[i][1] = uint8_t(in.read(1));
                palette[i][0] = uint8_t(in.read(1));
                palette[i][3] = uint8_t(in.read(1));
            }
        }
    }
    // Closed here once, so none of the checks below has to close it before returning.
    std::fclose(file);
    if (!valid || !in.ok())
        return;
    if (!checkImageSize(w, h, "bmp", fileName, CHANNEL))
        return;
    // Run-length codes may skip rows and end early, and a depth of 0 stores
    // nothing, so the file size bounds none of these pictures: keep them to
    // the largest block any reader allocates unbounded (the PNG limit).
    if ((compression != 0 && compression != 3) || bitsPerPixel == 0) {
        // The limit itself is allowed: 4096 x 4096 passes, 4097 x 4096 does not.
        if (w * h > MAX_UNBOUNDED_BMP_PIXELS) {
            logMessage(LOG_ERROR, CHANNEL,
                       "Invalid BMP file %s: run-length or undecodable picture of %lld x %lld "
                       "pixels exceeds %lld pixels",
                       fileName.c_str(), (long long)w, (long long)h,
                       (long long)MAX_UNBOUNDED_BMP_PIXELS);
            return;
        }
    }
    // Uncompressed rows are stored whole: refuse a file too short for them.
    const int64_t rowBytes = (w * bitsPerPixel + 31) / 32 * 4;
    if ((compression == 0 || compression == 3) && int64_t(offset) + rowBytes * h > fileSize) {
        logMessage(LOG_ERROR, CHANNEL, "Bmp file %s is too short for its %lld x %lld pixels",
                   fileName.c_str(), (long long)w, (long long)h);
        return;
    }
    width = int32_t(w);
    height = int32_t(h);
    dataOffset = offset;
    ok = true;
}

void BMPReader::setPaletteColor(uint8_t* pixel, uint32_t index) const {
    // The index mask keeps the lookup inside the 256 entries. The fourth byte is not written, so
    // alpha keeps the zero of the buffer.
    pixel[0] = palette[index & 0xFF][0];
    pixel[1] = palette[index & 0xFF][1];
    pixel[2] = palette[index & 0xFF][2];
}

// Works through byte pairs: a count above 0 starts a run, and a count of 0 makes the second byte
// an escape (0 ends the row, 1 the picture, 2 is a delta, larger values give a literal group). A
// file that ends early still returns true, keeping what was painted.
bool BMPReader::decodeRle(FILE* file, uint8_t* buffer, bool rle4) const {
    int32_t x = 0, r = 0;
    auto paint = [&](uint32_t index) {
        // Pixels past the right edge are dropped but still advance x, so an overlong run neither
        // spills into the next row nor writes outside the buffer.
        if (x < width && r < height)
            setPaletteColor(buffer + (size_t(bufferRow(r)) * width + x) * 4, index);
        ++x;
    };
    while (r < height) {
        const int count = std::fgetc(file);
        const int value = std::fgetc(file);
        if (count == EOF || value == EOF)
            return true;
        if (count > 0) {
            // In 4-bit data the two halves of the value alternate, high half first: the pair 05 6C
            // paints 6, 12, 6, 12, 6.
            for (int k = 0; k < count; ++k)
                paint(rle4 ? ((k & 1) ? value & 0x0F : value >> 4) : uint32_t(value));
            continue;
        }
        if (value == 0) {
            x = 0;
            ++r;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            const int dx = std::fgetc(file);
            const int dy = std::fgetc(file);
            if (dx == EOF || dy == EOF)
                return true;
            // The new column wraps within the row; the row moves dy on.
            const int32_t newX = int32_t((int64_t(x) + dx) % width);
            const int64_t newRow = int64_t(r) + dy;
            // With 10 rows, a delta of 2 from row 8 lands on row 10, one past the last, and fails
            // the whole decode.
            if (newRow >= height)
                return false;
            // Every pixel passed over takes palette entry 0.
            while (r < newRow) {
                // The first pass finishes the current row from x on; later passes fill whole rows,
                // because x is 0 by then.
                while (x < width)
                    paint(0);
                x = 0;
                ++r;
            }
            while (x < newX)
                paint(0);
            x = newX;
        } else {
            const int n = value;
            // A literal group of 5 pixels takes 5 bytes at 8 bits, and (5 + 1) / 2 = 3 bytes at 4
            // bits.
            const int bytesOfGroup = rle4 ? (n + 1) / 2 : n;
            int c = 0;
            for (int k = 0; k < bytesOfGroup; ++k) {
                const int b = std::fgetc(file);
                if (b == EOF)
                    return true;
                if (rle4) {
                    // c counts half bytes, so with an odd n the unused low half of the last byte
                    // is not painted.
                    if (c++ < n)
                        paint(uint32_t(b) >> 4);
                    if (c++ < n)
                        paint(uint32_t(b) & 0x0F);
                } else {
                    paint(uint32_t(b));
                }
            }
            // Groups are padded to an even number of bytes; without this read the next pair would
            // start one byte off.
            if (bytesOfGroup & 1)
                std::fgetc(file);
        }
    }
    return true;
}

bool BMPReader::decode(FILE* file, uint8_t* buffer) const {
    if (bitsPerPixel == 8 && compression == 1)
        return decodeRle(file, buffer, false);
    if (bitsPerPixel == 4 && compression == 2)
        return decodeRle(file, buffer, true);
    // Only a 12-byte header gets here without a decoder (its depth is not
    // checked); such a picture stays all zero.
    if (!decodes(bitsPerPixel, compression))
        return true;
    // Uncompressed 16-bit pixels carry no masks in the header and use five bits per channel;
    // otherwise the masks read by the constructor apply.
    const bool fixed16 = bitsPerPixel == 16 && compression == 0;
    const MaskChannel red(fixed16 ? 0x7C00 : redMask);
    const MaskChannel green(fixed16 ? 0x03E0 : greenMask);
    const MaskChannel blue(fixed16 ? 0x001F : blueMask);
    const size_t rowBytes = (size_t(width) * bitsPerPixel + 31) / 32 * 4;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t r = 0; r < height; ++r) {
        // A short read ends decoding as a success, leaving the remaining rows zero.
        if (std::fread(row.data(), 1, rowBytes, file) != rowBytes)
            return true;
        uint8_t* out = buffer + size_t(bufferRow(r)) * width * 4;
        for (int32_t x = 0; x < width; ++x, out += 4) {
            switch (bitsPerPixel) {
            // The highest bit is the leftmost pixel: x = 0 shifts by 7, x = 7 by 0.
            case 1: setPaletteColor(out, (row[size_t(x) / 8] >> (7 - x % 8)) & 1); break;
            case 4: setPaletteColor(out, (row[size_t(x) / 2] >> ((x & 1) ? 0 : 4)) & 0x0F); break;
            case 8: setPaletteColor(out, row[size_t(x)]); break;
            case 16: {
                // Assembled byte by byte as little-endian, so the result does not depend on the
                // machine's own order.
                const uint32_t v = uint32_t(row[2 * size_t(x)]) | (uint32_t(row[2 * size_t(x) + 1]) << 8);
                out[0] = red(v);
                out[1] = green(v);
                out[2] = blue(v);
                break;
            }
            case 24:
                out[0] = row[3 * size_t(x) + 2];
                out[1] = row[3 * size_t(x) + 1];
                out[2] = row[3 * size_t(x)];
                break;
            case 32: {
                const uint8_t* p = &row[4 * size_t(x)];
                // Only colour goes through the masks; in both branches alpha is the fourth byte.
                if (compression == 3) {
                    const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) |
                                       (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
                    out[0] = red(v);
                    out[1] = green(v);
                    out[2] = blue(v);
                    out[3] = p[3];
                } else {
                    out[0] = p[2];
                    out[1] = p[1];
                    out[2] = p[0];
                    out[3] = p[3];
                }
                break;
            }
            default: break;
            }
        }
    }
    return true;
}

void BMPReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                           ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, CHANNEL))
        return;
    // The trailing parentheses zero the buffer, which matters because decoding may leave pixels
    // and alpha unwritten. The nothrow form turns a failed allocation into a logged warning.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(width) * height * 4]());
    if (!buffer) {
        logMessage(LOG_WARNING, CHANNEL, "Could not read image %s, out of memory", fileName.c_str());
        return;
    }
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        // Copied at once, since later calls may change errno.
        const int error = errno;
        logMessage(LOG_ERROR, CHANNEL, "Cannot open bmp file %s%s", fileName.c_str(),
                   describeImageOpenFailure(fileName, error).c_str());
        return;
    }
    const bool ok = std::fseek(file, long(dataOffset), SEEK_SET) == 0 && decode(file, buffer.get());
    std::fclose(file);
    // On failure nothing is delivered, so this call leaves the destination unwritten.
    if (!ok) {
        logMessage(LOG_WARNING, CHANNEL, "getPixels() failed for image %s", fileName.c_str());
        return;
    }
    deliverRgbaBytes(buffer.get(), width, min, max, destination, serializer);
}

ImageReader* BMPFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageInfo&) {
    bool ok = false;
    // The smart pointer deletes the reader when the headers are refused; on success release()
    // passes ownership to the caller.
    std::unique_ptr<BMPReader> reader(new BMPReader(fileName, ok));
    if (!ok) {
        logMessage(LOG_ERROR, CHANNEL, "Cannot read bmp file %s", fileName.c_str());
        return nullptr;
    }
    return reader.release();
}

} // namespace zr
