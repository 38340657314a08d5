/*
 * Checks how output files are named, how a bake target's resolution is looked up and scaled, and
 * how the layers of a frame end up as image files. The naming and resolution tests are tables of
 * inputs and expected results that touch no disk. The last two tests build a small frame in
 * memory, pass it to writeTargetLayerImages with a temporary folder as prefix, and then look at
 * the files or the log it leaves. A name is made of the folder prefix, the base without the
 * format's extension, the target, the pass and the extension.
 */
#include "app/commandline.h"
#include "app/outputformat.h"
#include "app/outputnames.h"

#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "schema/configroot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// The override flag and the size are set independently, so an entry can carry a size that is not
// in force. Adding a name twice gives two entries, which the lookup test relies on.
void addTextureTarget(Config& c, const std::string& name, bool override, int w, int h)
{
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = name;
    target.hasResolutionOverride.value = override;
    target.resolutionOverride.value = Vec2<int>(w, h);
    c.textureBakeSettings.targets.add(&target);
}

TEST(OutputNames, StripExtensionIgnoresCase)
{
    // Only an extension at the very end counts, so "shot.exr.tga" keeps its ".exr". "tga" lacks
    // the dot and stays whole, while ".TGA" is nothing but extension and leaves an empty name.
    const struct {
        const char* name;
        const char* extension;
        const char* stripped;
    } cases[] = {
        {"render.TGA", ".tga", "render"},
        {"tga", ".tga", "tga"},
        {".TGA", ".tga", ""},
        {"a", ".tga", "a"},
        {"shot.EXR", ".exr", "shot"},
        {"shot.exr.tga", ".exr", "shot.exr.tga"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripExtension(c.name, c.extension), c.stripped) << c.name;
    }
}

TEST(OutputNames, LayerImageNames)
{
    // Both spellings of the JPEG extension are stripped and ".jpg" is written. A base of just
    // ".exr" becomes empty, and its underscore goes with it: "lightmap_...", not "_lightmap_...".
    // A folder inside the base is kept.
    const struct {
        uint32_t format;
        const char* base;
        const char* expected;
    } cases[] = {
        {OUTPUT_JPEG, "shot.jpeg", "out/shot_lightmap_tpIllumination.jpg"},
        {OUTPUT_JPEG, "shot.JPG", "out/shot_lightmap_tpIllumination.jpg"},
        {OUTPUT_EXR, "room", "out/room_lightmap_tpIllumination.exr"},
        {OUTPUT_EXR, ".exr", "out/lightmap_tpIllumination.exr"},
        {OUTPUT_TGA_NO_ALPHA, "a/b.tga", "out/a/b_lightmap_tpIllumination.tga"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layerImageName(c.format, c.base, "lightmap", "tpIllumination", "out/"), c.expected) << c.base;
    }
}

TEST(OutputNames, AFormatsOwnWordIsANameLikeAnyOther)
{
    // Each name against each format: only the format's extension with its
    // dot is left out, never the whole name.
    const struct {
        uint32_t format;
        // Formats with fewer than three words fill up with nullptr, which the loop skips.
        const char* words[3];
    } formats[] = {
        {OUTPUT_EXR, {"exr", "EXR", nullptr}},
        {OUTPUT_JPEG, {"jpg", "jpeg", "JPG"}},
        {OUTPUT_TGA, {"tga", "Tga", nullptr}},
        {OUTPUT_TGA_NO_ALPHA, {"tga", "TGA", nullptr}},
    };
    const char* otherWords[] = {"exr", "jpg", "jpeg", "tga", "mytga"};
    for (const auto& f : formats) {
        // An empty base gives "t_p.exr" for OpenEXR, and dropping the three characters of "t_p"
        // leaves ".exr". This depends on an empty base adding no underscore.
        const std::string extension = layerImageName(f.format, "", "t", "p", "").substr(3);
        for (const char* word : f.words) {
            if (word) {
                // The bare word stays and the extension is added: "exr" gives "o/exr_t_p.exr".
                // With a dot before it, the same word is an extension and goes: "r.exr" gives
                // "o/r_t_p.exr".
                EXPECT_EQ(layerImageName(f.format, word, "t", "p", "o/"), std::string("o/") + word + "_t_p" + extension)
                    << word;
                EXPECT_EQ(layerImageName(f.format, std::string("r.") + word, "t", "p", "o/"), "o/r_t_p" + extension)
                    << word;
            }
        }
        // Words of the other formats stay too, as does "mytga", which ends in a format's letters
        // but has no dot.
        for (const char* word : otherWords) {
            EXPECT_EQ(layerImageName(f.format, word, "t", "p", "o/"), std::string("o/") + word + "_t_p" + extension)
                << word;
        }
    }
}

TEST(OutputNames, PointCloudPassFilesKeepTheLastExtension)
{
    // The pass goes before the last dot of the file name proper. Dots in folders do not count, so
    // "sub.d/cloud" gets the pass at its end, and a name without a dot gains no extension.
    const struct {
        const char* outputFile;
        const char* expected;
    } cases[] = {
        {"cloud.xml", "cloud_tpIllumination.xml"},
        {"cloud.pc", "cloud_tpIllumination.pc"},
        {"cloud.v2.xml", "cloud.v2_tpIllumination.xml"},
        {"cloud", "cloud_tpIllumination"},
        {"sub.d/cloud", "sub.d/cloud_tpIllumination"},
        {"sub/../c.pc", "sub/../c_tpIllumination.pc"},
        {".xml", "_tpIllumination.xml"},
        {"", "_tpIllumination"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pointCloudPassFile(c.outputFile, "tpIllumination"), c.expected) << c.outputFile;
    }
}

TEST(OutputNames, TargetResolutionScalesTheOverride)
{
    Config config;
    config.textureBakeSettings.resolutionScale.value = 2.0f;
    addTextureTarget(config, "plain", false, 64, 64);
    addTextureTarget(config, "big", true, 512, 512);
    // The first "twice" has no override in force, so the lookup has to go on to the second: 32 x
    // 16 times 2 is 64 x 32.
    addTextureTarget(config, "twice", false, 8, 8);
    addTextureTarget(config, "twice", true, 32, 16);
    const struct {
        const char* target;
        uint32_t action;
        bool found;
        Vec2<int> size;
    } cases[] = {
        {"big", TEXTURE_BAKE, true, {1024, 1024}},
        {"twice", TEXTURE_BAKE, true, {64, 32}},
        {"plain", TEXTURE_BAKE, false, {7, 7}},
        {"Big", TEXTURE_BAKE, false, {7, 7}},
        {"big", RENDER, false, {7, 7}},
        {"big", SURFACE_TRANSFER, false, {7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A size that no entry yields, so the cases expecting 7 x 7 prove that a failed lookup
        // leaves the caller's value alone. It fails for an entry without override, a name in other
        // case, or an action other than TEXTURE_BAKE.
        Vec2<int> size(7, 7);
        EXPECT_EQ(lookupTargetResolution(config, c.target, c.action, size), c.found);
        EXPECT_EQ(size, c.size);
    }
    // The scale is truncated before it multiplies.
    EXPECT_EQ(scaledTargetResolution(Vec2<int>(512, 512), 0.5f), Vec2<int>(0, 0));
    // 2.7 counts as 2, so 256 x 128 becomes 512 x 256 and not 691 x 345.
    EXPECT_EQ(scaledTargetResolution(Vec2<int>(256, 128), 2.7f), Vec2<int>(512, 256));
    // 1e20 does not fit an int, and converting such a float directly is undefined in C++, so the
    // result 0 x 0 is pinned here.
    EXPECT_EQ(scaledTargetResolution(Vec2<int>(256, 128), 1e20f), Vec2<int>(0, 0));
}

// The colour of the first pixel of an uncompressed 32-bit TGA file, as
// bytes red, green, blue, alpha.
std::vector<int> firstTgaPixel(const std::string& path)
{
    const std::string bytes = zrtest::readFile(path);
    // A TGA header takes 18 bytes, with the bits per pixel at byte 16, so 18 + 4 = 22 bytes is the
    // least that holds one pixel. The empty result makes the caller's comparison fail.
    if (bytes.size() < 22 || bytes[16] != 32) {
        return {};
    }
    // Plain char may be signed, which would turn 255 into -1.
    const auto byte = [&](size_t i) { return int(static_cast<unsigned char>(bytes[i])); };
    // TGA stores a pixel as blue, green, red, alpha.
    return {byte(20), byte(19), byte(18), byte(21)};
}

TEST(OutputNames, WideLayersAreWrittenFourComponentsAFile)
{
    zrtest::TempDir dir;
    const std::string out = dir.path() + "/";
    Config config;
    // Without colour correction the bytes in the files can be worked out from the layer values.
    config.frameSettings.outputCorrection.colorCorrection.setValue(ColorCorrection::None);
    Frame frame(Resolution(2, 2));
    auto* wide = new LinearMemoryLayerCF("tpLua", Resolution(2, 2), 9);
    auto* four = new LinearMemoryLayerCF("tpFour", Resolution(2, 2), 4);
    auto* none = new LinearMemoryLayerCF("tpNone", Resolution(2, 2), 0);
    ASSERT_TRUE(frame.addLayer(wide) && frame.addLayer(four) && frame.addLayer(none));
    std::vector<float> values(4 * 9);
    for (size_t i = 0; i < values.size(); ++i) {
        // Each pixel holds its component number over 8: component 0 is 0, component 4 is 0.5 and
        // component 8 is 1.
        values[i] = float(i % 9) / 8.0f;
    }
    wide->pasteRegion(Region(Resolution(2, 2)), values.data(), -1);
    // Takes only the first 4 * 4 = 16 of the 36 floats; for this layer the test checks the file
    // name, not the colours.
    four->pasteRegion(Region(Resolution(2, 2)), values.data(), -1);

    // A layer without components and one the frame does not have both count as success and write
    // no file.
    for (const char* layer : {"tpLua", "tpFour", "tpNone", "missing"}) {
        EXPECT_TRUE(writeTargetLayerImages(OUTPUT_TGA, "b", "t", layer, frame, config.frameSettings.outputCorrection,
            false, out))
            << layer;
    }
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        written.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order.
    std::sort(written.begin(), written.end());
    // Nine components need three files, numbered from 0; four fit in one, which gets no number.
    EXPECT_EQ(written, (std::vector<std::string>{"b_t_tpFour.tga", "b_t_tpLua 0.tga", "b_t_tpLua 1.tga",
                           "b_t_tpLua 2.tga"}));
    // The last file shows component 8 as red; the components the layer
    // lacks read as 0 and alpha 1.
    EXPECT_EQ(firstTgaPixel(out + "b_t_tpLua 2.tga"), (std::vector<int>{255, 0, 0, 255}));
    // Components 4 to 7, scaled by 255 and truncated: 4 / 8 gives 127.5, stored as 127, and 7 / 8
    // gives 223.125, stored as 223.
    EXPECT_EQ(firstTgaPixel(out + "b_t_tpLua 1.tga"), (std::vector<int>{127, 159, 191, 223}));
}

TEST(OutputNames, AFailedWriteIsReported)
{
    zrtest::TempDir dir;
    Config config;
    Frame frame(Resolution(2, 2));
    ASSERT_TRUE(frame.addLayer(new LinearMemoryLayerT<Color>("beauty", Resolution(2, 2))));
    zrtest::StdoutCapture out;
    // The folder "missing" does not exist, and the writer is expected to fail rather than create
    // it.
    EXPECT_FALSE(writeTargetLayerImages(OUTPUT_EXR, "b", "t", "beauty", frame, config.frameSettings.outputCorrection,
        false, dir.path() + "/missing/"));
    EXPECT_FALSE(out.text().empty());
}

} // namespace
} // namespace zr
