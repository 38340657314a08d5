// One read or write of an image, as a program of its own, for
// imageoutofmemory_test.cpp: the test preloads the failing allocator
// (tests/app/failalloc.cpp) into it and counts the allocations from the line
// "probe begins" on. Exits 0 when the operation worked and what it read is
// the file's (every value `expected`, within 1/255), 3 when it ended with
// std::bad_alloc (and prints "out of memory"), 1 otherwise; whatever the
// readers log goes to the standard output.
//
//   imageallocationprobe frame <expected> <file>    an OpenEXR file's frame
//   imageallocationprobe exr <expected> <file>      its pixels, as a texture's
//   imageallocationprobe texture <expected> <file>  a tile of a texture cache
//   imageallocationprobe png|jpeg|tiff <expected> <file>
//   imageallocationprobe adding - <out>             an 8 x 8 frame written to
//                                                   <out>, then one added to it
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imageio/exrreader.h"
#include "imageio/exrwriter.h"
#include "imageio/jpegreader.h"
#include "imageio/pngreader.h"
#include "imageio/tiffreader.h"
#include "imageio/tiledexrreader.h"
#include "testlayers.h"

namespace {

float g_expected = 0.0f;

bool near(float value) {
    return std::fabs(value - g_expected) <= 1.0f / 255.0f;
}

// Every colour component read, alpha aside (the readers derive it).
bool allExpected(const std::vector<zr::Color>& pixels) {
    for (const zr::Color& c : pixels)
        if (!near(c.r) || !near(c.g) || !near(c.b))
            return false;
    return true;
}

bool readWhole(zr::IRFactory& factory, const std::string& path) {
    zr::ImageInfo info;
    std::unique_ptr<zr::ImageReader> reader(factory.createReader(path, "DEFAULT", "", "", "", info));
    if (!reader)
        return false;
    std::vector<zr::Color> pixels(size_t(reader->getWidth()) * size_t(reader->getHeight()),
                                  zr::Color(-9.0f, -9.0f, -9.0f, -9.0f));
    zr::ColorSerializerT<float, 4> sink;
    reader->readPixels(zr::Vec2<int>(0, 0),
                       zr::Vec2<int>(reader->getWidth() - 1, reader->getHeight() - 1),
                       pixels.data(), sink);
    return allExpected(pixels);
}

bool readFrame(const std::string& path) {
    zr::ImageInfo info;
    std::unique_ptr<zr::ImageReader> reader(
        zr::SimpleExrFactory().createReader(path, "DEFAULT", "", "", "", info));
    if (!reader)
        return false;
    std::unique_ptr<zr::Frame> frame(reader->readIntoFrame({}));
    if (!frame || frame->getLayers().empty())
        return false;
    const zr::Resolution resolution = frame->getResolution();
    std::vector<float> values(size_t(resolution.width) * resolution.height, -9.0f);
    for (const auto& entry : frame->getLayers()) {
        zr::LayerT<float>* layer = frame->getFloatLayer(entry.first);
        if (!layer)
            return false;
        layer->readRegion(zr::Region(resolution), values.data(), int32_t(resolution.width));
        for (float v : values)
            if (!near(v))
                return false;
    }
    return true;
}

bool readTexture(const std::string& path) {
    bool ok = false, grey = false, alpha = false;
    uint32_t bits = 0;
    zr::TiledExrReader reader(path, ok, bits, grey, alpha, 2, 0);
    if (!ok)
        return false;
    // One 32 x 32 destination tile, the file's 16 x 16 pixels in it: as
    // many pixels of the file's value as the file has.
    std::vector<zr::Color> tile(32 * 32, zr::Color(-9.0f, -9.0f, -9.0f, -9.0f));
    zr::ColorSerializerT<float, 4> sink;
    reader.readPixels(zr::Vec2<int>(0, 0), zr::Vec2<int>(31, 31), tile.data(), sink);
    int64_t read = 0;
    for (const zr::Color& c : tile)
        read += near(c.r) && near(c.g) && near(c.b) ? 1 : 0;
    return read == int64_t(reader.getWidth()) * reader.getHeight();
}

// An 8 x 8 frame of a layer "v" written to `out`, then one of "Z" added to
// what that write committed there, as a later pass of a bake adds its layers.
bool writeAdding(const std::string& out) {
    zr::Frame earlier{zr::Resolution(8, 8)};
    earlier.addLayer(new zrtest::VecLayer<float>("v", 8, 8));
    zr::CommittedOutput committed;
    if (!zr::writeTiledEXRFrame(out, earlier, false, &committed))
        return false;
    zr::Frame frame{zr::Resolution(8, 8)};
    frame.addLayer(new zrtest::VecLayer<float>("Z", 8, 8));
    return zr::writeTiledEXRFrameAdding(out, frame, false, committed);
}

bool run(const std::string& mode, const std::string& a, const std::string& b) {
    if (mode == "adding")
        return writeAdding(b);
    g_expected = float(std::atof(a.c_str()));
    if (mode == "frame")
        return readFrame(b);
    if (mode == "texture")
        return readTexture(b);
    zr::SimpleExrFactory exr;
    zr::PNGFactory png;
    zr::JPEGFactory jpeg;
    zr::TiffFactory tiff;
    zr::IRFactory* factory = mode == "exr" ? static_cast<zr::IRFactory*>(&exr)
                             : mode == "png" ? static_cast<zr::IRFactory*>(&png)
                             : mode == "jpeg" ? static_cast<zr::IRFactory*>(&jpeg)
                             : mode == "tiff" ? static_cast<zr::IRFactory*>(&tiff)
                                              : nullptr;
    return factory && readWhole(*factory, b);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <mode> <expected or earlier> <file>\n", argv[0]);
        return 2;
    }
    const char begins[] = "probe begins\n";
    std::fwrite(begins, 1, sizeof begins - 1, stdout);
    std::fflush(stdout);
    bool ok = false;
    try {
        ok = run(argv[1], argv[2], argv[3]);
    } catch (const std::bad_alloc&) {
        std::puts("out of memory");
        return 3;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
