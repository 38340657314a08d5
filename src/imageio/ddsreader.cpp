// S3TC block decoding (DXT1 to DXT5) as published by S3 Inc. (US patent
// 5,956,431) and documented for DirectDraw surfaces.
#include "imageio/ddsreader.h"

#include <cstring>
#include <memory>
#include <vector>

#include "imageio/readerutil.h"
#include "platform/fstream.h"
#include "platform/log.h"

namespace zr {

namespace {

// Decodes block-compressed textures into colours. The constructor validates the 128-byte header,
// works out which of five formats the file holds and checks that all blocks are present.
// readPixels reopens the file, picks the matching decompressor and walks the blocks in file order,
// unpacking one row of blocks at a time into a strip four pixels high. From there the pixels
// inside the requested rectangle go to the serializer, with rows flipped so that row 0 is the
// bottom one.
constexpr int CHANNEL = 6;
// The 4 magic bytes plus the 124-byte header whose size the constructor checks.
constexpr int64_t DATA_OFFSET = 128;

// Reads n bytes; those past the end of the stream are zero.
void readBytes(std::istream& in, uint8_t* out, size_t n) {
    std::memset(out, 0, n);
    if (in)
        in.read(reinterpret_cast<char*>(out), std::streamsize(n));
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Green has one bit more than the others, hence 63 as its divisor; each full channel gives exactly
// 1.
Color fromRgb565(uint32_t v) {
    return Color(float((v >> 11) & 31) / 31.0f, float((v >> 5) & 63) / 63.0f, float(v & 31) / 31.0f, 1.0f);
}

Color mix(const Color& a, float wa, const Color& b, float wb) {
    return Color(wa * a.r + wb * b.r, wa * a.g + wb * b.g, wa * a.b + wb * b.b, 1.0f);
}

// The colour block: two 5:6:5 endpoints and 2-bit indices. DXT1 alone uses
// the three-colour mode when c0 <= c1.
void decodeColors(const uint8_t* block, bool dxt1, Color* out, int64_t stride) {
    const uint32_t c0 = uint32_t(block[0]) | (uint32_t(block[1]) << 8);
    const uint32_t c1 = uint32_t(block[2]) | (uint32_t(block[3]) << 8);
    const uint32_t indices = le32(block + 4);
    Color palette[4];
    palette[0] = fromRgb565(c0);
    palette[1] = fromRgb565(c1);
    // The order of the endpoints doubles as the mode switch. Formats with their own alpha data
    // always take four colours, whatever the order.
    if (!dxt1 || c0 > c1) {
        palette[2] = mix(palette[0], 0.6666667f, palette[1], 0.33333334f);
        palette[3] = mix(palette[0], 0.33333334f, palette[1], 0.6666667f);
    } else {
        palette[2] = mix(palette[0], 0.5f, palette[1], 0.5f);
        // The fourth entry is transparent black; this is the only way a DXT1 texel gets an alpha
        // other than 1.
        palette[3] = Color(0.0f, 0.0f, 0.0f, 0.0f);
    }
    // Indices start at the lowest bits, row by row: k = 5 is row 1, column 1, and uses bits 10 and
    // 11. The stride counts colours, not bytes, from one strip row to the next.
    for (int k = 0; k < 16; ++k)
        out[(k / 4) * stride + (k % 4)] = palette[(indices >> (2 * k)) & 3];
}

void unpremultiply(Color* out, int64_t stride) {
    for (int k = 0; k < 16; ++k) {
        Color& c = out[(k / 4) * stride + (k % 4)];
        // Fully transparent texels keep their colour, as dividing by zero alpha would give
        // infinities or NaN.
        if (c.a != 0.0f) {
            c.r /= c.a;
            c.g /= c.a;
            c.b /= c.a;
        }
    }
}

} // namespace

bool DXT1Decompressor::decompressBlock(Color* out, int64_t stride, std::istream& in) {
    uint8_t block[8];
    readBytes(in, block, sizeof block);
    decodeColors(block, true, out, stride);
    return true;
}

bool DXT23Decompressor::decompressBlock(Color* out, int64_t stride, std::istream& in) {
    uint8_t block[16];
    readBytes(in, block, sizeof block);
    // The colours sit in the second 8 bytes. They are decoded first because decodeColors writes
    // alpha too, which the loop below then replaces.
    decodeColors(block + 8, false, out, stride);
    for (int k = 0; k < 16; ++k) {
        const uint8_t b = block[k / 2];
        // Each byte holds two texels, the even one in the low half; 15 maps to an alpha of 1.
        const uint32_t v = (k & 1) ? b >> 4 : b & 0x0F;
        out[(k / 4) * stride + (k % 4)].a = float(v) / 15.0f;
    }
    // Must come last, since it divides by the alpha just stored.
    if (premultiplied)
        unpremultiply(out, stride);
    return true;
}

bool DXT45Decompressor::decompressBlock(Color* out, int64_t stride, std::istream& in) {
    uint8_t block[16];
    readBytes(in, block, sizeof block);
    decodeColors(block + 8, false, out, stride);
    const float a0 = float(block[0]) / 255.0f, a1 = float(block[1]) / 255.0f;
    float alphas[8] = {a0, a1};
    // As with the colours, the endpoint order picks the mode: a larger first value gives six steps
    // between the endpoints, otherwise four steps plus fixed 0 and 1. Endpoints 255 and 0 give
    // 6/7, 5/7 and so on; endpoints 0 and 255 give 0.2, 0.4, 0.6 and 0.8.
    if (block[0] > block[1]) {
        for (int i = 1; i <= 6; ++i)
            alphas[i + 1] = (float(7 - i) * a0 + float(i) * a1) * 0.14285715f;
    } else {
        for (int i = 1; i <= 4; ++i)
            alphas[i + 1] = (float(5 - i) * a0 + float(i) * a1) * 0.2f;
        alphas[6] = 0.0f;
        alphas[7] = 1.0f;
    }
    // Sixteen 3-bit indices fill 48 bits and cross byte borders: texel 5 uses bits 15 to 17, from
    // two bytes. Joining the six bytes first makes each lookup a plain shift.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int k = 0; k < 16; ++k)
        out[(k / 4) * stride + (k % 4)].a = alphas[(bits >> (3 * k)) & 7];
    if (premultiplied)
        unpremultiply(out, stride);
    return true;
}

DDSReader::DDSReader(const std::string& name, ImageInfo& info, bool& ok) : BasicImageReader(name) {
    ok = false;
    zr::ifstream in(fileName, true);
    if (!in.is_open()) {
        logMessage(LOG_ERROR, CHANNEL, "Failed to open DDS file");
        return;
    }
    // The size is taken from the end of the stream, which must then be rewound before the header
    // is read.
    in.seekg(0, std::ios_base::end);
    const int64_t fileSize = int64_t(in.tellg());
    in.seekg(0, std::ios_base::beg);
    uint8_t header[128];
    readBytes(in, header, sizeof header);
    if (std::memcmp(header, "DDS ", 4) != 0) {
        logMessage(LOG_ERROR, CHANNEL, "Invalid Magic Number in DDS file (%.4s)",
                   reinterpret_cast<const char*>(header));
        return;
    }
    if (le32(header + 4) != 124) {
        logMessage(LOG_ERROR, CHANNEL, "Invalid header size in DDS file (%d)", int32_t(le32(header + 4)));
        return;
    }
    const uint32_t h = le32(header + 12), w = le32(header + 16);
    if (le32(header + 76) != 32) {
        logMessage(LOG_ERROR, CHANNEL, "Invalid pixel format structure size in DDS header (%d)",
                   int32_t(le32(header + 76)));
        return;
    }
    if (le32(header + 112) & (0x200 | 0x200000)) {
        logMessage(LOG_ERROR, CHANNEL, "Volume and cube map DDS files not supported");
        return;
    }
    static const char* const NAMES[5] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
    // The four-letter code counts only when its flag bit is set. Without the flag, or with an
    // unlisted code, format stays 0 and is refused below.
    for (int i = 0; i < 5 && (le32(header + 80) & 0x4); ++i)
        if (std::memcmp(header + 84, NAMES[i], 4) == 0)
            format = i + 1;
    if (format == 0) {
        logMessage(LOG_ERROR, CHANNEL, "Reading of non compressed DDS files not supported");
        return;
    }
    if (!checkImageSize(w, h, "dds", fileName, CHANNEL))
        return;
    // The blocks are stored whole: refuse a file too short for them.
    const int64_t blocks = ((int64_t(w) + 3) / 4) * ((int64_t(h) + 3) / 4);
    if (DATA_OFFSET + blocks * (format == 1 ? 8 : 16) > fileSize) {
        logMessage(LOG_ERROR, CHANNEL, "DDS file %s is too short for its %u x %u pixels",
                   fileName.c_str(), w, h);
        return;
    }
    width = int32_t(w);
    height = int32_t(h);
    // The caller's info is filled in only once every check has passed.
    info.bitsPerChannel = 8;
    info.grayscale = false;
    info.alpha = true;
    ok = true;
}

void DDSReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                           ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, width, height, fileName, CHANNEL))
        return;
    zr::ifstream in(fileName, true);
    if (!in.is_open()) {
        logMessage(LOG_ERROR, CHANNEL, "Failed to open DDS file");
        return;
    }
    in.seekg(DATA_OFFSET);
    std::unique_ptr<DXTDecompressor> decompressor;
    switch (format) {
    case 1: decompressor.reset(new DXT1Decompressor); break;
    // Formats 2 and 4 differ from 3 and 5 only in that their colours are stored multiplied by
    // alpha, which the flag undoes.
    case 2: decompressor.reset(new DXT23Decompressor(true)); break;
    case 3: decompressor.reset(new DXT23Decompressor(false)); break;
    case 4: decompressor.reset(new DXT45Decompressor(true)); break;
    case 5: decompressor.reset(new DXT45Decompressor(false)); break;
    default:
        logMessage(LOG_ERROR, CHANNEL, "Unsupported compression type in DDS file");
        return;
    }
    const int64_t bx = (int64_t(width) + 3) / 4, by = (int64_t(height) + 3) / 4;
    // The strip is as wide as the whole blocks, not the picture: a width of 5 gives 8 colours per
    // row, so the last block has room for its padding columns.
    const int64_t stride = 4 * bx;
    std::vector<Color> strip(size_t(4 * stride));
    const size_t pixelSize = serializer.getPixelSize();
    char* out = static_cast<char*>(destination);
    for (int64_t row = 0; row < by; ++row) {
        // Blocks are decoded even when their rows lie outside the rectangle, because reading them
        // is what moves the stream on to the next row of blocks.
        for (int64_t i = 0; i < bx; ++i)
            decompressor->decompressBlock(strip.data() + 4 * i, stride, in);
        for (int64_t s = 0; s < 4; ++s) {
            // The file starts at the top row. With height 6, its first row becomes y = 5, and the
            // third row of the second strip gives -1, which is padding and ends the loop.
            const int64_t y = int64_t(height) - 1 - (4 * row + s);
            if (y < 0)
                break;
            if (y < min.y || y > max.y)
                continue;
            // The rectangle is packed densely, its rows max.x - min.x + 1 wide.
            const int64_t outWidth = int64_t(max.x) - min.x + 1;
            char* dst = out + (y - min.y) * outWidth * int64_t(pixelSize);
            // Both corners belong to the rectangle, and columns beyond the picture's width are
            // never reached.
            for (int32_t x = min.x; x <= max.x; ++x, dst += pixelSize)
                serializer.fromColor(strip[size_t(s * stride + x)], dst);
        }
    }
}

ImageReader* DDSFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageInfo& info) {
    bool ok = false;
    // The temporary owner frees a reader whose file was refused; otherwise the caller takes it
    // over.
    std::unique_ptr<DDSReader> reader(new DDSReader(fileName, info, ok));
    return ok ? reader.release() : nullptr;
}

} // namespace zr
