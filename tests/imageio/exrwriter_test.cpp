#include "imageio/exrwriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include "frame/frameutils.h"
#include "frame/normalizedlayers.h"
#include "imageio/exrreader.h"
#include "platform/outputfile.h"
#include "testlayers.h"
#include "testsupport.h"

using namespace zr;
using zrtest::pattern;

namespace {

// Reads every channel of a file written by the writers as float planes in
// file order (scanline 0 first).
struct ExrContents {
    Imf::Header header;
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<std::vector<float>> planes;

    explicit ExrContents(const std::string& path) {
        Imf::TiledInputFile file(path.c_str());
        header = file.header();
        const Imath::Box2i dw = header.dataWindow();
        width = dw.max.x - dw.min.x + 1;
        height = dw.max.y - dw.min.y + 1;
        Imf::FrameBuffer fb;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
            channels.push_back(it.name());
            planes.emplace_back(size_t(width) * height, -12345.0f);
        }
        for (size_t i = 0; i < channels.size(); ++i)
            fb.insert(channels[i], Imf::Slice(Imf::FLOAT, (char*)planes[i].data(), 4, 4 * width));
        file.setFrameBuffer(fb);
        file.readTiles(0, file.numXTiles(0) - 1, 0, file.numYTiles(0) - 1);
    }
    float at(const std::string& channel, int x, int fileY) const {
        for (size_t i = 0; i < channels.size(); ++i)
            if (channels[i] == channel)
                return planes[i][size_t(fileY) * width + x];
        ADD_FAILURE() << "no channel " << channel;
        return 0.0f;
    }
    std::string activeTiles() const {
        const auto* a = header.findTypedAttribute<Imf::StringAttribute>(ACTIVE_TILES_ATTRIBUTE);
        return a ? a->value() : std::string("<none>");
    }
};

// The frame of the main road: Color "diffuse", float "Z", 9-component "sh"
// and a view layer, every value distinct.
struct TestFrame {
    Frame frame;
    zrtest::VecLayer<Color>* diffuse;
    zrtest::VecLayer<float>* z;
    zrtest::VecLayerCF* sh;

    TestFrame(uint32_t w, uint32_t h) : frame(Resolution(w, h)) {
        diffuse = new zrtest::VecLayer<Color>("diffuse", w, h);
        z = new zrtest::VecLayer<float>("Z", w, h);
        sh = new zrtest::VecLayerCF("sh", w, h, 9);
        auto* view = new zrtest::VecLayer<float>("aview", w, h);
        view->setView(true);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                diffuse->at(x, y) = Color(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2),
                                          pattern(x, y, 3));
                z->at(x, y) = pattern(x, y, 7);
                for (int c = 0; c < 9; ++c)
                    sh->at(x, y, c) = pattern(x, y, 10 + c);
            }
        frame.addLayer(diffuse);
        frame.addLayer(z);
        frame.addLayer(sh);
        frame.addLayer(view);
    }
    // Sets Z over the frame rectangle of file tile (tx, ty) (32 x 32 tiles).
    void setTileZ(int tx, int ty, float value) {
        const int h = int(frame.getResolution().height), w = int(frame.getResolution().width);
        for (int y = std::max(0, h - 32 - ty * 32); y < h - ty * 32; ++y)
            for (int x = tx * 32; x < std::min(w, tx * 32 + 32); ++x)
                z->at(x, y) = value;
    }
};

// A layer of a kind code no writer knows.
class OddLayer : public Layer {
public:
    OddLayer() : Layer("odd", 7, Resolution(4, 4)) {}
    void flush() override {}
};

} // namespace

TEST(ExrWriterTest, FrameFileHeaderChannelsTilesAndActiveTiles) {
    zrtest::TempDir dir;
    TestFrame tf(100, 70);
    tf.setTileZ(0, 0, -1.0f);    // top-left: mean exactly -1 -> inactive
    tf.setTileZ(1, 0, -0.999f);  // mean -0.999 -> active
    tf.setTileZ(3, 2, -7.0f);    // bottom-right (4 x 6 pixels) -> inactive
    const std::string path = dir.file("frame.exr");
    ASSERT_TRUE(writeTiledEXRFrame(path, tf.frame, true));

    ExrContents exr(path);
    EXPECT_EQ(exr.header.compression(), Imf::ZIP_COMPRESSION);
    EXPECT_EQ(exr.header.lineOrder(), Imf::INCREASING_Y);
    const Imf::TileDescription& td = exr.header.tileDescription();
    EXPECT_EQ(td.xSize, 32u);
    EXPECT_EQ(td.ySize, 32u);
    EXPECT_EQ(td.mode, Imf::ONE_LEVEL);
    const std::vector<std::string> expected = {"Z", "diffuse.A", "diffuse.B", "diffuse.G",
                                               "diffuse.R", "sh0", "sh1", "sh2", "sh3", "sh4",
                                               "sh5", "sh6", "sh7", "sh8"};
    EXPECT_EQ(exr.channels, expected);
    for (auto it = exr.header.channels().begin(); it != exr.header.channels().end(); ++it)
        EXPECT_EQ(it.channel().type, Imf::FLOAT) << it.name();
    EXPECT_EQ(exr.activeTiles(), "011111111110");

    // Every value identical; file scanline y holds frame row height - 1 - y.
    for (int fy = 0; fy < 70; ++fy)
        for (int x = 0; x < 100; ++x) {
            const int y = 69 - fy;
            ASSERT_EQ(exr.at("diffuse.R", x, fy), tf.diffuse->at(x, y).r);
            ASSERT_EQ(exr.at("diffuse.A", x, fy), tf.diffuse->at(x, y).a);
            ASSERT_EQ(exr.at("Z", x, fy), tf.z->at(x, y));
            ASSERT_EQ(exr.at("sh8", x, fy), tf.sh->at(x, y, 8));
            ASSERT_EQ(exr.at("sh0", x, fy), tf.sh->at(x, y, 0));
        }
}

TEST(ExrWriterTest, TileSizesFollowImageSize) {
    struct Case { uint32_t w, h; unsigned frameX, frameY, singleX, singleY; size_t tiles; };
    const Case cases[] = {
        {10, 40, 16, 32, 16, 64, 2},
        {100, 30, 32, 32, 64, 32, 4},
        {20, 20, 32, 32, 32, 32, 1},
    };
    zrtest::TempDir dir;
    for (const Case& c : cases) {
        Frame frame{Resolution(c.w, c.h)};
        auto* color = new zrtest::VecLayer<Color>("c", c.w, c.h);
        frame.addLayer(color);
        ASSERT_TRUE(writeTiledEXRFrame(dir.file("f.exr"), frame, true));
        ASSERT_TRUE(writeEXR(dir.file("s.exr"), *color, true));
        ExrContents f(dir.file("f.exr")), s(dir.file("s.exr"));
        EXPECT_EQ(f.header.tileDescription().xSize, c.frameX) << c.w << "x" << c.h;
        EXPECT_EQ(f.header.tileDescription().ySize, c.frameY) << c.w << "x" << c.h;
        EXPECT_EQ(s.header.tileDescription().xSize, c.singleX) << c.w << "x" << c.h;
        EXPECT_EQ(s.header.tileDescription().ySize, c.singleY) << c.w << "x" << c.h;
        // No Z layer: every tile active; the single-layer file has no list.
        EXPECT_EQ(f.activeTiles(), std::string(c.tiles, '1'));
        EXPECT_EQ(s.activeTiles(), "<none>");
    }
}

TEST(ExrWriterTest, SingleLayerFileHoldsRGBAFlipped) {
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("beauty", 100, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            layer.at(x, y) = Color(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2), pattern(x, y, 3));
    ASSERT_TRUE(writeEXR(dir.file("a.exr"), layer, true));
    ASSERT_TRUE(writeEXR(dir.file("b.exr"), layer, false));
    ExrContents a(dir.file("a.exr")), b(dir.file("b.exr"));
    EXPECT_EQ(a.channels, (std::vector<std::string>{"A", "B", "G", "R"}));
    EXPECT_EQ(b.channels, (std::vector<std::string>{"B", "G", "R"}));
    EXPECT_EQ(a.header.compression(), Imf::ZIP_COMPRESSION);
    for (int fy = 0; fy < 30; ++fy)
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(a.at("R", x, fy), layer.at(x, 29 - fy).r);
            ASSERT_EQ(a.at("A", x, fy), layer.at(x, 29 - fy).a);
            ASSERT_EQ(b.at("B", x, fy), layer.at(x, 29 - fy).b);
        }
}

TEST(ExrWriterTest, ZAsViewOrColorLeavesEveryTileActive) {
    zrtest::TempDir dir;
    for (int variant = 0; variant < 2; ++variant) {
        Frame frame{Resolution(40, 40)};
        Layer* z;
        if (variant == 0) {
            auto* l = new zrtest::VecLayer<float>("Z", 40, 40);
            l->pixels.assign(l->pixels.size(), -5.0f);
            l->setView(true);
            z = l;
        } else {
            auto* l = new zrtest::VecLayer<Color>("Z", 40, 40);
            l->pixels.assign(l->pixels.size(), Color(-5, -5, -5, -5));
            z = l;
        }
        frame.addLayer(z);
        frame.addLayer(new zrtest::VecLayer<float>("other", 40, 40));
        ASSERT_TRUE(writeTiledEXRFrame(dir.file("z.exr"), frame, true));
        EXPECT_EQ(ExrContents(dir.file("z.exr")).activeTiles(), "1111") << variant;
    }
}

TEST(ExrWriterTest, BoolLayerIsWrittenAsOneOrZero) {
    zrtest::TempDir dir;
    Frame frame{Resolution(3, 2)};
    auto* mask = new zrtest::VecLayer<bool>("mask", 3, 2);
    // Any byte other than 1 counts as false.
    mask->pixels = {1, 2, 0, 0, 1, 0};
    frame.addLayer(mask);
    ASSERT_TRUE(writeTiledEXRFrame(dir.file("m.exr"), frame, true));
    ExrContents exr(dir.file("m.exr"));
    // Frame row 0 is file scanline 1.
    EXPECT_EQ(exr.at("mask", 0, 1), 1.0f);
    EXPECT_EQ(exr.at("mask", 1, 1), 0.0f);
    EXPECT_EQ(exr.at("mask", 1, 0), 1.0f);
    EXPECT_EQ(exr.at("mask", 2, 0), 0.0f);
}

TEST(ExrWriterTest, RefusedFramesCreateNoFile) {
    zrtest::TempDir dir;
    Frame empty{Resolution(4, 4)};
    Frame odd{Resolution(4, 4)};
    odd.addLayer(new OddLayer);
    for (Frame* frame : {&empty, &odd}) {
        zrtest::StdoutCapture out;
        EXPECT_FALSE(writeTiledEXRFrame(dir.file("x.exr"), *frame, true));
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(std::fopen(dir.file("x.exr").c_str(), "rb"), nullptr);
    }
}

TEST(ExrWriterTest, WriteFailuresAreReported) {
    zrtest::TempDir dir;
    TestFrame tf(40, 40);
    const std::string missing = dir.file("nodir/out.exr");
    {
        zrtest::StdoutCapture out;
        EXPECT_FALSE(writeTiledEXRFrame(missing, tf.frame, true));
        EXPECT_EQ(out.text(), "[ERROR]    Error writing exr file: Failed to open file: " + missing +
                                  "\n[ERROR]    Could not write " + missing + ": No such file or directory\n");
    }
    {
        zrtest::StdoutCapture out;
        EXPECT_FALSE(writeEXR(missing, *tf.diffuse, true));
        EXPECT_EQ(out.text(), "[ERROR]    Exr error: Failed to open file: " + missing + "\n[ERROR]    Could not write " +
                                  missing + ": No such file or directory\n");
    }
    {
        // The format has no channel of an empty name: refused, not thrown.
        Frame unnamed{Resolution(4, 4)};
        unnamed.addLayer(new zrtest::VecLayer<float>("", 4, 4));
        zrtest::StdoutCapture out;
        EXPECT_FALSE(writeTiledEXRFrame(dir.file("u.exr"), unnamed, true));
        EXPECT_EQ(out.text().find("[ERROR]    Error writing exr file: "), 0u) << out.text();
    }
    if (std::FILE* f = std::fopen("/dev/full", "wb")) {
        std::fclose(f);
        zrtest::StdoutCapture out;
        EXPECT_FALSE(writeTiledEXRFrame("/dev/full", tf.frame, true));
        EXPECT_FALSE(writeEXR("/dev/full", *tf.diffuse, true));
        EXPECT_EQ(zrtest::countOf(out.text(), "[ERROR]    "), 4) << out.text();
        EXPECT_EQ(zrtest::countOf(out.text(), "[ERROR]    Could not write /dev/full: No space left on device\n"), 2)
            << out.text();
    }
}

// The files open in the format's own command-line tool, when it is installed.
TEST(ExrWriterTest, ExrheaderReadsBothFiles) {
    zrtest::TempDir dir;
    TestFrame tf(100, 70);
    ASSERT_TRUE(writeTiledEXRFrame(dir.file("frame.exr"), tf.frame, true));
    zrtest::VecLayer<Color> layer("beauty", 100, 30);
    ASSERT_TRUE(writeEXR(dir.file("single.exr"), layer, true));
    if (std::system("exrheader >/dev/null 2>&1") == 127 * 256)
        GTEST_SKIP() << "exrheader not installed";
    const std::pair<const char*, const char*> files[] = {
        {"frame.exr", "tile size 32 by 32 pixels"}, {"single.exr", "tile size 64 by 32 pixels"}};
    for (const auto& [name, tiles] : files) {
        const std::string cmd = "exrheader " + dir.file(name) + " 2>&1";
        std::string text;
        if (std::FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                text.append(buf, n);
            EXPECT_EQ(pclose(p), 0) << text;
        }
        EXPECT_NE(text.find("zip"), std::string::npos) << text;
        EXPECT_NE(text.find("32-bit floating-point"), std::string::npos) << text;
        EXPECT_EQ(text.find("16-bit"), std::string::npos) << text;
        EXPECT_NE(text.find(tiles), std::string::npos) << text;
        EXPECT_NE(text.find("single level"), std::string::npos) << text;
    }
}

namespace {

// A frame of one layer of each kind a bake leaves, its values offset by
// `base` so that two frames tell apart: Color "color", float "Z" and a
// custom layer "sh" of `shComponents`.
struct KindsFrame {
    Frame frame;

    KindsFrame(uint32_t w, uint32_t h, float base, uint32_t shComponents,
               const std::vector<std::string>& colorNames = {"color"})
        : frame(Resolution(w, h)) {
        for (const std::string& name : colorNames) {
            auto* color = new zrtest::VecLayer<Color>(name, w, h);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    color->at(x, y) = Color(base + pattern(x, y, 0), base + pattern(x, y, 1),
                                            base + pattern(x, y, 2), base + pattern(x, y, 3));
            frame.addLayer(color);
        }
        auto* z = new zrtest::VecLayer<float>("Z", w, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                z->at(x, y) = base + pattern(x, y, 7);
        frame.addLayer(z);
        if (shComponents > 0) {
            auto* sh = new zrtest::VecLayerCF("sh", w, h, shComponents);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (uint32_t c = 0; c < shComponents; ++c)
                        sh->at(x, y, c) = base + pattern(x, y, 10 + int(c));
            frame.addLayer(sh);
        }
    }
};

// The value a KindsFrame of `base` writes to the channel at file pixel
// (x, fileY) of a frame `height` rows high.
float kindsValue(const std::string& channel, float base, int x, int fileY, int height) {
    const int y = height - 1 - fileY;
    if (channel == "Z")
        return base + pattern(x, y, 7);
    if (channel.compare(0, 2, "sh") == 0)
        return base + pattern(x, y, 10 + std::stoi(channel.substr(2)));
    const std::string rgba = "RGBA";
    return base + pattern(x, y, int(rgba.find(channel.back())));
}

} // namespace

TEST(ExrWriterTest, AddingKeepsTheEarlierLayersTheFrameDoesNotWrite) {
    // 100 x 70: tiles of 32 x 32, a row of tiles cut at the bottom and a
    // column at the right. The earlier file has "color", "Z", "sh" (9
    // components) and "kept"; the later frame "color", "Z", "sh" (3
    // components) and "added".
    constexpr int W = 100, H = 70;
    constexpr float EARLY = 1000.0f, LATE = 5000.0f;
    zrtest::TempDir dir;
    const std::string path = dir.file("target.exr");
    KindsFrame early(W, H, EARLY, 9, {"color", "kept"});
    CommittedOutput committed;
    ASSERT_TRUE(writeTiledEXRFrame(path, early.frame, true, &committed));
    ASSERT_TRUE(committed.valid);
    KindsFrame late(W, H, LATE, 3, {"color", "added"});
    // Z marks the top-left tile unrendered in the later frame only.
    for (int y = H - 32; y < H; ++y)
        for (int x = 0; x < 32; ++x)
            static_cast<zrtest::VecLayer<float>*>(late.frame.getLayer("Z"))->at(x, y) = -1.0f;
    {
        zrtest::StdoutCapture out;
        ASSERT_TRUE(writeTiledEXRFrameAdding(path, late.frame, true, committed));
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"target.exr"});

    ExrContents exr(path);
    const std::vector<std::string> expected = {"Z",       "added.A", "added.B", "added.G", "added.R",
                                               "color.A", "color.B", "color.G", "color.R", "kept.A",
                                               "kept.B",  "kept.G",  "kept.R",  "sh0",     "sh1",
                                               "sh2"};
    EXPECT_EQ(exr.channels, expected);
    EXPECT_EQ(exr.header.tileDescription().xSize, 32u);
    EXPECT_EQ(exr.activeTiles(), "011111111111");
    for (const std::string& channel : exr.channels) {
        const float base = channel.compare(0, 4, "kept") == 0 ? EARLY : LATE;
        for (int fy = 0; fy < H; ++fy)
            for (int x = 0; x < W; ++x) {
                const float value = channel == "Z" && fy < 32 && x < 32
                                        ? -1.0f
                                        : kindsValue(channel, base, x, fy, H);
                ASSERT_EQ(exr.at(channel, x, fy), value) << channel << " " << x << ", " << fy;
            }
    }
}

TEST(ExrWriterTest, AddingReplacesEveryChannelOfALayerOfTheSameName) {
    // The earlier file's layer "a" of one kind, the frame's "a" of another:
    // only the frame's channels of "a" stay; a layer whose name merely
    // starts with "a" stays.
    const struct {
        const char* name;
        std::function<Layer*()> earlier;
        std::function<Layer*()> later;
        std::vector<std::string> channels;
    } cases[] = {
        {"colour by float", [] { return new zrtest::VecLayer<Color>("a", 8, 8); },
         [] { return new zrtest::VecLayer<float>("a", 8, 8); }, {"a", "ab"}},
        {"custom by colour", [] { return new zrtest::VecLayerCF("a", 8, 8, 2); },
         [] { return new zrtest::VecLayer<Color>("a", 8, 8); },
         {"a.A", "a.B", "a.G", "a.R", "ab"}},
        {"float by custom", [] { return new zrtest::VecLayer<float>("a", 8, 8); },
         [] { return new zrtest::VecLayerCF("a", 8, 8, 2); }, {"a0", "a1", "ab"}},
        {"a view writes nothing and replaces nothing",
         [] { return new zrtest::VecLayer<float>("a", 8, 8); },
         [] {
             auto* view = new zrtest::VecLayer<Color>("a", 8, 8);
             view->setView(true);
             return view;
         },
         {"a", "ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Frame early{Resolution(8, 8)};
        early.addLayer(c.earlier());
        early.addLayer(new zrtest::VecLayer<float>("ab", 8, 8));
        CommittedOutput committed;
        ASSERT_TRUE(writeTiledEXRFrame(dir.file("frame.exr"), early, true, &committed));
        Frame late{Resolution(8, 8)};
        late.addLayer(c.later());
        ASSERT_TRUE(writeTiledEXRFrameAdding(dir.file("frame.exr"), late, true, committed));
        EXPECT_EQ(ExrContents(dir.file("frame.exr")).channels, c.channels);
    }
}

namespace {

// Puts `bytes` into the file at `path`, the same file (its device and inode
// kept).
void overwriteInPlace(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(ftruncate(fileno(f), off_t(bytes.size())), 0);
    std::fclose(f);
}

// An image of 40 x 40 with a layer named "private", at `path`.
void writePrivateImage(const std::string& path) {
    Frame frame{Resolution(40, 40)};
    frame.addLayer(new zrtest::VecLayer<float>("private", 40, 40));
    ASSERT_TRUE(writeTiledEXRFrame(path, frame, true));
}

// Exchanges target.exr with a link "link" to a private image of another's.
void exchangeWithLinkToPrivate(const zrtest::TempDir& dir)
{
    writePrivateImage(dir.file("private.exr"));
    ASSERT_EQ(symlink(dir.file("private.exr").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(renameat2(AT_FDCWD, dir.file("target.exr").c_str(), AT_FDCWD, dir.file("link").c_str(), RENAME_EXCHANGE),
        0);
}

// Set for the step hook below: the names it exchanges once, when the
// next output's temporary file has been made (its final name resolved).
std::string g_exchangeA, g_exchangeB;

void exchangeOnCreate(OutputFileStep step, int) {
    if (step == OutputFileStep::Created && !g_exchangeA.empty()) {
        EXPECT_EQ(renameat2(AT_FDCWD, g_exchangeA.c_str(), AT_FDCWD, g_exchangeB.c_str(), RENAME_EXCHANGE), 0);
        g_exchangeA.clear();
    }
}

} // namespace

// A pass adds to the file the earlier write committed, and only to that
// file: what another process put at its name since (a link to another
// image, another file, nothing), or a name that resolves elsewhere when
// the output is made, fails the write; nothing found there is read or
// written.
TEST(ExrWriterTest, AddingReadsOnlyTheFileTheEarlierWriteCommitted) {
    const struct {
        const char* name;
        // Changes what the committed file's name holds, after the commit.
        std::function<void(const zrtest::TempDir&)> change;
        // Exchanges target.exr with this name once the new output has been
        // resolved, before the earlier file is read; "" for none.
        const char* exchangeAtCreate;
        // The error lines, in order.
        std::vector<std::string> lines;
        // What target.exr holds after: its bytes are those of this file
        // before the write ("" for no file there).
        const char* targetAsBefore;
    } cases[] = {
        {"the file damaged in place",
         [](const zrtest::TempDir& dir) { overwriteInPlace(dir.file("target.exr"), "not an image"); }, "",
         {"Error writing exr file: "}, "target.exr"},
        {"the file written in place with an image of another size",
         [](const zrtest::TempDir& dir) {
             KindsFrame other(40, 41, 0.0f, 0);
             ASSERT_TRUE(writeTiledEXRFrame(dir.file("other.exr"), other.frame, true));
             overwriteInPlace(dir.file("target.exr"), zrtest::readFile(dir.file("other.exr")));
         },
         "", {"Error writing exr file: Cannot add the layers of "}, "target.exr"},
        {"the file removed",
         [](const zrtest::TempDir& dir) { ASSERT_EQ(unlink(dir.file("target.exr").c_str()), 0); }, "",
         {"Error writing exr file: Failed to open file: ", "Could not write "}, ""},
        {"a link to another image exchanged with its name",
         exchangeWithLinkToPrivate,
         "", {"Error writing exr file: Failed to open file: ", "Could not write "}, "private.exr"},
        {"another image renamed over its name",
         [](const zrtest::TempDir& dir) {
             writePrivateImage(dir.file("private.exr"));
             ASSERT_EQ(rename(dir.file("private.exr").c_str(), dir.file("target.exr").c_str()), 0);
             writePrivateImage(dir.file("private.exr"));
         },
         "", {"Error writing exr file: Failed to open file: ", "Could not write "}, "target.exr"},
        {"a link at its name when the output is made, the file back when it is read",
         exchangeWithLinkToPrivate,
         "link", {"Error writing exr file: Failed to open file: ", "Could not write "}, "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string target = dir.file("target.exr");
        KindsFrame early(40, 40, 0.0f, 0, {"early"});
        CommittedOutput committed;
        ASSERT_TRUE(writeTiledEXRFrame(target, early.frame, true, &committed));
        c.change(dir);
        std::map<std::string, std::string> before;
        for (const std::string& name : zrtest::listNames(dir.path()))
            if (!std::filesystem::is_symlink(dir.file(name)))
                before[name] = zrtest::readFile(dir.file(name));
        if (c.exchangeAtCreate[0] != '\0') {
            g_exchangeA = target;
            g_exchangeB = dir.file(c.exchangeAtCreate);
            setOutputFileStepHook(&exchangeOnCreate);
        }
        KindsFrame frame(40, 40, 0.0f, 0);
        zrtest::StdoutCapture out;
        const bool written = writeTiledEXRFrameAdding(target, frame.frame, true, committed);
        setOutputFileStepHook(nullptr);
        g_exchangeA.clear();
        EXPECT_FALSE(written);
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = out.text().find("[ERROR]    " + line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << out.text();
        }
        EXPECT_EQ(zrtest::countOf(out.text(), "\n"), int(c.lines.size())) << out.text();
        if (c.lines.size() == 2) {
            EXPECT_NE(out.text().find("Could not write " + target + ": it was replaced while it was written\n"),
                      std::string::npos)
                << out.text();
        }
        // Nothing written: every file holds what it held, no temporary left.
        for (const auto& entry : before) {
            if (entry.first != "target.exr" && !std::filesystem::is_symlink(dir.file(entry.first))) {
                EXPECT_EQ(zrtest::readFile(dir.file(entry.first)), entry.second) << entry.first;
            }
        }
        if (c.targetAsBefore[0] == '\0')
            EXPECT_FALSE(std::filesystem::exists(target));
        else
            EXPECT_EQ(zrtest::readFile(target), before.at(c.targetAsBefore));
        for (const std::string& name : zrtest::listNames(dir.path()))
            EXPECT_NE(name.rfind(".ZRR", 0), 0u) << name;
    }
}

// The layers a frame marks normalised go into the header, as far as the file
// holds them, and a frame read from the file is marked again; adding to an
// earlier file keeps its marks of the layers it keeps.
TEST(ExrWriterTest, TheNormalisedLayersAreNamedInTheHeaderAndReadBack) {
    const struct {
        const char* name;
        std::set<std::string> earlierMarks; // no earlier file when empty
        std::set<std::string> marks;
        std::vector<std::string> attribute; // empty: no attribute
    } cases[] = {
        {"a marked layer", {}, {"a"}, {"a"}},
        {"two marked layers", {}, {"a", "c"}, {"a", "c"}},
        {"a mark of a layer not written is not", {}, {"a", "gone", "view"}, {"a"}},
        {"nothing marked", {}, {}, {}},
        {"added to a file with marks", {"a"}, {"b"}, {"a", "b"}},
        {"a layer written again unmarked loses the mark", {"b"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string path = dir.file("frame.exr");
        // Six values, a colour and a float: the earlier file's "a" and "c",
        // the frame's "b" ("a", "b" and "c" without an earlier file).
        auto layers = [](Frame& frame, const std::vector<std::string>& names) {
            for (const std::string& name : names) {
                if (name == "a")
                    frame.addLayer(new zrtest::VecLayerCF("a", 8, 8, 6));
                else if (name == "b")
                    frame.addLayer(new zrtest::VecLayer<Color>("b", 8, 8));
                else
                    frame.addLayer(new zrtest::VecLayer<float>(name, 8, 8));
            }
        };
        Frame frame{Resolution(8, 8)};
        auto* view = new zrtest::VecLayer<float>("view", 8, 8);
        view->setView(true);
        frame.addLayer(view);
        setNormalizedLayers(frame, c.marks);
        if (c.earlierMarks.empty()) {
            layers(frame, {"a", "b", "c"});
            ASSERT_TRUE(writeTiledEXRFrame(path, frame, true));
        } else {
            Frame early{Resolution(8, 8)};
            layers(early, {"a", "b", "c"});
            setNormalizedLayers(early, c.earlierMarks);
            CommittedOutput committed;
            ASSERT_TRUE(writeTiledEXRFrame(path, early, true, &committed));
            layers(frame, {"b"});
            ASSERT_TRUE(writeTiledEXRFrameAdding(path, frame, true, committed));
        }
        const ExrContents exr(path);
        const auto* attribute = exr.header.findTypedAttribute<Imf::StringVectorAttribute>(NORMALIZED_LAYERS_ATTRIBUTE);
        EXPECT_EQ(attribute ? attribute->value() : std::vector<std::string>(), c.attribute);
        EXPECT_EQ(attribute != nullptr, !c.attribute.empty());

        bool ok = false;
        ImageInfo info;
        SimpleExrReader reader(path, ok, info, "", "", "", "");
        ASSERT_TRUE(ok);
        const std::unique_ptr<Frame> read(reader.readIntoFrame({}));
        ASSERT_TRUE(read);
        EXPECT_EQ(normalizedLayers(*read), std::set<std::string>(c.attribute.begin(), c.attribute.end()));
    }
}

// A cropped copy of a frame, as the bake writes a region, keeps the marks.
TEST(ExrWriterTest, ACroppedFrameKeepsItsMarks) {
    Frame frame{Resolution(8, 8)};
    frame.addLayer(new zrtest::VecLayerCF("a", 8, 8, 6));
    markNormalizedLayer(frame, "a");
    Frame cropped{Resolution(0, 0)};
    FrameUtils::crop(frame, cropped, Region(2, 2, 6, 6, true));
    EXPECT_EQ(normalizedLayers(cropped), std::set<std::string>{"a"});
    FrameUtils::crop(frame, cropped, Region(2, 2, 6, 6, true), "a");
    EXPECT_EQ(normalizedLayers(cropped), std::set<std::string>{"a"});
}
