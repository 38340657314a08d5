/*
 * Gives the image formats their shared parts: the size limit, a default way to load a whole
 * picture as a frame, the choice of a pixel importer and a clamped float to half conversion. The
 * default load works through the reader's own virtual methods: readPixels fills a float buffer,
 * which is pasted into a new layer that a new frame takes over.
 */
#include "imageio/imagereader.h"

#include <memory>
#include <new>

#include "imageio/imagelayers.h"
#include "platform/log.h"

namespace zr {

namespace {

// Computed at compile time, so BYTE_TO_FLOAT is constant data that even initialisers running
// before main can use. Sample 51 gives 51 / 255 = 0.2.
struct ByteTable {
    float values[256];
    constexpr ByteTable() : values() {
        for (int i = 0; i < 256; ++i)
            values[i] = float(i) / 255.0f;
    }
};
constexpr ByteTable BYTE_TABLE;

template <typename T>
ColorImporter* makeImporter(int channels) {
    switch (channels) {
    case 1: return new ColorImporterT<T, 1>;
    case 2: return new ColorImporterT<T, 2>;
    case 3: return new ColorImporterT<T, 3>;
    default: return new ColorImporterT<T, 4>;
    }
}

half halfFromBits(uint16_t bits) {
    half h;
    h.setBits(bits);
    return h;
}

} // namespace

// The macros spell out indexes 0 to 255 in order: ZR_B64(192) ends with ZR_B4(252), whose last
// entry is 255.
const float BYTE_TO_FLOAT[256] = {
#define ZR_B4(i) BYTE_TABLE.values[i], BYTE_TABLE.values[i + 1], BYTE_TABLE.values[i + 2], \
                 BYTE_TABLE.values[i + 3]
#define ZR_B16(i) ZR_B4(i), ZR_B4(i + 4), ZR_B4(i + 8), ZR_B4(i + 12)
#define ZR_B64(i) ZR_B16(i), ZR_B16(i + 16), ZR_B16(i + 32), ZR_B16(i + 48)
    ZR_B64(0), ZR_B64(64), ZR_B64(128), ZR_B64(192)
#undef ZR_B64
#undef ZR_B16
#undef ZR_B4
};

// The sides are tested first, so the product stays within 2^32 and cannot overflow. 65536 x 4096
// is exactly 2^28 and passes; 65536 x 4097 does not.
bool imageSizeAllowed(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE &&
           width * height <= MAX_IMAGE_PIXELS;
}

Frame* ImageReader::readIntoFrame(const std::set<std::string>& layers) {
    if (!layers.empty()) {
        logMessage(LOG_ERROR, 6, "This imagereader does not support reading specific layers");
        return nullptr;
    }
    const int32_t w = getWidth();
    const int32_t h = getHeight();
    if (w < 0 || h < 0)
        return nullptr;
    // The trailing () value-initialises the colours, which matters because readPixels may leave
    // pixels undelivered and reports that only in the log.
    std::unique_ptr<Color[]> buffer(new (std::nothrow) Color[size_t(w) * size_t(h)]());
    if (!buffer)
        return nullptr;
    ColorSerializerT<float, 4> serializer;
    if (w > 0 && h > 0)
        readPixels(Vec2<int>(0, 0), Vec2<int>(w - 1, h - 1), buffer.get(), serializer);

    const Resolution resolution{uint32_t(w), uint32_t(h)};
    std::unique_ptr<LayerT<Color>> layer(createImageColorLayer("", resolution));
    if (!layer)
        return nullptr;
    layer->pasteRegion(Region(resolution), buffer.get(), int32_t(w));
    std::unique_ptr<Frame> frame(new Frame(resolution));
    // The unique_ptr keeps the layer until addLayer succeeds, so a refusal deletes it; releasing
    // it afterwards prevents a second delete.
    if (!frame->addLayer(layer.get()))
        return nullptr;
    layer.release();
    return frame.release();
}

ColorImporter* createColorImporter(int channels, int bytesPerChannel, bool isFloat) {
    enum Kind { NONE, U8, U16, U32, HALF, FLOAT } kind = NONE;
    if (isFloat)
        kind = bytesPerChannel == 2 ? HALF : bytesPerChannel == 4 ? FLOAT : NONE;
    else
        kind = bytesPerChannel == 1 ? U8 : bytesPerChannel == 2 ? U16 : bytesPerChannel == 4 ? U32
                                                                                            : NONE;
    if (kind == NONE) {
        logMessage(LOG_ERROR, 6, "Invalid bytes per channel(%d) when creating color importer)",
                   bytesPerChannel);
        return nullptr;
    }
    if (channels < 1 || channels > 4) {
        logMessage(LOG_ERROR, 6,
                   "Invalid number of pixel channels(%d) when creating color importer)", channels);
        return nullptr;
    }
    switch (kind) {
    case U8: return makeImporter<uint8_t>(channels);
    case U16: return makeImporter<uint16_t>(channels);
    case U32: return makeImporter<uint32_t>(channels);
    case HALF: return makeImporter<half>(channels);
    default: return makeImporter<float>(channels);
    }
}

// Beyond 65503 either way the result is the largest finite half of that sign, 0x7BFF (65504) or
// 0xFBFF (-65504), never an infinity. NaN fails both comparisons and goes through the plain
// conversion.
half halfFromFloatClamped(float value) {
    if (value < -65503.0f) {
        logMessage(LOG_WARNING, 6, "Clamping value of %f to %f to avoid -inf in half float framebuffer",
                   double(value), -65503.0);
        return halfFromBits(0xFBFF);
    }
    if (value > 65503.0f) {
        logMessage(LOG_WARNING, 6, "Clamping value of %f to %f to avoid -inf in half float framebuffer",
                   double(value), 65503.0);
        return halfFromBits(0x7BFF);
    }
    // -0.0f compares equal to 0.0f, so both zeros give the bits of +0.
    if (value == 0.0f)
        return halfFromBits(0);
    // Imath rounds to nearest, ties to even.
    return half(value);
}

} // namespace zr
