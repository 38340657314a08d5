// One read or write of an image, as a program of its own, for
// imageoutofmemory_test.cpp: the test preloads the failing allocator
// (tests/app/failalloc.cpp) into it and counts the allocations from the line
// "probe begins" on. Exits 0 when the operation worked, 3 when it ended
// with std::bad_alloc (and prints "out of memory"), 1 when it failed
// otherwise; whatever the readers log goes to the standard output.
//
//   imageallocationprobe frame <file>          the frame of an OpenEXR file
//   imageallocationprobe pixels <file>         its pixels as a texture
//   imageallocationprobe texture <file>        a tile of a texture cache file
//   imageallocationprobe adding <earlier> <out>
//                                              an 8 x 8 frame written with
//                                              the channels of <earlier>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imageio/exrreader.h"
#include "imageio/exrwriter.h"
#include "imageio/tiledexrreader.h"
#include "testlayers.h"

namespace {

bool readFrame(const std::string& path) {
    zr::ImageInfo info;
    std::unique_ptr<zr::ImageReader> reader(
        zr::SimpleExrFactory().createReader(path, "DEFAULT", "", "", "", info));
    if (!reader)
        return false;
    std::unique_ptr<zr::Frame> frame(reader->readIntoFrame({}));
    return frame != nullptr;
}

bool readPixels(const std::string& path) {
    zr::ImageInfo info;
    std::unique_ptr<zr::ImageReader> reader(
        zr::SimpleExrFactory().createReader(path, "DEFAULT", "", "", "", info));
    if (!reader)
        return false;
    std::vector<zr::Color> pixels(size_t(reader->getWidth()) * size_t(reader->getHeight()));
    zr::ColorSerializerT<float, 4> sink;
    reader->readPixels(zr::Vec2<int>(0, 0),
                       zr::Vec2<int>(reader->getWidth() - 1, reader->getHeight() - 1),
                       pixels.data(), sink);
    return true;
}

bool readTexture(const std::string& path) {
    bool ok = false, grey = false, alpha = false;
    uint32_t bits = 0;
    zr::TiledExrReader reader(path, ok, bits, grey, alpha, 2, 0);
    if (!ok)
        return false;
    std::vector<zr::Color> tile(32 * 32);
    zr::ColorSerializerT<float, 4> sink;
    reader.readPixels(zr::Vec2<int>(0, 0), zr::Vec2<int>(31, 31), tile.data(), sink);
    return true;
}

bool writeAdding(const std::string& earlier, const std::string& out) {
    zr::Frame frame{zr::Resolution(8, 8)};
    frame.addLayer(new zrtest::VecLayer<float>("Z", 8, 8));
    return zr::writeTiledEXRFrameAdding(out, frame, false, earlier);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    const char begins[] = "probe begins\n";
    std::fwrite(begins, 1, sizeof begins - 1, stdout);
    std::fflush(stdout);
    bool ok = false;
    try {
        if (mode == "frame")
            ok = readFrame(argv[2]);
        else if (mode == "pixels")
            ok = readPixels(argv[2]);
        else if (mode == "texture")
            ok = readTexture(argv[2]);
        else if (mode == "adding" && argc > 3)
            ok = writeAdding(argv[2], argv[3]);
        else
            std::fprintf(stderr, "usage: %s frame|pixels|texture|adding <file> [<out>]\n", argv[0]);
    } catch (const std::bad_alloc&) {
        std::puts("out of memory");
        return 3;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
