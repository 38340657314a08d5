/*
 * Writes OpenEXR files with known contents and checks how they are read back as colour pixels and
 * as frames of float layers. The writers and the expectations share pattern(x, y, c), so a value
 * read at the wrong place or from the wrong channel shows up. open() creates a reader through
 * SimpleExrFactory, readAll() takes the pixel path, and readIntoFrame() with floatAt() the frame
 * path. EXR scanlines run downwards while row 0 of a result is the bottom, so scanline y of a
 * window ending at maxY is found in row maxY - y.
 */
#include "imageio/exrreader.h"

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include "imageio/exrwriter.h"
#include "imageio/tiledexrreader.h"
#include "readertestutil.h"
#include "testlayers.h"
#include "testsupport.h"

using namespace zr;
using zrtest::pattern;

namespace {

// A scanline file of the named float channels over the data window, channel
// c of file pixel (x, y) (absolute) holding pattern(x, y, c).
void writeScanlineFile(const std::string& path, const Imath::Box2i& dw,
                       const std::vector<std::string>& channels) {
    Imf::Header header(dw, dw);
    for (const auto& c : channels)
        header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    // A data window includes its maximum, hence the + 1: from (5, -7) to (8, 17) it is 4 x 25
    // pixels.
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    std::vector<std::vector<float>> planes(channels.size(), std::vector<float>(size_t(w) * h));
    Imf::FrameBuffer fb;
    for (size_t c = 0; c < channels.size(); ++c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes[c][size_t(y) * w + x] = pattern(x + dw.min.x, y + dw.min.y, int(c));
        // OpenEXR finds a pixel at base + y * yStride + x * xStride with absolute coordinates, so
        // base has to be moved back by the window's origin. For a minimum of (5, -7) and width 4
        // the offset is -7 * 4 + 5 = -23 floats, and base lies 92 bytes behind the start of the
        // plane. The cast keeps the arithmetic signed.
        char* base = (char*)planes[c].data() - (int64_t(dw.min.y) * w + dw.min.x) * 4;
        fb.insert(channels[c], Imf::Slice(Imf::FLOAT, base, 4, 4 * size_t(w)));
    }
    Imf::OutputFile file(path.c_str(), header);
    // The frame buffer stores pointers into planes and copies no pixels, so planes has to live
    // until writePixels() has returned.
    file.setFrameBuffer(fb);
    file.writePixels(h);
}

// A tiled 100 x 70 file with 32 x 32 tiles, channels "Z" and "v", and an
// active-tiles text given verbatim (nullptr: none).
void writeTiledFile(const std::string& path, const char* activeTiles) {
    Imf::Header header(100, 70);
    // 100 x 70 pixels need 4 x 3 = 12 tiles. The last column is just 4 pixels wide and the last
    // row 6 high, so the edge tiles are partial.
    header.setTileDescription(Imf::TileDescription(32, 32, Imf::ONE_LEVEL));
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    header.channels().insert("v", Imf::Channel(Imf::FLOAT));
    if (activeTiles)
        header.insert(ACTIVE_TILES_ATTRIBUTE, Imf::StringAttribute(activeTiles));
    std::vector<float> z(100 * 70), v(100 * 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x) {
            z[y * 100 + x] = pattern(x, y, 0);
            v[y * 100 + x] = pattern(x, y, 1);
        }
    Imf::FrameBuffer fb;
    fb.insert("Z", Imf::Slice(Imf::FLOAT, (char*)z.data(), 4, 400));
    fb.insert("v", Imf::Slice(Imf::FLOAT, (char*)v.data(), 4, 400));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    // Tile ranges are inclusive, hence the - 1 on both counts.
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
}

// Returns null when the factory refuses the file. The image info is dropped, as no caller needs
// it.
std::unique_ptr<ImageReader> open(const std::string& path, const std::string& c0 = "DEFAULT",
                                  const std::string& c1 = "", const std::string& c2 = "",
                                  const std::string& c3 = "") {
    ImageInfo info;
    return std::unique_ptr<ImageReader>(SimpleExrFactory().createReader(path, c0, c1, c2, c3, info));
}

std::vector<Color> readAll(ImageReader& reader) {
    // A pixel the reader leaves out keeps -9 and fails the comparison with the expected colour.
    std::vector<Color> out(size_t(reader.getWidth()) * reader.getHeight(), Color(-9, -9, -9, -9));
    ColorSerializerT<float, 4> sink;
    reader.readPixels(Vec2<int>(0, 0), Vec2<int>(reader.getWidth() - 1, reader.getHeight() - 1),
                      out.data(), sink);
    return out;
}

std::vector<std::string> layerNames(const Frame& frame) {
    std::vector<std::string> names;
    for (const auto& e : frame.getLayers())
        names.push_back(e.first);
    return names;
}

float floatAt(Frame& frame, const std::string& layer, int x, int y) {
    // Reads a region of one pixel, whose end coordinates are exclusive. The start value differs
    // from the 0 and -1 that stand for empty tiles, so a read that delivers nothing is not
    // mistaken for one.
    float v = -12345.0f;
    frame.getFloatLayer(layer)->readRegion(Region(x, y, x + 1, y + 1, true), &v, 1);
    return v;
}

} // namespace

TEST(ExrReaderTest, FrameFileRoundTripsThroughActiveTiles) {
    zrtest::TempDir dir;
    Frame frame{Resolution(100, 70)};
    // The raw pointers are still used after addLayer() for the comparison below, so frame has to
    // stay alive until then.
    auto* diffuse = new zrtest::VecLayer<Color>("diffuse", 100, 70);
    auto* z = new zrtest::VecLayer<float>("Z", 100, 70);
    auto* sh = new zrtest::VecLayerCF("sh", 100, 70, 3);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x) {
            diffuse->at(x, y) = Color(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2), pattern(x, y, 3));
            // Tile row 1 (frame rows 6..37) is empty.
            z->at(x, y) = (y >= 6 && y < 38) ? -2.0f : pattern(x, y, 4);
            for (int c = 0; c < 3; ++c)
                sh->at(x, y, c) = pattern(x, y, 5 + c);
        }
    frame.addLayer(diffuse);
    frame.addLayer(z);
    frame.addLayer(sh);
    const std::string path = dir.file("f.exr");
    // The frame is flipped on writing: frame row y becomes scanline 69 - y. Tile row 1 holds
    // scanlines 32 to 63, which are frame rows 37 down to 6, the band given a Z of -2 above.
    ASSERT_TRUE(writeTiledEXRFrame(path, frame, true));

    auto reader = open(path);
    ASSERT_TRUE(reader);
    zrtest::StdoutCapture out;
    // An empty set of names asks for all layers. The colour layer comes back as four float layers
    // and the three-channel one as sh0 to sh2.
    std::unique_ptr<Frame> back(reader->readIntoFrame({}));
    EXPECT_EQ(out.text(), "");
    ASSERT_TRUE(back);
    EXPECT_EQ(layerNames(*back), (std::vector<std::string>{"Z", "diffuse.A", "diffuse.B", "diffuse.G",
                                                           "diffuse.R", "sh0", "sh1", "sh2"}));
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x) {
            // Empty tiles come back with fixed values and not with what the layers held: Z is -1
            // although -2 was put in, and the other layers are 0 although they had pattern values
            // there.
            const bool empty = y >= 6 && y < 38;
            ASSERT_EQ(floatAt(*back, "Z", x, y), empty ? -1.0f : z->at(x, y)) << x << "," << y;
            ASSERT_EQ(floatAt(*back, "diffuse.G", x, y), empty ? 0.0f : diffuse->at(x, y).g);
            ASSERT_EQ(floatAt(*back, "sh2", x, y), empty ? 0.0f : sh->at(x, y, 2));
        }

    // A name the file lacks is passed over without failing the read. If no name matches, the
    // result is a frame without layers, not null.
    std::unique_ptr<Frame> onlyZ(reader->readIntoFrame({"Z", "nothere"}));
    ASSERT_TRUE(onlyZ);
    EXPECT_EQ(layerNames(*onlyZ), std::vector<std::string>{"Z"});
    std::unique_ptr<Frame> none(reader->readIntoFrame({"nothere"}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->getLayers().empty());
}

TEST(ExrReaderTest, ActiveTilesTextDecidesWhichTilesAreDecoded) {
    struct Case { const char* text; const char* log; bool row1Read; };
    // The text has one character per tile, row by row, so "111100001111" switches off the middle
    // one of three rows. Eleven characters do not fit twelve tiles; such a text is reported and
    // then ignored, just like a missing one, and all tiles are read.
    const Case cases[] = {
        {"111100001111", "", false},
        {"1111xxxx1111", "", false}, // anything but '1' is inactive
        {"11110000111", "[ERROR]    Error reading OpenEXR meta-data required for optimized reading : ", true},
        {nullptr, "[ERROR]    No OpenEXR meta-data in file ", true},
    };
    zrtest::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("t.exr");
        writeTiledFile(path, c.text);
        auto reader = open(path);
        ASSERT_TRUE(reader);
        zrtest::StdoutCapture out;
        std::unique_ptr<Frame> frame(reader->readIntoFrame({}));
        ASSERT_TRUE(frame);
        if (*c.log)
            EXPECT_EQ(out.text().find(std::string(c.log) + path), 0u) << out.text();
        else
            EXPECT_EQ(out.text(), "");
        // File scanline 40 (tile row 1) is frame row 29; scanline 69 is row 0.
        EXPECT_EQ(floatAt(*frame, "Z", 99, 29), c.row1Read ? pattern(99, 40, 0) : -1.0f);
        EXPECT_EQ(floatAt(*frame, "v", 5, 29), c.row1Read ? pattern(5, 40, 1) : 0.0f);
        // Column 96 is the first of the narrow last tile column and frame row 0 is scanline 69, so
        // this pixel lies in the corner tile that is partial both ways.
        EXPECT_EQ(floatAt(*frame, "v", 96, 0), pattern(96, 69, 1));
        EXPECT_EQ(floatAt(*frame, "Z", 0, 69), pattern(0, 0, 0));
    }
}

TEST(ExrReaderTest, SingleLayerFileReadIntoFrameReadsEveryTile) {
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("c", 40, 20);
    // The far corner is the one pixel set, so it is missed if the last columns or rows are not
    // read.
    layer.at(39, 19) = Color(1, 2, 3, 4);
    ASSERT_TRUE(writeEXR(dir.file("s.exr"), layer, true));
    auto reader = open(dir.file("s.exr"));
    ASSERT_TRUE(reader);
    zrtest::StdoutCapture out;
    std::unique_ptr<Frame> frame(reader->readIntoFrame({}));
    EXPECT_EQ(out.text(), "[ERROR]    No OpenEXR meta-data in file " + dir.file("s.exr") +
                              ", required for optimized reading\n");
    ASSERT_TRUE(frame);
    EXPECT_EQ(layerNames(*frame), (std::vector<std::string>{"A", "B", "G", "R"}));
    EXPECT_EQ(floatAt(*frame, "B", 39, 19), 3.0f);
    // The same reader is used again after readIntoFrame(), so reading a frame must leave it able
    // to deliver pixels.
    std::vector<Color> pixels = readAll(*reader);
    EXPECT_EQ(pixels.back(), Color(1, 2, 3, 4));
}

TEST(ExrReaderTest, ChannelSelection) {
    zrtest::TempDir dir;
    const std::string path = dir.file("c.exr");
    writeScanlineFile(path, Imath::Box2i({0, 0}, {2, 1}),
                      {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A", "Y"});
    // Channel index of each name, in the order the file lists them.
    struct Case { std::vector<std::string> args; int r, g, b, a; };
    // The first argument is either DEFAULT or empty for plain R, G, B, A, or a layer name to which
    // .R, .G, .B and .A are added. When all four are given, each names one channel, and a channel
    // may be used more than once.
    const Case cases[] = {
        {{"DEFAULT", "", "", ""}, 0, 1, 2, 3},
        {{"", "", "", ""}, 0, 1, 2, 3},
        {{"diffuse", "", "", ""}, 4, 5, 6, 7},
        {{"Y", "Y", "Y", "A"}, 8, 8, 8, 3},
    };
    for (const Case& c : cases) {
        auto reader = open(path, c.args[0], c.args[1], c.args[2], c.args[3]);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->getWidth(), 3);
        EXPECT_EQ(reader->getHeight(), 2);
        EXPECT_TRUE(reader->isHDR());
        std::vector<Color> px = readAll(*reader);
        // Destination row 0 is file scanline 1.
        EXPECT_EQ(px[0], Color(pattern(0, 1, c.r), pattern(0, 1, c.g), pattern(0, 1, c.b), pattern(0, 1, c.a)));
        // Pixel 5 is x = 2 in row 1, which is file scanline 0.
        EXPECT_EQ(px[5], Color(pattern(2, 0, c.r), pattern(2, 0, c.g), pattern(2, 0, c.b), pattern(2, 0, c.a)));
    }
}

TEST(ExrReaderTest, MissingChannelsReadAsZeroAndAlphaAsLuminance) {
    zrtest::TempDir dir;
    const std::string path = dir.file("r.exr");
    writeScanlineFile(path, Imath::Box2i({0, 0}, {0, 0}), {"R"});
    auto reader = open(path);
    ASSERT_TRUE(reader);
    zrtest::StdoutCapture out;
    std::vector<Color> px = readAll(*reader);
    // The read logs one line, naming G, although B is absent as well.
    EXPECT_EQ(out.text(), "[ERROR]    Missing channel G in OpenEXR file: " + path + "\n");
    const float r = pattern(0, 0, 0);
    // The absent green and blue count as 0, and the absent alpha is the luminance of the resulting
    // colour, so it is neither 0 nor 1 by rule.
    EXPECT_EQ(px[0], Color(r, 0, 0, luminance(r, 0, 0)));
}

TEST(ExrReaderTest, ScanlineFileInStripsAndOffsetDataWindow) {
    zrtest::TempDir dir;
    struct Case { Imath::Box2i dw; };
    // Both windows are 4 x 25, so the checks are the same and just the origin differs. Its
    // negative minimum catches code that takes file coordinates for array indices.
    const Case cases[] = {{Imath::Box2i({0, 0}, {3, 24})}, {Imath::Box2i({5, -7}, {8, 17})}};
    for (const Case& c : cases) {
        const std::string path = dir.file("s.exr");
        writeScanlineFile(path, c.dw, {"R", "G", "B", "A"});
        auto reader = open(path);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->getWidth(), 4);
        ASSERT_EQ(reader->getHeight(), 25);
        std::vector<Color> px = readAll(*reader);
        std::unique_ptr<Frame> frame(reader->readIntoFrame({}));
        ASSERT_TRUE(frame);
        for (int row = 0; row < 25; ++row)
            for (int x = 0; x < 4; ++x) {
                // For the second window, row 0 is scanline 17 and row 24 is scanline -7.
                const int fx = x + c.dw.min.x, fy = c.dw.max.y - row; // the file's coordinates
                ASSERT_EQ(px[size_t(row) * 4 + x].g, pattern(fx, fy, 1)) << row << "," << x;
                ASSERT_EQ(floatAt(*frame, "A", x, row), pattern(fx, fy, 3));
            }
    }
}

TEST(ExrReaderTest, RectangleIsPackedDensely) {
    zrtest::TempDir dir;
    const std::string path = dir.file("r.exr");
    writeScanlineFile(path, Imath::Box2i({0, 0}, {5, 40}), {"R", "G", "B", "A"});
    auto reader = open(path);
    ASSERT_TRUE(reader);
    // 4 x 33 pixels out of 6 x 41, touching no edge of the picture. The second call reads the
    // single pixel in the far corner, where both limits are reached.
    zrtest::expectRectangleRead(*reader, Vec2<int>(1, 3), Vec2<int>(4, 35));
    zrtest::expectRectangleRead(*reader, Vec2<int>(5, 40), Vec2<int>(5, 40));
    zrtest::expectOutsideRectangleRefused(*reader);
}

TEST(ExrReaderTest, AttributeLargerThanTheFileIsRefused) {
    zrtest::TempDir dir;
    writeScanlineFile(dir.file("s.exr"), Imath::Box2i({0, 0}, {3, 3}), {"R", "G", "B"});
    std::string file = zrtest::readFile(dir.file("s.exr"));
    // The size of the channel list attribute claims about 2 GB.
    const size_t at = file.find(std::string("channels\0chlist\0", 16));
    ASSERT_NE(at, std::string::npos);
    // The size is stored low byte first, so these bytes are 0x7F000000 = 2130706432, the number in
    // the expected message.
    file.replace(at + 16, 4, std::string("\0\0\0\x7F", 4));
    // Attributes whose declared size disagrees with what the library reads,
    // followed by one of an unknown type claiming about 2 GB: walked by the
    // declared sizes, the header would end before the large one.
    const auto crafted = [](const std::string& type, uint32_t declared, const std::string& content) {
        // The first four bytes are the OpenEXR magic number, the next four version 2 without
        // flags. Attributes then follow as name, null, type, null, size and content.
        std::string s("\x76\x2f\x31\x01\x02\0\0\0", 8);
        s += "first" + std::string(1, '\0') + type + std::string(1, '\0');
        zrtest::put32(s, declared);
        s += content;
        s += std::string("big\0blob\0", 9);
        zrtest::put32(s, 0x7F000000);
        return s;
    };
    // One channel entry: the name and its null take 2 bytes, the pixel type 4, linear flag and
    // reserved bytes 4, and the two samplings 4 each. With the null that ends the list this makes
    // the 19 bytes in the messages. The samplings start at offsets 10 and 14, which is why those
    // bytes are set to 1.
    std::string channelR("R\0", 2);
    zrtest::put32(channelR, 2);
    channelR += std::string(12, '\0') + std::string(1, '\0');
    channelR[10] = channelR[14] = 1; // samplings
    const std::string box(16, '\0');
    SimpleExrFactory factory;
    // With a declared size of 1, a walk through the header would skip one byte and land on a zero,
    // which is how the end of a header is marked, so the large attribute behind it would go
    // unseen. Comparing the declared size with the real one exposes this.
    zrtest::runCorruptCases(factory, {
        {"2 GB channel list", file, "Attribute \"channels\" of 2130706432 bytes does not fit in file", ""},
        {"channel list shorter than its content", crafted("chlist", 1, channelR),
         "Attribute \"first\" of type chlist holds 19 bytes but declares 1 in file", ""},
        {"channel list longer than its content", crafted("chlist", 21, channelR + "xx"),
         "Attribute \"first\" of type chlist holds 19 bytes but declares 21 in file", ""},
        {"box shorter than its content", crafted("box2i", 1, box),
         "Attribute \"first\" of type box2i holds 16 bytes but declares 1 in file", ""},
    }, "exr");
    const std::string path = dir.write("t.exr", file);
    zrtest::StdoutCapture out;
    // Starts as true, so the constructor has to clear it to report the failure. The class is built
    // directly here because it must refuse the file by itself, without the factory.
    bool ok = true;
    uint32_t bits = 8;
    bool grey = false, alpha = false;
    TiledExrReader tiled(path, ok, bits, grey, alpha, 1, 0);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.text().find("does not fit in file"), std::string::npos) << out.text();
}

TEST(ExrReaderTest, TiledFileWithOffsetDataWindow) {
    zrtest::TempDir dir;
    const std::string path = dir.file("o.exr");
    // With 16 x 16 tiles this window needs 3 x 3 of them, and the last ones are partial both ways.
    const Imath::Box2i dw({3, -5}, {40, 30}); // 38 x 36
    {
        Imf::Header header(dw, dw);
        header.setTileDescription(Imf::TileDescription(16, 16, Imf::ONE_LEVEL));
        header.channels().insert("v", Imf::Channel(Imf::FLOAT));
        std::vector<float> v(38 * 36);
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 38; ++x)
                v[size_t(y) * 38 + x] = pattern(x + 3, y - 5, 0);
        Imf::FrameBuffer fb;
        // Same shift as in writeScanlineFile(), here in floats: -5 * 38 + 3 = -187, so the pointer
        // lies 187 floats behind the start of v.
        fb.insert("v", Imf::Slice(Imf::FLOAT, (char*)(v.data() - (-5 * 38 + 3)), 4, 38 * 4));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(fb);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    }
    // All four channels are taken from "v", the only one in the file. The inner block above has
    // ended, so the output file is closed and complete by the time it is opened here.
    auto reader = open(path, "v", "v", "v", "v");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->getWidth(), 38);
    ASSERT_EQ(reader->getHeight(), 36);
    // Without the active-tiles attribute the frame read logs an error. It is caught here and not
    // compared, as this test is about positions.
    zrtest::StdoutCapture out;
    std::unique_ptr<Frame> frame(reader->readIntoFrame({}));
    ASSERT_TRUE(frame);
    std::vector<Color> px = readAll(*reader);
    for (int row = 0; row < 36; ++row)
        for (int x = 0; x < 38; ++x) {
            const float expected = pattern(x + 3, 30 - row, 0); // row 0 is the window's bottom
            ASSERT_EQ(floatAt(*frame, "v", x, row), expected) << x << "," << row;
            ASSERT_EQ(px[size_t(row) * 38 + x].r, expected) << x << "," << row;
        }
}

TEST(ExrReaderTest, FillLayerRegionRefusesRegionsOutsideTheLayer) {
    zrtest::VecLayer<float> layer("Z", 100, 80);
    // The end of a region is exclusive: (89, 69) is the last pixel filled, and column 90 keeps its
    // 0.
    EXPECT_TRUE(fillLayerRegion(layer, Region(10, 5, 90, 70, true), -1.0f));
    EXPECT_EQ(layer.at(10, 5), -1.0f);
    EXPECT_EQ(layer.at(89, 69), -1.0f);
    EXPECT_EQ(layer.at(9, 5), 0.0f);
    EXPECT_EQ(layer.at(90, 69), 0.0f);
    zrtest::StdoutCapture out;
    EXPECT_FALSE(fillLayerRegion(layer, Region(-1, 0, 10, 10, true), 3.0f));
    EXPECT_FALSE(fillLayerRegion(layer, Region(0, 0, 101, 10, true), 3.0f));
    EXPECT_EQ(out.text(), "[ERROR]    Region outside layer!\n[ERROR]    Region outside layer!\n");
    // (0, 0) lies inside the second refused region, so its 0 shows that a refused fill writes
    // nothing, not even the part that would fit.
    EXPECT_EQ(layer.at(0, 0), 0.0f);
}

TEST(ExrReaderTest, MissingFileFailsTheFactory) {
    zrtest::TempDir dir;
    const std::string path = dir.file("none.exr");
    zrtest::StdoutCapture out;
    EXPECT_FALSE(open(path));
    // The whole output is compared, so a missing file yields exactly one line, with the library's
    // own message in brackets.
    EXPECT_EQ(out.text(), "[ERROR]    Error opening texture " + path + " (Failed to open file: " + path + ")\n");
}
