// Image file throughput: the two OpenEXR writers on a 4096 x 4096 frame, the
// frame read back with all and with half of its tiles active, and decoding a
// 4096 x 2160 picture per format into a float RGBA sink.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "imageio/bmpreader.h"
#include "imageio/ddsreader.h"
#include "imageio/exrreader.h"
#include "imageio/exrwriter.h"
#include "imageio/hdrreader.h"
#include "imageio/jpegreader.h"
#include "imageio/ldrwriter.h"
#include "imageio/pngreader.h"
#include "imageio/tgareader.h"
#include "imageio/tiffreader.h"

using namespace zr;

namespace {

constexpr int FRAME = 4096;
// The hand-written pictures below depend on these sizes: 4096 is a multiple of 128, so whole
// literal chunks fill an hdr scanline; 4096 * 3 bytes is a multiple of 4, so bmp rows need no
// padding; and both sides divide by 4 for the dds blocks.
constexpr int PW = 4096, PH = 2160;

// A scratch directory removed with its files when the program ends.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zrbench-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            path = made;
    }
    ~ScratchDir() {
        // The path stays empty when mkdtemp failed, and then there is nothing to remove.
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

// The directory is made on the first call and lives until static destruction, so the returned
// reference stays valid for every benchmark.
const std::string& benchDir() {
    static ScratchDir dir;
    return dir.path;
}

// A 4096 x 4096 frame of a Color layer, "Z" and a 3-component layer; Z is
// -1 (nothing rendered) in the top half when halfEmpty.
std::unique_ptr<Frame> makeFrame(bool halfEmpty) {
    std::unique_ptr<Frame> frame(new Frame(Resolution(FRAME, FRAME)));
    auto* color = new LinearMemoryLayerT<Color>("beauty", Resolution(FRAME, FRAME));
    auto* z = new LinearMemoryLayerT<float>("Z", Resolution(FRAME, FRAME));
    auto* custom = new LinearMemoryLayerCF("sh", Resolution(FRAME, FRAME), 3);
    // One row of each layer is built here and pasted before the next y overwrites it, so no second
    // full-size copy of the frame is needed.
    std::vector<Color> colors(FRAME);
    std::vector<float> zs(FRAME), cs(FRAME * 3);
    for (int y = 0; y < FRAME; ++y) {
        for (int x = 0; x < FRAME; ++x) {
            colors[x] = Color(x / float(FRAME), y / float(FRAME), 0.5f, 1.0f);
            // With halfEmpty, rows 2048 to 4095 get -1; the other rows, and every row of a full
            // frame, hold x + y, which is never negative.
            zs[x] = halfEmpty && y >= FRAME / 2 ? -1.0f : float(x + y);
            for (int c = 0; c < 3; ++c)
                cs[x * 3 + c] = float(c) + x * 0.001f;
        }
        // The region's end coordinates are exclusive: y to y + 1 is a single row of FRAME pixels,
        // matching the buffers.
        const Region row(0, y, FRAME, y + 1, true);
        color->pasteRegion(row, colors.data(), PACKED_STRIDE);
        z->pasteRegion(row, zs.data(), PACKED_STRIDE);
        custom->pasteRegion(row, cs.data(), PACKED_STRIDE);
    }
    frame->addLayer(color);
    frame->addLayer(z);
    frame->addLayer(custom);
    return frame;
}

// Built on first use and then kept. The benchmarks call this before their timing loops, so
// building the frame is not measured.
Frame& sharedFrame() {
    static std::unique_ptr<Frame> frame = makeFrame(false);
    return *frame;
}

// Writes each of the two files once and remembers its path, so later calls with the same flag
// reuse the file.
std::string frameFile(bool halfEmpty) {
    static std::map<bool, std::string> files;
    auto it = files.find(halfEmpty);
    if (it != files.end())
        return it->second;
    const std::string path = benchDir() + (halfEmpty ? "/half.exr" : "/all.exr");
    // The half-empty frame is a temporary released after this statement, while the full one is the
    // shared frame that stays in memory.
    if (halfEmpty)
        writeTiledEXRFrame(path, *makeFrame(true), true);
    else
        writeTiledEXRFrame(path, sharedFrame(), true);
    return files[halfEmpty] = path;
}

void BM_WriteTiledEXRFrame(benchmark::State& state) {
    Frame& frame = sharedFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(writeTiledEXRFrame(benchDir() + "/w.exr", frame, true));
    // Each iteration counts 4096 * 4096 = 16.8 million pixels; kIsRate divides the total by the
    // measured time.
    state.counters["Mpixel/s"] = benchmark::Counter(double(FRAME) * FRAME * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteTiledEXRFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WriteEXR(benchmark::State& state) {
    // The name must match the Color layer made in makeFrame; Z and the 3-component layer are not
    // part of this measurement.
    LayerT<Color>* layer = sharedFrame().getColorLayer("beauty");
    for (auto _ : state)
        benchmark::DoNotOptimize(writeEXR(benchDir() + "/s.exr", *layer, true));
    state.counters["Mpixel/s"] = benchmark::Counter(double(FRAME) * FRAME * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteEXR)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadIntoFrame(benchmark::State& state) {
    const std::string path = frameFile(state.range(0) != 0);
    ImageInfo info;
    // One reader serves all iterations, so creating it is not timed.
    std::unique_ptr<ImageReader> reader(SimpleExrFactory().createReader(path, "", "", "", "", info));
    for (auto _ : state) {
        // The frame is freed at the end of each iteration, so its release is timed along with the
        // read.
        std::unique_ptr<Frame> frame(reader->readIntoFrame({}));
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetLabel(state.range(0) ? "half the tiles active" : "all tiles active");
}
BENCHMARK(BM_ReadIntoFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// --- One 4096 x 2160 picture per format.

std::string put16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// Low half first gives little-endian order: 2160 is 0x0870 and becomes the bytes 70 08 00 00.
std::string put32(uint32_t v) { return put16(v & 0xFFFF) + put16(v >> 16); }

void writeBytes(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// The sum wraps at 256: x = 100, y = 10, c = 1 gives 300 + 50 + 70 = 420, stored as 164.
uint8_t pixelByte(int x, int y, int c) { return uint8_t((x * 3 + y * 5 + c * 70) & 0xFF); }

// Writes the picture anew on each call and returns its path. An extension without a branch here
// writes nothing but still gets a path.
std::string makePicture(const std::string& ext) {
    const std::string path = benchDir() + "/picture." + ext;
    if (ext == "tga" || ext == "jpg" || ext == "exr") {
        LinearMemoryLayerT<Color> layer("p", Resolution(PW, PH));
        std::vector<Color> row(PW);
        for (int y = 0; y < PH; ++y) {
            for (int x = 0; x < PW; ++x)
                row[x] = Color(pixelByte(x, y, 0) / 255.0f, pixelByte(x, y, 1) / 255.0f,
                               pixelByte(x, y, 2) / 255.0f, 1.0f);
            layer.pasteRegion(Region(0, y, PW, y + 1, true), row.data(), PACKED_STRIDE);
        }
        if (ext == "tga")
            writeTGA(path, layer, true, {0, 1.0f}, false);
        else if (ext == "jpg")
            writeJPEG(path, layer, false, {0, 1.0f}, false);
        else
            writeEXR(path, layer, true);
    } else if (ext == "png") {
        FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, PW, PH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // libpng needs the header fields set before this call, and this call made before the first
        // row.
        png_write_info(png, info);
        std::vector<uint8_t> row(PW * 3);
        for (int y = 0; y < PH; ++y) {
            // x counts bytes, not pixels: byte 7 is channel 1 of pixel 2.
            for (int x = 0; x < PW * 3; ++x)
                row[x] = pixelByte(x / 3, y, x % 3);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    } else if (ext == "tif") {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, PW);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, PH);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        // Contiguous planes mean interleaved RGB, so one scanline is exactly the PW * 3 bytes of
        // row. The tags have to be set before the first scanline is written.
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        std::vector<uint8_t> row(PW * 3);
        for (int y = 0; y < PH; ++y) {
            for (int x = 0; x < PW * 3; ++x)
                row[x] = pixelByte(x / 3, y, x % 3);
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFClose(t);
    } else if (ext == "hdr") {
        std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(PH) + " +X " +
                        std::to_string(PW) + "\n";
        for (int y = 0; y < PH; ++y) {
            // A run-length coded scanline starts with 2, 2 and the width, high byte first: 4096
            // gives 0x10, 0x00. The four channels then follow one after another, not interleaved.
            s += std::string{2, 2, char(PW >> 8), char(PW & 0xFF)};
            for (int c = 0; c < 4; ++c)
                for (int x = 0; x < PW; x += 128) {
                    // A count of up to 128 announces that many literal bytes, while a larger one
                    // would mean a repeated byte. Each channel therefore takes 32 chunks of 129
                    // bytes.
                    s += char(128);
                    // The fourth channel is the shared exponent; 128 means a scale of one, so a
                    // mantissa of 164 decodes to about 0.64.
                    for (int k = 0; k < 128; ++k)
                        s += char(c == 3 ? 128 : pixelByte(x + k, y, c));
                }
        }
        writeBytes(path, s);
    } else if (ext == "bmp") {
        // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header. The
        // positive height means rows are stored bottom-up, so y = 0 is the bottom row.
        std::string s = "BM" + put32(54 + PW * PH * 3) + put32(0) + put32(54) + put32(40) + put32(PW) +
                        put32(PH) + put16(1) + put16(24) + put32(0) + put32(PW * PH * 3) + put32(0) +
                        put32(0) + put32(0) + put32(0);
        for (int y = 0; y < PH; ++y)
            for (int x = 0; x < PW; ++x)
                s += std::string{char(pixelByte(x, y, 2)), char(pixelByte(x, y, 1)), char(pixelByte(x, y, 0))};
        writeBytes(path, s);
    } else if (ext == "dds") {
        // The magic and the 124-byte header add up to 128 bytes; the zero runs fill the fields
        // between the sizes, the pixel format and the end, so their lengths must not change.
        std::string s = "DDS " + put32(124) + put32(0) + put32(PH) + put32(PW) + std::string(56, '\0') +
                        put32(32) + put32(4) + "DXT1" + std::string(24, '\0') + put32(0) +
                        std::string(12, '\0');
        // Each 4 x 4 block takes 8 bytes: two 16-bit colors and 32 bits of indices. bx and by stay
        // below 1024, so the first color is at least 0xF800 and the second at most 0x03FF; that
        // order selects the four-color mode in every block.
        for (int by = 0; by < PH / 4; ++by)
            for (int bx = 0; bx < PW / 4; ++bx)
                s += put16(0xF800 ^ uint32_t(bx)) + put16(0x001F ^ uint32_t(by)) + put32(0xE4E4E4E4u ^ uint32_t(bx * by));
        writeBytes(path, s);
    }
    return path;
}

// The caller owns the returned factory. Unlisted extensions, "dds" among them, reach the last
// line, so a new format needs its own test above it.
IRFactory* factoryFor(const std::string& ext) {
    if (ext == "tga") return new TGAFactory;
    if (ext == "jpg") return new JPEGFactory;
    if (ext == "png") return new PNGFactory;
    if (ext == "tif") return new TiffFactory;
    if (ext == "hdr") return new HDRFactory;
    if (ext == "exr") return new SimpleExrFactory;
    if (ext == "bmp") return new BMPFactory;
    return new DDSFactory;
}

// The benchmark argument indexes this array, so its length must agree with the DenseRange below,
// whose ends are both included. Each entry also needs a branch in makePicture and factoryFor.
const char* const FORMATS[] = {"tga", "jpg", "png", "tif", "hdr", "exr", "bmp", "dds"};

void BM_Decode(benchmark::State& state) {
    const std::string ext = FORMATS[state.range(0)];
    const std::string path = makePicture(ext);
    std::unique_ptr<IRFactory> factory(factoryFor(ext));
    ImageInfo info;
    std::unique_ptr<ImageReader> reader(factory->createReader(path, "", "", "", "", info));
    // Returning before the loop reports this format as an error and leaves the other formats to
    // run.
    if (!reader) {
        state.SkipWithError("reader could not be made");
        return;
    }
    // Allocated once outside the loop, so the iterations time decoding and not memory allocation.
    std::vector<Color> sink(size_t(PW) * PH);
    ColorSerializerT<float, 4> serializer;
    for (auto _ : state) {
        // Both corners are inclusive here, hence the - 1, unlike the exclusive ends of Region in
        // makePicture.
        reader->readPixels(Vec2<int>(0, 0), Vec2<int>(PW - 1, PH - 1), sink.data(), serializer);
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetLabel(ext);
    state.counters["Mpixel/s"] = benchmark::Counter(double(PW) * PH * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
