// Radiance picture format: G. Ward, "Real Pixels", Graphics Gems II (1991).
#include "imageio/hdrreader.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imageio/readerutil.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace zr {

namespace {

// Decodes Radiance RGBE pictures in two passes over the file. The factory opens it once, only to
// check the header and store the size in the reader; each readPixels call opens it again, parses
// the header anew and decodes from the first scanline on, because a compressed scanline's length
// is known only once it is decoded. readHeader must come first, as it leaves the file at the first
// scanline. From there one RGBE line buffer is refilled per scanline, and the wanted pixels go
// through rgbeToColor to the caller's serializer.
constexpr int CHANNEL = 4;
constexpr int LINE = 512;

// One header line, at most LINE - 1 bytes. A line that fills the buffer
// gives its last byte back, so that its rest is never a bare newline taken
// for the end of the header.
bool readLine(FILE* file, char* line) {
    if (!std::fgets(line, LINE, file))
        return false;
    const size_t n = std::strlen(line);
    if (n == LINE - 1 && line[LINE - 2] != '\n') {
        // One byte is all the pushback the C standard guarantees. The next fgets takes it first,
        // so the rest of a long line starts with a byte that is not a newline.
        std::ungetc(static_cast<unsigned char>(line[LINE - 2]), file);
        line[LINE - 2] = '\0';
    }
    return true;
}

// The number after the last occurrence of `axis`, or -1 when there is none
// or it is not a positive number within the size limit.
int64_t axisNumber(const char* line, char axis, const char** where) {
    const char* p = std::strrchr(line, axis);
    *where = p;
    if (!p)
        return -1;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(p + 1, &end, 10);
    if (end == p + 1 || errno != 0 || v <= 0 || v > MAX_IMAGE_SIDE)
        return -1;
    return v;
}

// A decoded scanline of len RGBE pixels.
using Scanline = std::vector<uint8_t>;

// Old encoding from pixel `start` on: repeat pixels (1, 1, 1, n) carry
// counts in successive bytes. False on a read error or a leading repeat.
bool readOldScanline(FILE* file, Scanline& line, int32_t len, int32_t start) {
    int shift = 0;
    int32_t i = start;
    while (i < len) {
        uint8_t p[4];
        if (std::fread(p, 1, 4, file) != 4) {
            std::printf("error: \n");
            return false;
        }
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            // Nothing precedes pixel 0 to repeat. A start of 1 passes, since the caller has stored
            // pixel 0 already.
            if (i == 0)
                return false;
            // Counts beyond the scanline saturate; no shift past 31 bits.
            const int64_t count = shift < 32 ? int64_t(p[3]) << shift : int64_t(len);
            const int64_t end = std::min<int64_t>(int64_t(i) + count, len);
            for (; i < end; ++i)
                std::memcpy(&line[size_t(i) * 4], &line[size_t(i - 1) * 4], 4);
            // Repeats in a row form one count, low byte first: (1, 1, 1, 5) then (1, 1, 1, 2)
            // repeat the pixel 5 + 2 * 256 = 517 times. A plain pixel sets the shift back to 0.
            shift += 8;
        } else {
            std::memcpy(&line[size_t(i) * 4], p, 4);
            ++i;
            shift = 0;
        }
    }
    return true;
}

// Chooses the encoding for each scanline by its first bytes, so one file may mix them. False means
// the line is incomplete or malformed, with part of the buffer possibly overwritten.
bool readScanline(FILE* file, Scanline& line, int32_t len) {
    // The newer encoding holds the length in 15 bits and is used only for these widths; other
    // lines carry no marker to look for.
    if (len < 8 || len > 32767)
        return readOldScanline(file, line, len, 0);
    const int first = std::fgetc(file);
    if (first == EOF)
        return false;
    if (first != 2) {
        std::ungetc(first, file);
        return readOldScanline(file, line, len, 0);
    }
    uint8_t gbe[3];
    if (std::fread(gbe, 1, 3, file) != 3)
        return false;
    // Not the marker 2, 2 with a length below 32768: the four bytes are an ordinary first pixel,
    // so they are kept and decoding goes on from pixel 1.
    if (gbe[0] != 2 || (gbe[1] & 0x80)) {
        line[0] = 2;
        line[1] = gbe[0];
        line[2] = gbe[1];
        line[3] = gbe[2];
        return readOldScanline(file, line, len, 1);
    }
    // The marker's length is high byte first: 4 and 0 give 4 * 256 + 0 = 1024.
    if ((int32_t(gbe[1]) << 8 | gbe[2]) != len)
        return false;
    // The components are stored one after the other, all of R first and the exponents last, and
    // are interleaved here. A run may not go past the end of its component.
    for (int component = 0; component < 4; ++component) {
        int32_t i = 0;
        while (i < len) {
            const int c = std::fgetc(file);
            if (c == EOF)
                return false;
            // Above 128 is a run, up to 128 a literal: 131 repeats the next byte 3 times, while 3
            // is followed by 3 separate bytes. Both are checked against len before anything is
            // stored.
            if (c > 128) {
                const int count = c - 128;
                const int v = std::fgetc(file);
                if (v == EOF || i + count > len)
                    return false;
                for (int k = 0; k < count; ++k, ++i)
                    line[size_t(i) * 4 + component] = uint8_t(v);
            } else {
                if (i + c > len)
                    return false;
                for (int k = 0; k < c; ++k, ++i) {
                    const int v = std::fgetc(file);
                    if (v == EOF)
                        return false;
                    line[size_t(i) * 4 + component] = uint8_t(v);
                }
            }
        }
    }
    return true;
}

Color rgbeToColor(const uint8_t* p) {
    // A zero exponent means exact black; the formula below would give small positive values
    // because of its added 0.5.
    if (p[3] == 0)
        return Color(0.0f, 0.0f, 0.0f, 0.0f);
    // The exponent is biased by 128 and the mantissas are 8-bit fractions, hence 136. The 0.5
    // takes the middle of the quantisation step: byte 128 with exponent 129 gives 128.5 / 128 =
    // 1.00390625. The fourth component returned is luminance, not opacity.
    const double f = std::ldexp(1.0, int(p[3]) - 136);
    const float r = float((p[0] + 0.5) * f);
    const float g = float((p[1] + 0.5) * f);
    const float b = float((p[2] + 0.5) * f);
    return Color(r, g, b, luminance(r, g, b));
}

} // namespace

bool HDRReader::readHeader(FILE* file, int32_t& scanlineLength, int32_t& scanlineCount) {
    char line[LINE];
    std::string format;
    for (;;) {
        if (!readLine(file, line))
            return false;
        if (std::strcmp(line, "\n") == 0 || std::strcmp(line, "\r\n") == 0)
            break;
        if (std::strncmp(line, "FORMAT=", 7) == 0) {
            const char* p = line + 7;
            while (*p && std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            const char* end = p;
            while (*end && !std::isspace(static_cast<unsigned char>(*end)) && end - p < 63)
                ++end;
            format.assign(p, end);
        }
    }
    // A header without a FORMAT line is accepted; with several, the last one counts.
    if (!format.empty() && format != "32-bit_rle_rgbe")
        return false;
    if (!std::fgets(resolutionLine, sizeof resolutionLine, file))
        return false;
    const char* x = nullptr;
    const char* y = nullptr;
    const int64_t xn = axisNumber(resolutionLine, 'X', &x);
    const int64_t yn = axisNumber(resolutionLine, 'Y', &y);
    if (xn < 0 || yn < 0)
        return false;
    // The axis named last runs along the scanline: "-Y 512 +X 768" gives a length of 768 and a
    // count of 512. Both pointers lie in resolutionLine, so comparing them is valid.
    scanlineLength = int32_t(x > y ? xn : yn);
    scanlineCount = int32_t(x > y ? yn : xn);
    return imageSizeAllowed(scanlineLength, scanlineCount);
}

void HDRReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                           ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, CHANNEL))
        return;
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        logMessage(LOG_ERROR, CHANNEL, "HDRI file %s could not be opened!", fileName.c_str());
        return;
    }
    int32_t len = 0, count = 0;
    // The file may have changed since the reader was created; the line buffer and the rectangle
    // check rely on the stored size.
    if (!readHeader(file, len, count) || len != width || count != height) {
        logMessage(LOG_ERROR, CHANNEL, "Unable to load HDRImage");
        std::fclose(file);
        return;
    }
    Scanline line(size_t(width) * 4);
    const size_t pixelSize = serializer.getPixelSize();
    char* out = static_cast<char*>(destination);
    const int32_t minX = min.x, maxX = max.x;
    // The rectangle is packed densely: its rows are maxX - minX + 1 wide.
    const int64_t outWidth = int64_t(maxX) - minX + 1;
    for (int32_t s = 0; s < height; ++s) {
        // Scanlines outside the rectangle are decoded too, to reach the next one. After a failure
        // the position is lost, so reading stops and the rows already converted stay in the
        // destination.
        if (!readScanline(file, line, width)) {
            logMessage(LOG_ERROR, CHANNEL, "Unable to read HDRImage %s", fileName.c_str());
            break;
        }
        // Rows count from the bottom: with a height of 4, the first scanline is row 3.
        const int32_t row = height - 1 - s;
        if (row < min.y || row > max.y)
            continue;
        for (int32_t x = minX; x <= maxX; ++x)
            serializer.fromColor(rgbeToColor(&line[size_t(x) * 4]),
                                 out + (int64_t(row - min.y) * outWidth + (x - minX)) * int64_t(pixelSize));
    }
    std::fclose(file);
}

ImageReader* HDRFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageInfo& info) {
    info.bitsPerChannel = 16;
    // Owned here so that every early return frees it; release() hands it to the caller on success.
    std::unique_ptr<HDRReader> reader(new HDRReader(fileName));
    if (fileName.empty()) {
        logMessage(LOG_ERROR, CHANNEL, "No HDRI file name given");
        return nullptr;
    }
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        logMessage(LOG_ERROR, CHANNEL, "HDRI file %s could not be opened!", fileName.c_str());
        return nullptr;
    }
    int32_t len = 0, count = 0;
    const bool ok = reader->readHeader(file, len, count);
    std::fclose(file);
    if (!ok) {
        logMessage(LOG_ERROR, CHANNEL, "Unable to load HDRImage");
        return nullptr;
    }
    reader->width = len;
    reader->height = count;
    return reader.release();
}

} // namespace zr
