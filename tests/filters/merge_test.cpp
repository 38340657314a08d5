/*
 * Checks the image merge and the region merge by writing small EXR parts to a temporary directory,
 * running the action on them and looking at what reaches the bake driver. writeInput makes a part,
 * textureBakeConfig the configuration, and runMerge calls one of the two actions with a driver
 * from standIn, which copies the merged frame into a DriverSeen instead of baking. The tests
 * compare layer kinds, texel values, return code and captured log. A refused merge shows in its
 * code and message, and in the table tests also in a driver call count of zero. placeMergeRegion,
 * which fills a rectangle of a layer, is tested directly at the end.
 */
#include "filters/mergeactions.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "config/instantiator.h"
#include "filterfixtures.h"
#include "frame/layerviews.h"
#include "frame/normalizedlayers.h"
#include "imageio/exrwriter.h"
#include "imageio/ldrwriter.h"
#include "platform/runstatistics.h"
#include "schema/configroot.h"
#include "testsupport.h"

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;
using Planes = std::map<std::string, std::vector<float>>;

// What the stand-in driver saw of the frame and its arguments.
struct DriverSeen {
    // Stays 0 when the merge ends before it reaches the driver, which is how the refusal tests
    // tell that no bake was started.
    int calls = 0;
    uint32_t action = 0;
    bool quitWhenDone = false, mergeMode = false;
    Resolution size;
    std::map<std::string, std::string> kinds; // layer name -> kind and components
    // Custom-float layers land here too, with their components interleaved texel by texel.
    Planes floats;                            // float layers
    std::map<std::string, std::vector<Color>> colors;
};

// Builds a driver that records its arguments and bakes nothing. It keeps a reference to `seen`, so
// that object must outlive the returned function. Layer contents are copied during the call,
// because the frame is only lent to the driver and the tests do not see it after the action has
// returned.
ImageBakeDriver standIn(DriverSeen& seen) {
    return [&seen](const std::vector<std::string>&, const std::string&, const std::string&,
                   ZRConfigBase&, uint32_t action, bool quit, bool, uint32_t, RunStatistics&,
                   LayerObserver**, RenderIOInterface&, bool merge, Frame& frame) -> uint32_t {
        ++seen.calls;
        seen.action = action;
        seen.quitWhenDone = quit;
        seen.mergeMode = merge;
        seen.size = frame.getResolution();
        for (const auto& entry : frame.getLayers()) {
            const Layer* layer = entry.second;
            std::string kind;
            // The two special layer types are asked for first and the plain float lookup comes
            // last, so each layer gets one kind. A layer that matches none of the three is still
            // entered, with an empty kind, and so makes a comparison with the expected map fail
            // instead of going unnoticed.
            if (auto* cf = dynamic_cast<const CustomFloatLayer*>(layer)) {
                kind = "custom " + std::to_string(cf->getComponentCount());
                seen.floats[entry.first] = zrtest::readCustomFloatLayer(frame, entry.first);
            } else if (auto* view = dynamic_cast<const ColorFromCFLayer*>(layer)) {
                // The count is taken from the float layer behind the view, which tells a colour
                // with alpha (4) from one without (3). The Color values read back have four
                // channels in both cases.
                kind = "colour of " + std::to_string(view->getSource()->getComponentCount());
                seen.colors[entry.first] = zrtest::readColorLayer(frame, entry.first);
            } else if (frame.getFloatLayer(entry.first)) {
                kind = "float";
                seen.floats[entry.first] = zrtest::readFloatLayer(frame, entry.first);
            }
            seen.kinds[entry.first] = kind;
        }
        // Successful merges are checked for code 0, so another value here could make a good merge
        // look like a failed one.
        return 0;
    };
}

// A multi-layer input image of float layers, its header naming the layers
// in `normalized` as normalised by its bake.
std::string writeInput(const zrtest::TempDir& dir, const std::string& name, Resolution size,
                       const Planes& planes, const std::set<std::string>& normalized = {}) {
    // Each plane brings width * height values, row by row: four of them for Resolution(4, 1).
    Frame frame(size);
    for (const auto& plane : planes)
        zrtest::addFloatLayer(frame, plane.first, plane.second);
    // As the bake writes them: layers of one value, "<name>0" in the file.
    for (const std::string& layer : normalized)
        zrtest::addCustomFloatLayer(frame, layer, 1, std::vector<float>(size_t(size.width) * size.height, 0.5f));
    // Has to precede the write, since the names reach the merge through the file alone.
    setNormalizedLayers(frame, normalized);
    const std::string path = dir.file(name);
    // An ASSERT_TRUE would not compile here, because it returns without a value from a function
    // that returns a string. After a failed write the path is still handed back and the calling
    // test goes on.
    EXPECT_TRUE(writeTiledEXRFrame(path, frame, false));
    return path;
}

// Sets up a texture bake of w x h with "wall" at index 0 and "floor" at index 1. As "floor" is not
// the first target, a merge into it has to pick the target by name. RegionMergeTest fetches
// "floor" by its index and depends on this order.
Config textureBakeConfig(int w, int h) {
    Config c;
    c.frameSettings.renderType.setValue(RenderType::TextureBake);
    c.frameSettings.resolution.value = Vec2<int>(w, h);
    for (const char* name : {"wall", "floor"}) {
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = name;
        c.textureBakeSettings.targets.add(&target);
    }
    return c;
}

// Outcome of one merge: the return code of the action, what its driver recorded and what was
// printed to standard output in the meantime.
struct MergeRun {
    uint32_t code = 0;
    DriverSeen seen;
    std::string log;
};

// Runs the region merge when `regions` is set and the image merge otherwise, with the same
// arguments for both, so one table of cases can cover the two. The configuration is passed by
// reference and the action changes it, so a test can inspect it afterwards but should build a new
// one for each run.
MergeRun runMerge(bool regions, Config& config, const std::vector<std::string>& inputs,
                  const std::string& target = "floor") {
    MergeRun run;
    RunStatistics statistics("test");
    zrtest::RecordingIO io;
    LayerObserver* slot = nullptr;
    zrtest::StdoutCapture out;
    // The driver writes into run.seen by reference, so `run` has to exist before it and stay in
    // place until the action returns.
    const ImageBakeDriver driver = standIn(run.seen);
    run.code = regions ? runRegionMergeAction(inputs, target, {"scene.xml"}, config, "out", "dir/",
                                              false, 2, statistics, &slot, io, driver)
                       : runImageMergeAction(inputs, target, {"scene.xml"}, config, "out", "dir/",
                                             false, 2, statistics, &slot, io, driver);
    // Read after the action has returned and while the capture is still alive, so the log covers
    // the whole run.
    run.log = out.text();
    return run;
}

// Later inputs are laid over earlier ones, with Z as the weight: result = z * new + (1 - z) * old,
// and a texel with Z of -1 leaves the old value alone. For texel 0, C has Z 0.25 and red 5 over
// A's Z 1 and red 1, giving red 0.25 * 5 + 0.75 * 1 = 2. The fillers 9 and 7 sit where A and B
// have no coverage and would show up in the result if they leaked through.
TEST(ImageMergeTest, BlendsInputsByTheirCoverage) {
    zrtest::TempDir dir;
    // 4 x 1 texels: A covers 0 and 1, B covers 2; texel 3 stays empty.
    const std::string a = writeInput(dir, "a.exr", Resolution(4, 1),
                                     {{"Z", {1, 1, -1, -1}}, {"beauty.R", {1, 2, 9, 9}},
                                      {"beauty.G", {3, 4, 9, 9}}, {"beauty.B", {5, 6, 9, 9}}});
    // "extra" exists in this second input only, and the kinds expected below leave it out: a layer
    // that the first input lacks is dropped without ending the merge. The opposite case, a later
    // input lacking a layer of the first, is refused in RefusalsEndTheActionWithTheirCodes.
    const std::string b = writeInput(dir, "b.exr", Resolution(4, 1),
                                     {{"Z", {-1, -1, 1, -1}}, {"beauty.R", {7, 7, 10, 7}},
                                      {"beauty.G", {7, 7, 20, 7}}, {"beauty.B", {7, 7, 30, 7}},
                                      {"extra", {0, 0, 0, 0}}});
    // C blends a quarter over A's texel 0.
    const std::string c = writeInput(dir, "c.exr", Resolution(4, 1),
                                     {{"Z", {0.25f, -1, -1, -1}}, {"beauty.R", {5, 0, 0, 0}},
                                      {"beauty.G", {3, 0, 0, 0}}, {"beauty.B", {5, 0, 0, 0}}});
    Config config = textureBakeConfig(4, 1);
    const MergeRun run = runMerge(false, config, {a, b, c});
    ASSERT_EQ(run.code, 0u) << run.log;
    // An assertion that stops the test, since without a driver call the maps read by at() below
    // would be empty and throw.
    ASSERT_EQ(run.seen.calls, 1);
    EXPECT_EQ(run.seen.action, MERGE_TEXTURE_BAKE_ACTION);
    EXPECT_TRUE(run.seen.quitWhenDone);
    EXPECT_TRUE(run.seen.mergeMode);
    EXPECT_NE(run.log.find("[INFO]     Processing region from '" + b + "'\n"), std::string::npos);
    EXPECT_EQ(run.seen.kinds,
              (std::map<std::string, std::string>{{"Z", "float"}, {"beauty", "colour of 3"}}));
    // Z is blended by the same rule as the colours: 0.25 * 0.25 + 0.75 * 1 = 0.8125 in texel 0.
    // Exact comparison works because the weights and values used here are exact in binary.
    EXPECT_EQ(run.seen.floats.at("Z"), (std::vector<float>{0.25f * 0.25f + 0.75f, 1, 1, -1}));
    // Alpha is 1 throughout, as no input has a "beauty.A" plane. The uncovered texel 3 is expected
    // to be black with alpha 1 and to keep its Z of -1.
    const std::vector<Color> expected = {Color(0.25f * 5 + 0.75f * 1, 0.25f * 3 + 0.75f * 3, 5, 1),
                                         Color(2, 4, 6, 1), Color(10, 20, 30, 1), Color(0, 0, 0, 1)};
    EXPECT_EQ(run.seen.colors.at("beauty"), expected);
    // The configuration names the merge target alone.
    ASSERT_EQ(config.textureBakeSettings.targets.size(), 1u);
    EXPECT_EQ(static_cast<BakeTextureTargetBase*>(
                  dynamic_cast<ZRCComplexTypeInstantiator<BakeTextureTargetBase>*>(
                      config.textureBakeSettings.targets.at(0)))->textureName.value,
              "floor");
}

// Float planes of an input are gathered back into wider layers by their names. R, G and B endings,
// with or without a dot and with an optional A, become a colour; numbered endings become a
// custom-float layer. A group that is incomplete or has the wrong number of components does not
// reach the driver. Each input is a single texel, so the components of a layer are its whole
// content.
TEST(ImageMergeTest, RegroupsLayersForTheFilters) {
    // Adds planes prefix0, prefix1 and so on, each holding its own index as value, so a component
    // that ends up in the wrong place can be recognised. `planes` is taken by value, which leaves
    // the shared zOnly untouched from case to case.
    auto numbered = [](const std::string& prefix, int count, Planes planes) {
        for (int i = 0; i < count; ++i)
            planes[prefix + std::to_string(i)] = {float(i)};
        return planes;
    };
    struct Case {
        const char* name;
        Planes planes;
        bool includeNormal;
        std::map<std::string, std::string> kinds;
    };
    const Planes zOnly = {{"Z", {1}}};
    // For "tpRnm" the settings decide the count: 12 components without the normal component, 16
    // with it. The cases with 12 where 16 are wanted, and with 8, expect the layer to be left out
    // while the merge still succeeds. "tpLua" is accepted with 3 as well as 12. "tpIllumination"
    // followed by digits gives a custom-float layer, whereas with .R, .G, .B and .A it gives a
    // colour.
    const Case cases[] = {
        {"colour with alpha", {{"Z", {1}}, {"beauty.R", {1}}, {"beauty.G", {1}}, {"beauty.B", {1}}, {"beauty.A", {1}}},
         false, {{"Z", "float"}, {"beauty", "colour of 4"}}},
        {"base without a dot, and no blue", {{"Z", {1}}, {"diffR", {1}}, {"diffG", {1}}, {"diffB", {1}}, {"specR", {1}}, {"specG", {1}}},
         false, {{"Z", "float"}, {"diff", "colour of 3"}}},
        {"12 RNM components", numbered("tpRnm", 12, zOnly), false, {{"Z", "float"}, {"tpRnm", "custom 12"}}},
        {"12 RNM components, 16 wanted", numbered("tpRnm", 12, zOnly), true, {{"Z", "float"}}},
        {"16 RNM components", numbered("tpRnm", 16, zOnly), true, {{"Z", "float"}, {"tpRnm", "custom 16"}}},
        {"8 RNM components", numbered("tpRnm", 8, zOnly), false, {{"Z", "float"}}},
        {"Lua components", numbered("tpLua", 3, zOnly), false, {{"Z", "float"}, {"tpLua", "custom 3"}}},
        {"twelve Lua components", numbered("tpLua", 12, zOnly), false, {{"Z", "float"}, {"tpLua", "custom 12"}}},
        // Every wide layer comes back as the layer it was written from.
        {"a wide layer of six values", numbered("tpFullandIndirectIllumination", 6, zOnly), false,
         {{"Z", "float"}, {"tpFullandIndirectIllumination", "custom 6"}}},
        {"a wide layer beside a colour",
         numbered("tpFullandIndirectIllumination", 6,
                  {{"Z", {1}}, {"tpIllumination.R", {1}}, {"tpIllumination.G", {1}}, {"tpIllumination.B", {1}},
                   {"tpIllumination.A", {1}}}),
         false, {{"Z", "float"}, {"tpIllumination", "colour of 4"}, {"tpFullandIndirectIllumination", "custom 6"}}},
        {"a normalised colour", numbered("tpIllumination", 4, zOnly), false,
         {{"Z", "float"}, {"tpIllumination", "custom 4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string input = writeInput(dir, "in.exr", Resolution(1, 1), c.planes);
        Config config = textureBakeConfig(1, 1);
        config.textureBakeSettings.renderComponents.rnmSettings.includeNormalComponent.value = c.includeNormal;
        const MergeRun run = runMerge(false, config, {input});
        ASSERT_EQ(run.code, 0u) << run.log;
        EXPECT_EQ(run.seen.kinds, c.kinds);
        // Component k of a custom-float layer is its float layer k.
        for (const auto& kind : c.kinds) {
            // Colour layers are skipped, as their values are in seen.colors. The prefix has seven
            // characters, so "custom 12" leaves "12" for the component count below.
            if (kind.second.compare(0, 7, "custom ") != 0)
                continue;
            std::vector<float> components(std::stoul(kind.second.substr(7)));
            for (size_t k = 0; k < components.size(); ++k)
                components[k] = float(k);
            // With twelve components this also proves numeric order: sorted as text, "tpLua10"
            // comes before "tpLua2", and component 2 would then hold 10.
            EXPECT_EQ(run.seen.floats.at(kind.first), components) << kind.first;
        }
    }
}

// Four tiles of 256 x 256 make up a 512 x 512 frame. Each texel of tile i has 10 * i + k in
// component k; as k stays below 10, a value names both its tile and its component, 23 being
// component 3 of tile 2.
TEST(RegionMergeTest, LaysTilesOutRowByRow) {
    zrtest::TempDir dir;
    std::vector<std::string> tiles;
    for (int i = 0; i < 4; ++i) {
        Planes planes = {{"Z", std::vector<float>(256 * 256, 1.0f)}};
        for (int k = 0; k < 8; ++k)
            planes["tpRnm" + std::to_string(k)] = std::vector<float>(256 * 256, float(10 * i + k));
        tiles.push_back(writeInput(dir, "tile" + std::to_string(i) + ".exr", Resolution(256, 256), planes));
    }
    // A 512 override scaled by 1.5 stays 512.
    Config config = textureBakeConfig(640, 480);
    // Index 1 is "floor", the default target of runMerge. Its override has to win over the 640 x
    // 480 of the frame settings, or the four tiles would not fit.
    auto* floor = dynamic_cast<ZRCComplexTypeInstantiator<BakeTextureTargetBase>*>(
        config.textureBakeSettings.targets.at(1));
    floor->hasResolutionOverride.value = true;
    floor->resolutionOverride.value = Vec2<int>(512, 512);
    config.textureBakeSettings.resolutionScale.value = 1.5f;
    // Makes eight the accepted number of "tpRnm" components. Without it the eight planes are left
    // out, as the case "8 RNM components" above shows.
    config.textureBakeSettings.renderComponents.rnmSettings.monochrome.value = true;
    const MergeRun run = runMerge(true, config, tiles);
    ASSERT_EQ(run.code, 0u) << run.log;
    // Neither the 640 x 480 of the frame settings nor 768 x 768, which is 512 times the scale of
    // 1.5.
    EXPECT_EQ(run.seen.size, Resolution(512, 512));
    EXPECT_EQ(run.seen.kinds, (std::map<std::string, std::string>{{"Z", "float"}, {"tpRnm", "custom 8"}}));
    // Tile i holds 10 i + k in component k; the tiles fill the corners in
    // input order, left to right, then the next row.
    const std::vector<float>& rnm = run.seen.floats.at("tpRnm");
    // Stops the test on a wrong size, because the probes below index the vector without a bounds
    // check.
    ASSERT_EQ(rnm.size(), 512u * 512u * 8u);
    // Two opposite corners of each tile, so that a shift by a single texel in x or y hits the
    // neighbouring tile or leaves the frame.
    const struct {
        int x, y, tile;
    } probes[] = {{0, 0, 0}, {255, 255, 0}, {256, 0, 1}, {511, 255, 1}, {0, 256, 2}, {255, 511, 2},
                  {256, 256, 3}, {511, 511, 3}};
    // Texels are stored row by row with their eight components side by side. Probe (256, 0) with k
    // = 3 reads index 256 * 8 + 3 = 2051 and expects 10 * 1 + 3 = 13.
    for (const auto& p : probes)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(rnm[(size_t(p.y) * 512 + p.x) * 8 + k], float(10 * p.tile + k))
                << p.x << ", " << p.y << " component " << k;
}

// Each case runs one merge that must end early, and checks its return code, its message and that
// the driver was not called. Some inputs would be refused for a second reason as well, and the
// expected code then fixes which check wins: "camera render" and "unknown target" use an input
// without Z, yet expect the codes for the render type and the target.
TEST(MergeTest, RefusalsEndTheActionWithTheirCodes) {
    zrtest::TempDir dir;
    const std::string z256 = writeInput(dir, "z256.exr", Resolution(256, 256),
                                        {{"Z", std::vector<float>(256 * 256, 1.0f)}});
    const std::string z256b = writeInput(dir, "z256b.exr", Resolution(256, 256),
                                         {{"Z", std::vector<float>(256 * 256, 1.0f)}});
    // Has the same content as z256 and z256b but its own path, so the message about rows past the
    // image height can be matched to the third tile.
    const std::string z256c = writeInput(dir, "z256c.exr", Resolution(256, 256),
                                         {{"Z", std::vector<float>(256 * 256, 1.0f)}});
    // As second tile after z256 it would reach column 256 + 300 = 556 in a frame 512 wide.
    const std::string z300 = writeInput(dir, "z300.exr", Resolution(300, 256),
                                        {{"Z", std::vector<float>(300 * 256, 1.0f)}});
    const std::string z512x256 = writeInput(dir, "wide.exr", Resolution(512, 256),
                                            {{"Z", std::vector<float>(512 * 256, 1.0f)}});
    const std::string noZ = writeInput(dir, "noz.exr", Resolution(2, 2), {{"beauty.R", {1, 1, 1, 1}}});
    // A layer besides "Z" that the next input lacks.
    const std::string other = writeInput(dir, "other.exr", Resolution(256, 256),
                                         {{"Z", std::vector<float>(256 * 256, 1.0f)},
                                          {"Y", std::vector<float>(256 * 256, 1.0f)}});
    // Parts whose bake normalised their layers.
    const std::string normalized = writeInput(dir, "normalised.exr", Resolution(256, 256),
                                              {{"Z", std::vector<float>(256 * 256, 1.0f)}}, {"tpIllumination"});
    // Two names, to check that the message lists them separated by a comma and in sorted order,
    // "a, b".
    const std::string normalizedTwo = writeInput(dir, "normalised2.exr", Resolution(256, 256),
                                                 {{"Z", std::vector<float>(256 * 256, 1.0f)}}, {"a", "b"});
    // %s and %l are placeholders of this test, filled in by `refused` with the path of the input
    // and the names of its layers.
    const std::string refusal = "[ERROR]    Merge input %s holds layers its bake normalised (%l): merges take parts "
                                "baked without normalisation (the merge normalises)\n";
    auto refused = [&](const std::string& path, const std::string& layers) {
        std::string line = refusal;
        line.replace(line.find("%s"), 2, path);
        line.replace(line.find("%l"), 2, layers);
        return line;
    };
    // An image that can be read but holds a colour where the merge needs float layers.
    const std::string tga = dir.file("colour.tga");
    {
        Frame frame(Resolution(256, 256));
        zrtest::addColorLayer(frame, "c", std::vector<Color>(256 * 256, Color(1, 1, 1, 1)));
        ASSERT_TRUE(writeTGA(tga, *frame.getColorLayer("c"), false, ColorCorrectionSettings(), false));
    }
    struct Case {
        const char* name;
        bool regions;
        RenderType::Value renderType;
        Vec2<int> size;
        std::vector<std::string> inputs;
        std::string target;
        uint32_t code;
        std::string line;
    };
    // The size belongs to the check under test. With 512 x 384, two tiles of 256 fill the first
    // row and the third would cover rows 256 to 512, past 384. The 512 x 256 input meets a frame
    // of 1024 x 1024. In "a normalised input" the offending file is the second one, so looking at
    // the first input alone would not be enough.
    const Case cases[] = {
        {"no inputs", false, RenderType::TextureBake, {2, 2}, {}, "floor", 0x20000005,
         "[ERROR]    No input files to merge were given!\n"},
        {"no inputs, regions", true, RenderType::TextureBake, {2, 2}, {}, "floor", 0x20000005,
         "[ERROR]    No input files to merge were given!\n"},
        {"camera render", false, RenderType::Render, {2, 2}, {noZ}, "floor", 0x20000004,
         "[ERROR]    When doing an rnm-merge, only renderTypes TextureBake or SurfaceTransfer are allowed!\n"},
        {"unknown target", true, RenderType::TextureBake, {2, 2}, {noZ}, "roof", 0x20000007,
         "[ERROR]    Texture roof not found when doing an rnm merge!\n"},
        {"unreadable input", false, RenderType::TextureBake, {2, 2}, {dir.file("missing.exr")}, "floor",
         0x20000009, "[WARNING]  Could not read image!\n"},
        {"input without Z", false, RenderType::TextureBake, {2, 2}, {noZ}, "floor", 0x20000000,
         "[ERROR]    No Z channel output, aborting\n"},
        {"layers differ", false, RenderType::TextureBake, {256, 256}, {other, z256}, "floor", 0x20000009,
         "[WARNING]  Layers differs in files to be merged\n"},
        {"input of another resolution", false, RenderType::TextureBake, {1024, 1024}, {z512x256}, "floor",
         0x20000009, "[ERROR]    Image " + z512x256 +
                         " cannot be merged: resolution 512x256, expected 1024x1024\n"},
        {"tile too wide", true, RenderType::TextureBake, {512, 512}, {z256, z300}, "floor", 0x20000009,
         "[ERROR]    A tile width would make a row wider than the width of the image!\n"},
        {"tile below the frame", true, RenderType::TextureBake, {512, 384}, {z256, z256b, z256c}, "floor",
         0x20000009, "[ERROR]    Image " + z256c + " cannot be merged: rows 256 to 512 pass the image height 384\n"},
        {"a normalised input", false, RenderType::TextureBake, {256, 256}, {z256, normalized}, "floor",
         0x20000009, refused(normalized, "tpIllumination")},
        {"a normalised part", true, RenderType::TextureBake, {256, 256}, {normalizedTwo}, "floor",
         0x20000009, refused(normalizedTwo, "a, b")},
        {"colour image", true, RenderType::SurfaceTransfer, {256, 256}, {tga}, "floor", 0x20000009,
         "[ERROR]    Image " + tga + " cannot be merged: layer  is not a float layer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = textureBakeConfig(c.size.x, c.size.y);
        config.frameSettings.renderType.setValue(c.renderType);
        // Added for each case, so that the surface transfer case finds its target "floor" and gets
        // as far as reading the image.
        ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
        texture.textureName.value = "floor";
        config.surfaceTransferSettings.targets.add(&texture);
        const MergeRun run = runMerge(c.regions, config, c.inputs, c.target);
        EXPECT_EQ(run.code, c.code);
        // A search and not a comparison, as the log may hold other lines around the expected one.
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        EXPECT_EQ(run.seen.calls, 0);
    }
}

// Inputs without a Z layer are reported one by one before the merge fails. The cases vary the
// order of plain, layered and unreadable inputs, and expect one message for each plain input,
// followed at once by the closing messages. The region merge ends with 0x20000009 and the image
// merge with 0x20000000.
TEST(MergeTest, InputsWithoutZAreEachNamedOnce) {
    zrtest::TempDir dir;
    // As the bake writes one pass as plain OpenEXR: colour channels only.
    const Planes plain = {{"R", {1, 1}}, {"G", {1, 1}}, {"B", {1, 1}}, {"A", {1, 1}}};
    const std::string plainA = writeInput(dir, "a.exr", Resolution(2, 1), plain);
    const std::string plainB = writeInput(dir, "b.exr", Resolution(2, 1), plain);
    const std::string layered = writeInput(dir, "layered.exr", Resolution(2, 1),
                                           {{"Z", {1, 1}}, {"beauty.R", {1, 1}}, {"beauty.G", {1, 1}},
                                            {"beauty.B", {1, 1}}});
    const std::string missing = dir.file("missing.exr");
    const auto named = [](const std::string& path) {
        return "[ERROR]    Merge input " + path + " has no Z layer: write the parts with -me (multi-layer OpenEXR)\n";
    };
    // `named` holds the paths that must be reported, in this order, and `after` the text that must
    // directly follow the last of these reports.
    struct Case {
        const char* name;
        bool regions;
        std::vector<std::string> inputs;
        uint32_t code;
        std::vector<std::string> named;
        std::string after;
    };
    const std::string mixed = "[WARNING]  Layers differs in files to be merged\n";
    const std::string noZ = "[ERROR]    No Z channel output, aborting\n";
    // Whatever the order, the plain inputs in input order, then the mix
    // when some input has layers, then the end of the image merge.
    const Case cases[] = {
        {"two plain tiles", true, {plainA, plainB}, 0x20000009, {plainA, plainB}, ""},
        {"two plain images", false, {plainA, plainB}, 0x20000000, {plainA, plainB}, noZ},
        // Only the inputs without "Z" are named; one that cannot be read is
        // left to its reader's messages.
        {"plain tiles among others", true, {plainA, layered, missing, plainB}, 0x20000009, {plainA, plainB}, mixed},
        {"plain images among others", false, {plainB, layered, missing, plainA}, 0x20000000, {plainB, plainA},
         mixed + noZ},
        {"plain tiles after a layered one", true, {layered, plainA, plainB}, 0x20000009, {plainA, plainB}, mixed},
        {"plain images after a layered one", false, {layered, plainB, missing, plainA}, 0x20000000,
         {plainB, plainA}, mixed + noZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Images are blended at the inputs' size.
        Config config = textureBakeConfig(c.regions ? 4 : 2, 1);
        const MergeRun run = runMerge(c.regions, config, c.inputs);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.seen.calls, 0);
        // Each in input order, once, then the failure.
        size_t at = 0;
        // `at` moves behind each message found, so the next one is only searched for further on
        // and a wrong order fails. It ends up just behind the last message.
        for (const std::string& path : c.named) {
            const size_t found = run.log.find(named(path), at);
            ASSERT_NE(found, std::string::npos) << path << "\n" << run.log;
            at = found + named(path).size();
        }
        // A match at exactly `at` means that nothing was printed in between.
        EXPECT_EQ(run.log.find(c.after, at), at) << run.log;
        // Counts the messages in the whole log, which catches a path named twice and an input
        // named that should not be, such as the layered or the unreadable one.
        size_t count = 0;
        for (size_t found = run.log.find("has no Z layer"); found != std::string::npos;
             found = run.log.find("has no Z layer", found + 1))
            ++count;
        EXPECT_EQ(count, c.named.size()) << run.log;
        const size_t mixedAt = run.log.find(mixed);
        // The message about differing layers must appear exactly in the cases that expect it, and
        // the check below allows it once at most, however many inputs differ.
        EXPECT_EQ(mixedAt != std::string::npos, c.after.find(mixed) != std::string::npos) << run.log;
        if (mixedAt != std::string::npos) {
            EXPECT_EQ(run.log.find(mixed, mixedAt + 1), std::string::npos) << run.log;
        }
    }
}

// The two tiles fill the row exactly, 256 + 256 = 512, and both lie within the frame, so the
// differing heights of 256 and 128 are the only reason left to refuse them.
TEST(MergeTest, SecondTileOfARowWithAnotherHeightIsRefusedAfterItsPaste) {
    zrtest::TempDir dir;
    const std::string tall = writeInput(dir, "tall.exr", Resolution(256, 256),
                                        {{"Z", std::vector<float>(256 * 256, 1.0f)}});
    const std::string flat = writeInput(dir, "flat.exr", Resolution(256, 128),
                                        {{"Z", std::vector<float>(256 * 128, 1.0f)}});
    Config config = textureBakeConfig(512, 512);
    const MergeRun run = runMerge(true, config, {tall, flat});
    EXPECT_EQ(run.code, 0x20000009u);
    EXPECT_NE(run.log.find("[ERROR]    Two tiles on the same row has different height!\n"), std::string::npos);
}

// The end coordinates of a region are exclusive: (60, 1) to (70, 3) is accepted in a layer of 70 x
// 3 and fills columns 60 to 69 of rows 1 and 2.
TEST(PlaceMergeRegionTest, FillsOnlyRectanglesInsideTheLayer) {
    Frame frame(Resolution(70, 3));
    zrtest::addFloatLayer(frame, "Z", std::vector<float>(70 * 3, 0.0f));
    LayerT<float>& layer = *frame.getFloatLayer("Z");
    EXPECT_TRUE(placeMergeRegion(layer, Region(60, 1, 70, 3, true), -1.0f));
    const std::vector<float> z = zrtest::readFloatLayer(frame, "Z");
    // Probes the rectangle at its edges: the texel left of it, its first and its last texel, and
    // one in the row above it.
    EXPECT_EQ(z[1 * 70 + 59], 0.0f);
    EXPECT_EQ(z[1 * 70 + 60], -1.0f);
    EXPECT_EQ(z[2 * 70 + 69], -1.0f);
    EXPECT_EQ(z[0 * 70 + 65], 0.0f);
    // One rectangle starts left of the layer, one ends a column past its width and one a row past
    // its height. Each overlaps the layer, yet must be refused as a whole and not clipped.
    for (const Region& outside : {Region(-1, 0, 2, 2, true), Region(0, 0, 71, 1, true), Region(0, 2, 1, 4, true)}) {
        zrtest::StdoutCapture out;
        EXPECT_FALSE(placeMergeRegion(layer, outside, 5.0f));
        EXPECT_EQ(out.text(), "[ERROR]    Region outside layer!\n");
    }
    // Compares with the values read after the accepted call, so a refused call that had written
    // part of its 5.0 would be noticed.
    EXPECT_EQ(zrtest::readFloatLayer(frame, "Z"), z);
}

} // namespace
} // namespace zr
