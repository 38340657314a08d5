// Every writer against the reader of its format, failure paths included,
// and damaged OpenEXR files against the OpenEXR reader.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "imageio/exrreader.h"
#include "imageio/exrwriter.h"
#include "imageio/jpegreader.h"
#include "imageio/ldrwriter.h"
#include "imageio/tgareader.h"
#include "readertestutil.h"
#include "testlayers.h"

using namespace zr;
using namespace zrtest;

namespace {

constexpr int W = 37, H = 23;

void fill(VecLayer<Color>& layer) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            layer.at(x, y) = Color(float(x) / W, float(y) / H, 0.25f + 0.5f * float(x) / W,
                                   0.2f + 0.02f * float(x % 30));
}

struct Pair {
    const char* name;
    const char* ext;
    std::function<bool(const std::string&, VecLayer<Color>&)> write;
    std::function<IRFactory*()> factory;
    float tolerance;
    bool keepsAlpha;
};

std::vector<Pair> pairs() {
    const ColorCorrectionSettings none{0, 1.0f};
    return {
        {"exr", "exr", [](const std::string& p, VecLayer<Color>& l) { return writeEXR(p, l, true); },
         [] { return new SimpleExrFactory; }, 0.0f, true},
        {"exr frame", "exr",
         [](const std::string& p, VecLayer<Color>& l) {
             Frame frame{Resolution(W, H)};
             auto* copy = new VecLayer<Color>("c", W, H);
             copy->pixels = l.pixels;
             frame.addLayer(copy);
             return writeTiledEXRFrame(p, frame, true);
         },
         [] { return new SimpleExrFactory; }, 0.0f, true},
        {"tga alpha", "tga",
         [none](const std::string& p, VecLayer<Color>& l) { return writeTGA(p, l, true, none, false); },
         [] { return new TGAFactory; }, 1.0f / 255, true},
        {"tga", "tga",
         [none](const std::string& p, VecLayer<Color>& l) { return writeTGA(p, l, false, none, true); },
         [] { return new TGAFactory; }, 1.0f / 255, false},
        {"jpeg", "jpg",
         [none](const std::string& p, VecLayer<Color>& l) { return writeJPEG(p, l, false, none, false); },
         [] { return new JPEGFactory; }, 0.04f, false},
    };
}

} // namespace

TEST(RoundTripTest, EveryWriterThroughItsReader) {
    TempDir dir;
    VecLayer<Color> layer("beauty", W, H);
    fill(layer);
    for (const Pair& pair : pairs()) {
        const std::string path = dir.file(std::string("rt.") + pair.ext);
        ASSERT_TRUE(pair.write(path, layer)) << pair.name;
        std::unique_ptr<IRFactory> factory(pair.factory());
        ImageInfo info;
        const bool frameFile = std::string(pair.name) == "exr frame";
        std::unique_ptr<ImageReader> reader(
            factory->createReader(path, frameFile ? "c" : "DEFAULT", "", "", "", info));
        ASSERT_TRUE(reader) << pair.name;
        ASSERT_EQ(reader->getWidth(), W);
        ASSERT_EQ(reader->getHeight(), H);
        Pixels p = readWhole(*reader);
        EXPECT_EQ(p.log, "") << pair.name;
        float worst = 0.0f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Color a = layer.at(x, y), b = p.at(x, y);
                worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
                if (pair.keepsAlpha) {
                    worst = std::max(worst, std::fabs(a.a - b.a));
                } else {
                    // Without alpha: the luminance (as a byte for TGA).
                    EXPECT_NEAR(b.a, luminance(b.r, b.g, b.b), 1.0f / 255) << pair.name;
                }
            }
        EXPECT_LE(worst, pair.tolerance) << pair.name;

        // The frame form holds the same pixels.
        std::unique_ptr<Frame> frame(reader->readIntoFrame({}));
        ASSERT_TRUE(frame) << pair.name;
        float g = -1.0f;
        if (LayerT<Color>* c = frame->getColorLayer("")) {
            Color px;
            c->readRegion(Region(5, 7, 6, 8, true), &px, 1);
            g = px.g;
        } else if (LayerT<float>* f = frame->getFloatLayer(frameFile ? "c.G" : "G")) {
            f->readRegion(Region(5, 7, 6, 8, true), &g, 1);
        }
        EXPECT_NEAR(g, layer.at(5, 7).g, pair.tolerance + 1e-7f) << pair.name;
    }
}

TEST(RoundTripTest, FailedWritesLeaveNothingToRead) {
    TempDir dir;
    VecLayer<Color> layer("beauty", W, H);
    fill(layer);
    for (const Pair& pair : pairs()) {
        const std::string path = dir.file(std::string("missing/rt.") + pair.ext);
        StdoutCapture out;
        EXPECT_FALSE(pair.write(path, layer)) << pair.name;
        std::unique_ptr<IRFactory> factory(pair.factory());
        ImageInfo info;
        EXPECT_EQ(factory->createReader(path, "", "", "", "", info), nullptr) << pair.name;
        // The writer's line, the line that names the reason, and the
        // reader's.
        EXPECT_EQ(countOf(out.text(), "[ERROR]"), 3) << pair.name << out.text();
    }
}

namespace {

// Overwrites the 4-byte value that follows the header attribute `name` of
// type `type`, at `index` ints into the value.
void patchAttribute(std::string& file, const std::string& name, const std::string& type, int index,
                    int32_t value) {
    const std::string key = name + '\0' + type + '\0';
    const size_t at = file.find(key);
    ASSERT_NE(at, std::string::npos) << name;
    std::memcpy(&file[at + key.size() + 4 + 4 * size_t(index)], &value, 4);
}

} // namespace

TEST(RoundTripTest, CorruptOpenExrFiles) {
    TempDir dir;
    Frame frame{Resolution(70, 50)};
    auto* z = new VecLayer<float>("Z", 70, 50);
    frame.addLayer(z);
    auto* c = new VecLayer<Color>("c", 70, 50);
    fill(*c);
    frame.addLayer(c);
    ASSERT_TRUE(writeTiledEXRFrame(dir.file("f.exr"), frame, true));
    const std::string file = readFile(dir.file("f.exr"));
    std::string wide = file;
    patchAttribute(wide, "dataWindow", "box2i", 2, 65534);
    patchAttribute(wide, "dataWindow", "box2i", 3, 65534);
    std::string tooWide = file;
    patchAttribute(tooWide, "dataWindow", "box2i", 2, 69999);
    std::string hugeTiles = file;
    patchAttribute(hugeTiles, "tiles", "tiledesc", 0, 1 << 30);
    patchAttribute(hugeTiles, "tiles", "tiledesc", 1, 1 << 30);

    struct Case { const char* name; std::string bytes; bool factoryFails; };
    const Case cases[] = {
        {"empty", "", true},
        {"magic only", file.substr(0, 4), true},
        {"inside header", file.substr(0, 100), true},
        {"65535 squared", wide, true},
        {"70000 wide", tooWide, true},
        {"tiles of 2^30", hugeTiles, true},
        {"inside tiles", file.substr(0, file.size() / 2), false},
        {"last bytes cut", file.substr(0, file.size() - 10), false},
    };
    SimpleExrFactory factory;
    for (const Case& k : cases) {
        const std::string path = dir.write("bad.exr", k.bytes);
        Made m;
        {
            StdoutCapture out;
            m.reader.reset(factory.createReader(path, "c", "", "", "", m.info));
            m.log = out.text();
        }
        if (k.factoryFails) {
            EXPECT_FALSE(m.reader) << k.name;
            EXPECT_EQ(m.log.find("[ERROR]    Error opening texture " + path + " ("), 0u) << k.name << m.log;
            continue;
        }
        ASSERT_TRUE(m.reader) << k.name << m.log;
        Pixels p = readWhole(*m.reader);
        EXPECT_NE(p.log.find("[ERROR]    Error reading EXRFile: "), std::string::npos) << k.name << p.log;
        StdoutCapture out;
        std::unique_ptr<Frame> f(m.reader->readIntoFrame({}));
        EXPECT_FALSE(f) << k.name;
        EXPECT_NE(out.text().find("[ERROR]    Error reading EXRFile: "), std::string::npos) << k.name;
    }
}
