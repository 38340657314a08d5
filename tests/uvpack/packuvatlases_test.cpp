/*
 * Drives packUVAtlases() and layoutUVAtlas() with small scenes of square charts and configurations
 * built in code. makeTexture() builds a texture record with its targets, a test adds it to a
 * Config, and runPacking() collects the result, the output configuration and the progress calls in
 * a PackRun. Most checks read the output back through textureAt() and targetAt(). The layout tests
 * call layoutUVAtlas() directly to see chart sizes and UV set choices before any packing. Chart
 * names tie the two sides together: a target finds its instance by name, so the scene must hold a
 * chart for each target unless the missing one is the point of the test.
 */
#include "uvpacktest.h"

#include "uvpack/packuvatlases.h"

// After the configuration headers it walks.
#include "configdump.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace uvpacktest;

namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;
using TargetRecord = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;

// Describes one target for makeTexture(). The name must match a chart in the scene for packing to
// find it.
struct TargetSpec {
    std::string name;
    Vec2<int> resolution{0, 0}; // a "Resolution" target when not 0
    float ratioScale = 1.0f;
};

// Builds a texture record with one target per spec, in the order given. Settings without a
// parameter here keep their defaults, so a test changes them afterwards, either on the returned
// record or, once it is in a configuration, through packSettings().
SurfaceTransferTextureRecord makeTexture(const std::string& name, bool enabled, const std::vector<TargetSpec>& targets,
    const Vec2<int>& resolution = Vec2<int>(1024, 1024))
{
    SurfaceTransferTextureRecord texture;
    texture.textureName.value = name;
    texture.uvPackSettings.enabled.value = enabled;
    texture.uvPackSettings.resolution.value = resolution;
    for (const TargetSpec& spec : targets) {
        TargetRecord target;
        target.target.value = spec.name;
        target.uvPackSettings.ratioScale.value = spec.ratioScale;
        // One side that is not 0 is enough to select "Resolution", so {0, 5} reaches the range
        // check as a bad size instead of silently becoming a "Ratio" target.
        if (spec.resolution.x != 0 || spec.resolution.y != 0) {
            target.uvPackSettings.type.setValue(UVPackSizeType::Resolution);
            target.uvPackSettings.resolution.value = spec.resolution;
        }
        texture.targetSurfaces.add(&target);
    }
    return texture;
}

// The list hands out base pointers. The cast is to a reference, so a record of another type throws
// std::bad_cast instead of yielding null.
const SurfaceTransferTextureRecord& textureAt(const ZRConfigBase& config, int i)
{
    return dynamic_cast<const SurfaceTransferTextureRecord&>(*config.surfaceTransferSettings.targets.at(i));
}

const TargetRecord& targetAt(const SurfaceTransferTextureBase& texture, int i)
{
    return dynamic_cast<const TargetRecord&>(*texture.targetSurfaces.at(i));
}

std::vector<std::string> textureNames(const ZRConfigBase& config)
{
    std::vector<std::string> names;
    for (int i = 0; i < int(config.surfaceTransferSettings.targets.size()); ++i) {
        names.push_back(textureAt(config, i).textureName.value);
    }
    return names;
}

// The outcome of one run. ok and packed are separate because a run with nothing to pack succeeds
// with packed still false; error is meaningful when ok is false.
struct PackRun {
    bool ok = false;
    bool packed = false;
    std::string error;
    Config output;
    FakeProgress progress;
};

void runPacking(const ChartScene& charts, const Config& input, PackRun& run)
{
    run.ok = packUVAtlases(charts.scene, input, run.output, run.packed, run.progress, run.error);
}

// One row of the driver table. setup receives an empty scene and an empty configuration and fills
// both; a row expects either an error text or a list of output textures.
struct DriverCase {
    const char* name;
    std::function<void(ChartScene&, Config&)> setup;
    std::string error; // empty for success
    std::vector<std::string> textures; // the output list on success
};

// Gives write access to a record already in the configuration, so the texture has to be added
// first and the index must exist. Changing the local record after adding it is not the way to
// reach the settings that will be packed.
UVPackTextureSettingsBase& packSettings(Config& config, int texture = 0)
{
    auto& record = const_cast<SurfaceTransferTextureRecord&>(textureAt(config, texture));
    return record.uvPackSettings;
}

// The smallest valid input: a 10-unit square "t" and one enabled 1024 x 1024 texture "atlas". The
// failure rows start from it and spoil a single setting, so the error can only come from that
// setting.
void oneTarget(ChartScene& charts, Config& config, const TargetSpec& spec = {"t"})
{
    charts.square("t", 10.0f);
    const SurfaceTransferTextureRecord texture = makeTexture("atlas", true, {spec});
    config.surfaceTransferSettings.targets.add(&texture);
}

TEST(PackUVAtlases, PacksNamesAndRefusesAsTheSettingsSay)
{
    const DriverCase cases[] = {
        {"two textures give two and one atlases, kept textures first",
            [](ChartScene& charts, Config& config) {
                charts.square("big0", 10.0f);
                charts.square("big1", 10.0f, Vec3<float>(20.0f, 0.0f, 0.0f));
                charts.square("small", 1.0f);
                // Two 1000-texel charts cannot share a 1024 x 1024 atlas, so "a" is split into a_0
                // and a_1. The number runs on across textures, which makes the next one b_2, and
                // the disabled texture keeps its plain name and moves to the front.
                const SurfaceTransferTextureRecord a =
                    makeTexture("a", true, {{"big0", {1000, 1000}}, {"big1", {1000, 1000}}});
                const SurfaceTransferTextureRecord kept = makeTexture("kept", false, {{"small"}});
                const SurfaceTransferTextureRecord b = makeTexture("b", true, {{"small"}});
                for (const auto* t : {&a, &kept, &b}) {
                    config.surfaceTransferSettings.targets.add(t);
                }
            },
            "", {"kept", "a_0", "a_1", "b_2"}},
        {"max textures 1 shrinks the charts into one atlas",
            [](ChartScene& charts, Config& config) {
                // Four 1000-unit charts are meant to crowd a 64 x 64 texture, so with a limit of
                // one atlas the layout has to find a scale at which all four fit together.
                std::vector<TargetSpec> targets;
                for (int i = 0; i < 4; ++i) {
                    charts.square("t" + std::to_string(i), 1000.0f, Vec3<float>(float(i), 0.0f, 0.0f));
                    targets.push_back({"t" + std::to_string(i)});
                }
                const SurfaceTransferTextureRecord texture = makeTexture("atlas", true, targets, {64, 64});
                config.surfaceTransferSettings.targets.add(&texture);
                packSettings(config).maxTextures.value = 1;
            },
            "", {"atlas_0"}},
        {"max textures 2 fails when even the smallest scale needs three",
            [](ChartScene& charts, Config& config) {
                std::vector<TargetSpec> targets;
                for (int i = 0; i < 3; ++i) {
                    charts.square("t" + std::to_string(i), 10.0f, Vec3<float>(float(i), 0.0f, 0.0f));
                    targets.push_back({"t" + std::to_string(i)});
                }
                // Each of the three charts carries 64 texels of padding in a 64 x 64 texture, so
                // no two can share an atlas. Three are needed, and shrinking the charts further
                // does not help.
                const SurfaceTransferTextureRecord texture = makeTexture("atlas", true, targets, {64, 64});
                config.surfaceTransferSettings.targets.add(&texture);
                // Padding fills any atlas whatever the chart size.
                packSettings(config).maxTextures.value = 2;
                packSettings(config).padding.value = 64;
            },
            "Could not meet max texture criteria, try using a bigger texture size", {}},
        {"user areas above the texture limit",
            [](ChartScene& charts, Config& config) {
                charts.square("t0");
                charts.square("t1");
                // The sizes set by the user add up to 2 * 1000 * 1000 = 2000000 texels, while one
                // atlas offers 1024 * 1024 = 1048576.
                const SurfaceTransferTextureRecord texture =
                    makeTexture("atlas", true, {{"t0", {1000, 1000}}, {"t1", {1000, 1000}}});
                config.surfaceTransferSettings.targets.add(&texture);
                packSettings(config).maxTextures.value = 1;
            },
            "Target SurfaceTransferTexture max area is smaller than the combined user set areas", {}},
        {"a resolution target as large as the texture",
            [](ChartScene& charts, Config& config) { oneTarget(charts, config, {"t", {1024, 1024}}); },
            "Target t has larger requested resolution than the total UV-atlas resolution", {}},
        {"a missing instance",
            [](ChartScene& charts, Config& config) {
                // The first texture is valid and the second names the missing chart, so the check
                // for an untouched output also covers a failure that follows a good texture.
                oneTarget(charts, config);
                const SurfaceTransferTextureRecord texture = makeTexture("other", true, {{"nope"}});
                config.surfaceTransferSettings.targets.add(&texture);
            },
            "Failed to find SurfaceTransfer target mesh nope", {}},
        {"a shape without uv sets",
            [](ChartScene& charts, Config& config) {
                // The last argument lists the UV set names; leaving it empty gives the chart a
                // vertex list without any.
                charts.chart("t", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}, 1.0f, Vec3<float>(0, 0, 0), {});
                const SurfaceTransferTextureRecord texture = makeTexture("atlas", true, {{"t"}});
                config.surfaceTransferSettings.targets.add(&texture);
            },
            "Tried to atlas a shape without uv sets t", {}},
        {"resolution zero",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                // Zero on one side has its own message, unlike a negative or too large side, which
                // is reported as out of range with both numbers.
                packSettings(config).resolution.value = Vec2<int>(0, 1024);
            },
            "UV-Packing resolution is zero on SurfaceTransferTexture atlas", {}},
        {"resolution negative",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                packSettings(config).resolution.value = Vec2<int>(-1, 1024);
            },
            "UV-Packing setting resolution = (-1, 1024) is out of range on SurfaceTransferTexture atlas", {}},
        {"resolution too large",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                // The width of 1024 is fine by itself; one side above the limit is enough for a
                // refusal.
                packSettings(config).resolution.value = Vec2<int>(1024, 32769);
            },
            "UV-Packing setting resolution = (1024, 32769) is out of range on SurfaceTransferTexture atlas", {}},
        {"padding -1",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                packSettings(config).padding.value = -1;
            },
            "UV-Packing setting padding = -1 is out of range on SurfaceTransferTexture atlas", {}},
        {"alignment -4 ends with an error, not a hang",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                packSettings(config).alignment.value = -4;
            },
            "UV-Packing setting alignment = -4 is out of range on SurfaceTransferTexture atlas", {}},
        {"alignment beyond the smaller side",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                packSettings(config).resolution.value = Vec2<int>(1024, 64);
                // The limit follows the shorter side: 65 is more than the height of 64, though
                // well below the width of 1024.
                packSettings(config).alignment.value = 65;
            },
            "UV-Packing setting alignment = 65 is out of range on SurfaceTransferTexture atlas", {}},
        {"max textures -1",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                packSettings(config).maxTextures.value = -1;
            },
            "UV-Packing setting maxTextures = -1 is out of range on SurfaceTransferTexture atlas", {}},
        {"a resolution target below 1",
            [](ChartScene& charts, Config& config) { oneTarget(charts, config, {"t", {0, 5}}); },
            "UV-Packing setting resolution = (0, 5) is out of range on SurfaceTransferTarget t", {}},
        {"ratio not a number",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config);
                // NaN compares false with everything, so a check written as "below the minimum or
                // above the maximum" would let it through. This row keeps the range test honest
                // about that.
                packSettings(config).ratio.value = std::numeric_limits<float>::quiet_NaN();
            },
            "UV-Packing setting ratio = nan is out of range on SurfaceTransferTexture atlas", {}},
        {"ratio scale whose product with the area overflows",
            [](ChartScene& charts, Config& config) {
                oneTarget(charts, config, {"t", {0, 0}, 1e30f});
                // Both factors are finite, but 1e30 * 1e30 = 1e60 is far beyond the float limit of
                // about 3.4e38. The error names the target's ratio scale, since the texture's
                // ratio passes on its own.
                packSettings(config).ratio.value = 1e30f;
            },
            "UV-Packing setting ratioScale = 1e+30 is out of range on SurfaceTransferTarget t", {}},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChartScene charts;
        Config input;
        c.setup(charts, input);
        PackRun run;
        runPacking(charts, input, run);
        // On success the expected text is empty, so this also checks that a good run leaves no
        // message behind.
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.ok, c.error.empty());
        if (!run.ok) {
            // A failure leaves the output alone.
            EXPECT_EQ(run.output.surfaceTransferSettings.targets.size(), 0u);
            // Progress is checked for successful runs only, as a failure may come before or after
            // it has started.
            continue;
        }
        EXPECT_TRUE(run.packed);
        EXPECT_EQ(textureNames(run.output), c.textures);
        EXPECT_EQ(run.progress.titles, std::vector<std::string>{"UV-Packing"});
        // One start and one end cover the whole run, even in the row whose two enabled textures
        // give three atlases.
        EXPECT_EQ(run.progress.starts, 1);
        EXPECT_EQ(run.progress.ends, 1);
        // Has to stop the test when the list is empty, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(run.progress.fractions.empty());
        EXPECT_FLOAT_EQ(run.progress.fractions.back(), 1.0f);
    }
}

TEST(PackUVAtlases, NothingEnabledLeavesEverythingAlone)
{
    ChartScene charts;
    charts.square("t");
    Config input;
    const SurfaceTransferTextureRecord texture = makeTexture("plain", false, {{"t"}});
    input.surfaceTransferSettings.targets.add(&texture);
    PackRun run;
    // Comparing a text dump taken before and after catches a change in any setting the dump walks,
    // not just in the texture list.
    const std::string before = zrtest::dumpConfig(run.output);
    runPacking(charts, input, run);
    EXPECT_TRUE(run.ok);
    EXPECT_FALSE(run.packed);
    EXPECT_EQ(zrtest::dumpConfig(run.output), before);
    EXPECT_TRUE(run.progress.titles.empty());
    EXPECT_EQ(run.progress.starts + run.progress.ends, 0);
    EXPECT_TRUE(run.progress.fractions.empty());
}

// Generated textures keep every setting of their source but packing, take
// the atlas's size as their resolution, and list their targets in placement
// order with each target's scale and bias.
TEST(PackUVAtlases, GeneratedTexturesCarryAtlasSizeAndTargetTransforms)
{
    ChartScene charts;
    charts.square("wide", 1.0f);
    charts.square("narrow", 1.0f, Vec3<float>(1.0f, 0.0f, 0.0f));
    Config input;
    // The targets are listed with the smaller chart first, so the output order shows placement
    // order and not input order.
    SurfaceTransferTextureRecord texture = makeTexture("atlas", true, {{"narrow", {20, 10}}, {"wide", {40, 30}}}, {256, 256});
    texture.uvPackSettings.type.setValue(UVPackAlgorithmType::Block);
    texture.uvPackSettings.alignShape.setValue(UVPackAlignType::Keep);
    auto& second = const_cast<TargetRecord&>(targetAt(texture, 1));
    // Only "wide" gets the override. It moves from second to first place in the output, which
    // shows that a target's settings travel with it.
    second.hasUVSetOverride.value = true;
    second.UVSetOverride.value = "map";
    input.surfaceTransferSettings.targets.add(&texture);
    PackRun run;
    runPacking(charts, input, run);
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.output.surfaceTransferSettings.targets.size(), 1u);
    const SurfaceTransferTextureRecord& out = textureAt(run.output, 0);
    EXPECT_FALSE(out.uvPackSettings.enabled.value);
    EXPECT_EQ(out.uvPackSettings.type.getValue(), uint32_t(UVPackAlgorithmType::Block));
    EXPECT_TRUE(out.hasResolutionOverride.value);
    // Block atlases are powers of two: 42 + 22 texels wide and 32 high.
    EXPECT_EQ(out.resolutionOverride.value, Vec2<int>(64, 32));
    ASSERT_EQ(out.targetSurfaces.size(), 2u);
    // The larger chart is placed first, at the atlas corner; "Keep" puts
    // the unit square one texel in.
    const TargetRecord& first = targetAt(out, 0);
    EXPECT_EQ(first.target.value, "wide");
    EXPECT_TRUE(first.hasUVSetOverride.value);
    // The scale is the chart's resolution over the atlas size. The atlas sides are powers of two,
    // so these quotients are exact in float and can be compared without a tolerance.
    EXPECT_EQ(first.UVScale.value, Vec2<float>(40.0f / 64.0f, 30.0f / 32.0f));
    EXPECT_EQ(first.UVBias.value, Vec2<float>(1.0f / 64.0f, 1.0f / 32.0f));
    EXPECT_EQ(targetAt(out, 1).target.value, "narrow");
    EXPECT_EQ(targetAt(out, 1).UVScale.value, Vec2<float>(20.0f / 64.0f, 10.0f / 32.0f));
}

// A 1024^2 texture lays its charts out within 1023^2 when centred, else
// 1022^2; a huge chart is cut to that side.
TEST(PackUVAtlases, ChartsAreLaidOutWithinTheTextureLessItsMargin)
{
    // The margin is what rounding adds around the content: one texel when centred, two otherwise.
    // 1023 + 1 and 1022 + 2 both fill the 1024 texels exactly, and a larger side would not fit.
    const std::pair<uint32_t, int> cases[] = {
        {UVPackAlignType::TexelCenter, 1023}, {UVPackAlignType::TexelLowerLeft, 1022}, {UVPackAlignType::Keep, 1022}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ChartScene charts;
        charts.square("huge", 1e5f);
        Config input;
        SurfaceTransferTextureRecord texture = makeTexture("atlas", true, {{"huge"}});
        texture.uvPackSettings.alignShape.setValue(c.first);
        input.surfaceTransferSettings.targets.add(&texture);
        PackRun run;
        runPacking(charts, input, run);
        ASSERT_TRUE(run.ok) << run.error;
        const SurfaceTransferTextureRecord& out = textureAt(run.output, 0);
        EXPECT_EQ(out.resolutionOverride.value, Vec2<int>(1024, 1024));
        // Multiplying the scale by 1024 gives back the side in texels; the division is exact, so
        // plain equality is enough.
        EXPECT_EQ(targetAt(out, 0).UVScale.value, Vec2<float>(float(c.second) / 1024.0f, float(c.second) / 1024.0f));
    }
}

// Textures too small for any layout still give every "Ratio" chart side 1,
// with and without a texture limit.
TEST(LayoutUVAtlas, TinyTexturesGiveRatioChartsSideOne)
{
    ChartScene charts;
    // The sides differ by a factor of 10^8, so a size taken from the ratio alone would round to
    // nothing for the small chart. Both must still end up with one texel.
    charts.square("large", 1e4f);
    charts.square("small", 1e-4f);
    Config config;
    // "small" is listed twice on purpose: results come back per target, so three targets give
    // three sizes and three instances from only two charts.
    const SurfaceTransferTextureRecord texture = makeTexture("atlas", true, {{"large"}, {"small"}, {"small"}});
    // These are the areas left once the margin is taken off: 0 for a 2 x 2 "Keep" texture or a 1 x
    // 1 centred one, and -1 for a 1 x 1 "Keep" texture.
    for (const Vec2<int> layout : {Vec2<int>(0, 0), Vec2<int>(-1, -1)}) {
        // Zero means no limit, while 1 and 3 go through the search for a scale that meets the
        // limit.
        for (const int maxTextures : {0, 1, 3}) {
            std::vector<Vec2<int>> sizes;
            std::vector<const Instance*> instances;
            std::vector<uint32_t> uvSets;
            std::string error;
            ASSERT_TRUE(layoutUVAtlas(config, charts.scene, texture, layout, maxTextures, 1.0, sizes, instances, uvSets,
                error))
                << error << " " << layout.x << " " << maxTextures;
            EXPECT_EQ(sizes, std::vector<Vec2<int>>(3, Vec2<int>(1, 1)));
            EXPECT_EQ(instances.size(), 3u);
        }
    }
    // And through the driver, for a 1 x 1 centred and a 2 x 2 "Keep" texture.
    for (const auto& t : {std::make_pair(Vec2<int>(1, 1), UVPackAlignType::TexelCenter),
             std::make_pair(Vec2<int>(2, 2), UVPackAlignType::Keep)}) {
        Config input;
        SurfaceTransferTextureRecord tiny = makeTexture("atlas", true, {{"large"}, {"small"}}, t.first);
        tiny.uvPackSettings.alignShape.setValue(t.second);
        // The spatial groups of a 1-texel budget hold one chart each.
        tiny.uvPackSettings.maxTextures.value = 2;
        input.surfaceTransferSettings.targets.add(&tiny);
        PackRun run;
        runPacking(charts, input, run);
        ASSERT_TRUE(run.ok) << run.error;
        // Counted over all output textures, because the two charts may end up in one atlas or in
        // two.
        int targets = 0;
        // This t is the texture index and hides the size and alignment pair of the outer loop,
        // which is no longer needed here.
        for (int t = 0; t < int(run.output.surfaceTransferSettings.targets.size()); ++t) {
            const SurfaceTransferTextureRecord& out = textureAt(run.output, t);
            for (int i = 0; i < int(out.targetSurfaces.size()); ++i, ++targets) {
                // The scale is side over atlas width, so multiplying by the atlas width gives the
                // side in texels, which must be 1.
                EXPECT_FLOAT_EQ(targetAt(out, i).UVScale.value.x * float(out.resolutionOverride.value.x), 1.0f);
            }
        }
        EXPECT_EQ(targets, 2);
    }
}

// The override names a set of the vertex list; otherwise the texture
// bake's set when the list has it; otherwise the default set.
TEST(LayoutUVAtlas, PicksTheUVSetByOverrideThenBakeSetThenDefault)
{
    ChartScene charts;
    // A set's index is its place in this list: "base" is 0, "lightmap" 1 and "extra" 2. The
    // default is the first.
    charts.chart("t", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}, 1.0f, Vec3<float>(0, 0, 0), {"base", "lightmap", "extra"});
    struct SetCase {
        bool hasOverride;
        std::string override_;
        std::string bakeSet;
        uint32_t expected;
    };
    // The second row shows that an override naming an absent set falls through to the bake set
    // instead of failing. The third shows that the override's name is ignored while its flag is
    // off, even though "extra" exists.
    const SetCase cases[] = {
        {true, "extra", "lightmap", 2}, {true, "missing", "lightmap", 1}, {false, "extra", "lightmap", 1},
        {false, "", "missing", 0}, {false, "", "", 0}};
    for (const SetCase& c : cases) {
        Config config;
        config.textureBakeSettings.uvSet.value = c.bakeSet;
        SurfaceTransferTextureRecord texture = makeTexture("atlas", true, {{"t"}});
        // The flag and the name are set separately so that a row can hold a name with the flag
        // off.
        auto& target = const_cast<TargetRecord&>(targetAt(texture, 0));
        target.hasUVSetOverride.value = c.hasOverride;
        target.UVSetOverride.value = c.override_;
        std::vector<Vec2<int>> sizes;
        std::vector<const Instance*> instances;
        std::vector<uint32_t> uvSets;
        std::string error;
        ASSERT_TRUE(layoutUVAtlas(config, charts.scene, texture, Vec2<int>(100, 100), 0, 1.0, sizes, instances, uvSets,
            error));
        EXPECT_EQ(uvSets, std::vector<uint32_t>{c.expected}) << c.override_ << " / " << c.bakeSet;
    }
}

} // namespace
