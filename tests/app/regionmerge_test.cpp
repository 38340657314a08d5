// The farm workflow of the example: the light map baked in two regions on
// their own, the parts merged with -rm, against a bake of the whole.
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "frame/normalizedlayers.h"
#include "imageio/exrreader.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

using apptest::ProgramRun;
using apptest::runProgram;

// Runs the program as a render farm would: bakes regions of a light map to separate OpenEXR files,
// merges them in another run, and compares the result with a bake of the whole or checks the
// refusal it prints. The first tests use the example scene through the helpers below, the later
// ones small plate scenes. In each test the configurations are written first, then the bakes fill
// the "out" folder, and the merges read from it by relative path. Refusals are checked by exit
// status, by the exact log lines and by the absence of a merged image.
constexpr int SIZE = 256;

using zrtest::contains;

// The example configuration as every run of the workflow shares it: one
// sample per texel, at which bakes of the example vary least (two bakes of
// the whole differ by 0.4 to 0.7 %, against 0.7 to 0.8 % with the example's
// adaptive sampling, which interpolates between texels).
void sharedSettings(ZRConfigBase& c)
{
    c.aaSettings.minSampleRate.value = 0;
    c.aaSettings.maxSampleRate.value = 0;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 2;
}

// The shared settings are applied before the region, so a settings function cannot undo the region
// fields. The returned string is what the bake takes after -x.
std::string writeRegionBake(const zrtest::TempDir& dir, const std::string& name, Vec2<int> lowerLeft,
    Vec2<int> topRight, const std::function<void(ZRConfigBase&)>& settings)
{
    return apptest::writeExampleBake(dir, name, [&](ZRConfigBase& c) {
        settings(c);
        c.frameSettings.regionRender.value = true;
        c.frameSettings.regionLowerLeft.value = lowerLeft;
        c.frameSettings.regionTopRight.value = topRight;
    });
}

ProgramRun runOnExample(const zrtest::TempDir& dir, const std::vector<std::string>& words)
{
    // The scene files come first and the words after them. The child works in the temporary
    // folder, so "out" and the merge inputs are given relative to it.
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(args, dir.path());
}

std::vector<float> plane(Frame& frame, const std::string& name)
{
    // The size is fixed at SIZE x SIZE, so this reads whole or merged light maps and not a single
    // region; the caller checks the resolution first. A missing layer fails the test and leaves
    // zeros.
    std::vector<float> values(size_t(SIZE) * SIZE);
    LayerT<float>* layer = frame.getFloatLayer(name);
    EXPECT_TRUE(layer) << name;
    if (layer) {
        layer->readRegion(Region(Resolution(SIZE, SIZE)), values.data(), -1);
    }
    return values;
}

// Parts baked with normalizeValues leave the normalisation to the merge,
// which normalises the whole as a bake of the whole does: each part alone
// would have its own range (the tall box's maximum is 14.7 in the lower
// half, 2.2 in the upper).
TEST(RegionMerge, PartsBakedApartAgreeWithTheWholeBake)
{
    // With normalisation the light's channels are read by number instead of by the letters R, G
    // and B, so each case names its own.
    const struct {
        const char* name;
        bool normalize;
        // The light's channels in the light map.
        std::vector<std::string> channels;
        // The relative RMS difference allowed: two bakes of the whole differ
        // by about 0.5 %, the merged regions by 0.8 to 1 % (1 to 1.4 % a
        // channel once normalised).
        double tolerance;
    } cases[] = {
        {"as baked", false, {"tpIllumination.R", "tpIllumination.G", "tpIllumination.B"}, 0.02},
        {"normalised", true, {"tpIllumination0", "tpIllumination1", "tpIllumination2"}, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const auto settings = [&](ZRConfigBase& config) {
            sharedSettings(config);
            config.textureBakeSettings.normalize.normalizeValues.value = c.normalize;
        };
        const std::string whole = apptest::writeExampleBake(dir, "whole.xml", settings);
        // The two regions meet at row 128 without overlap, as the top right corner is exclusive:
        // 256 x 128 texels each, together the full 256 x 256.
        const std::string lower = writeRegionBake(dir, "lower.xml", {0, 0}, {SIZE, SIZE / 2}, settings);
        const std::string upper = writeRegionBake(dir, "upper.xml", {0, SIZE / 2}, {SIZE, SIZE}, settings);

        const struct {
            std::string config, name;
        } bakes[] = {{whole, "whole"}, {lower, "lower"}, {upper, "upper"}};
        for (const auto& bake : bakes) {
            SCOPED_TRACE(bake.name);
            const ProgramRun run =
                runOnExample(dir, {"-b", "-me", "-x", bake.config, "-od", "out", "-o", bake.name, "-d"});
            ASSERT_EQ(run.status, 0) << run.output;
        }
        // The merge runs with the configuration of the whole bake, which sets no region, so its
        // output has the full resolution. It also carries the normalizeValues switch that the
        // merge acts on.
        const ProgramRun merge = runOnExample(dir, {"-x", whole, "-od", "out", "-o", "merged", "-d", "-rm",
            "lightmap", "out/lower_lightmap.exr", "out/upper_lightmap.exr", "-me"});
        ASSERT_EQ(merge.status, 0) << merge.output;
        EXPECT_FALSE(contains(merge.output, "[ERROR]")) << merge.output;
        // The value ranges come from the merge, over the whole.
        EXPECT_EQ(std::filesystem::exists(dir.file("out/merged_lightmap.xml")), c.normalize);

        const std::unique_ptr<Frame> baked = apptest::readExrLayers(dir.file("out/whole_lightmap.exr"));
        const std::unique_ptr<Frame> merged = apptest::readExrLayers(dir.file("out/merged_lightmap.exr"));
        ASSERT_TRUE(baked && merged);
        ASSERT_EQ(baked->getResolution(), Resolution(SIZE, SIZE));
        ASSERT_EQ(merged->getResolution(), Resolution(SIZE, SIZE));
        // The same texels are covered, and their light agrees to within the
        // noise of the integrators.
        const std::vector<float> bakedZ = plane(*baked, "Z");
        const std::vector<float> mergedZ = plane(*merged, "Z");
        // Both sums run over the three channels together, so the result is one figure for the
        // light and a dark channel weighs little.
        double difference = 0.0, reference = 0.0;
        size_t covered = 0;
        for (const std::string& channel : c.channels) {
            const std::vector<float> b = plane(*baked, channel);
            const std::vector<float> m = plane(*merged, channel);
            for (size_t i = 0; i < b.size(); ++i) {
                // Coverage is compared before the light, and a mismatch ends the test at the first
                // such texel instead of reporting thousands. Texels with no surface are left out
                // of the sums.
                ASSERT_EQ(bakedZ[i] > 0.0f, mergedZ[i] > 0.0f) << "texel " << i % SIZE << ", " << i / SIZE;
                if (bakedZ[i] > 0.0f) {
                    difference += (double(m[i]) - b[i]) * (double(m[i]) - b[i]);
                    reference += double(b[i]) * b[i];
                    ++covered;
                }
            }
        }
        // A covered texel counts once for each of the three channels, so passing 32768 takes at
        // least 10923 covered texels of the 65536. Together with the check on the reference, this
        // keeps an empty or black bake from passing and the division below defined.
        ASSERT_GT(covered, size_t(SIZE) * SIZE / 2);
        ASSERT_GT(reference, 0.0);
        // The root of the summed squared differences over the summed squared reference is the
        // relative RMS difference. If each merged value were 2.02 where the whole has 2, the ratio
        // would be 0.0004 / 4, its root 0.01, and a tolerance of 0.02 would hold.
        EXPECT_LE(std::sqrt(difference / reference), c.tolerance);
    }
}

// Bakes two halves with -e, which leaves them without a Z layer, and expects both the region merge
// and the image merge to name each part and write nothing.
TEST(RegionMerge, PlainPartsAreRefusedWithTheReason)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const auto small = [](ZRConfigBase& c) {
        // The resolution has to agree with the two 16 x 8 regions below, which split this light
        // map at row 8.
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.giSettings.enableGI.value = false;
        sharedSettings(c);
    };
    const std::string whole = apptest::writeExampleBake(dir, "whole.xml", small);
    const std::string lower = writeRegionBake(dir, "lower.xml", {0, 0}, {16, 8}, small);
    const std::string upper = writeRegionBake(dir, "upper.xml", {0, 8}, {16, 16}, small);
    for (const auto& part : {std::make_pair(lower, "lower"), std::make_pair(upper, "upper")}) {
        const ProgramRun run = runOnExample(dir, {"-b", "-e", "-x", part.first, "-od", "out", "-o", part.second, "-d"});
        ASSERT_EQ(run.status, 0) << run.output;
    }
    // With -e the pass name becomes part of the file name, whereas -me writes a single
    // <name>_lightmap.exr.
    const std::vector<std::string> parts = {"out/lower_lightmap_tpIllumination.exr",
        "out/upper_lightmap_tpIllumination.exr"};
    // The two actions end with different exit statuses for the same inputs: 9 for -rm, and 1 for
    // -im, which goes on to report that it has no Z channel to write.
    const struct {
        const char* action;
        int status;
        std::string after;
    } cases[] = {
        {"-rm", 9, ""},
        {"-im", 1, "[ERROR]    No Z channel output, aborting\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const ProgramRun run = runOnExample(dir, {"-x", whole, "-od", "out", "-o", "merged", "-d", c.action,
            "lightmap", parts[0], parts[1], "-me"});
        EXPECT_EQ(run.status, c.status) << run.output;
        // The search position moves past each line found, so the lines must come in the order of
        // the inputs, and what is left after the last one is searched for the action's closing
        // message.
        size_t at = 0;
        for (const std::string& part : parts) {
            const std::string line = "[ERROR]    Merge input " + part
                + " has no Z layer: write the parts with -me (multi-layer OpenEXR)\n";
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "---\n" << run.output;
            // Searching again from one character further on shows that the line is not repeated
            // later in the output.
            EXPECT_EQ(run.output.find(line, found + 1), std::string::npos) << run.output;
            at = found + line.size();
        }
        EXPECT_TRUE(contains(run.output.substr(at), c.after)) << run.output;
        EXPECT_FALSE(contains(run.output, "Source Z layer not found")) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/merged_lightmap.exr")));
    }
}

// Bakes a set of parts once, then merges them in different combinations. Only the two halves that
// tile the light map are accepted; gaps, a repeated file and inputs without Z are each refused
// with their own lines.
TEST(RegionMerge, PartsThatDoNotFillTheLightMapAreRefused)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    apptest::Plate plate;
    plate.name = "plate";
    const std::vector<apptest::Plate> plates = {plate};
    constexpr int SMALL = 32;
    const std::vector<std::string> scene = apptest::writePlateScene(dir, plates, "whole.xml", SMALL);
    // The halves are 32 x 16 texels each. "band" starts where the upper half does but stops at row
    // 24, so it leaves the top 8 rows empty. "plain" has the upper half's region and differs in
    // its format only.
    const struct {
        const char* name;
        Vec2<int> lowerLeft, topRight;
        const char* format;
    } parts[] = {
        {"lower", {0, 0}, {SMALL, SMALL / 2}, "-me"},
        {"upper", {0, SMALL / 2}, {SMALL, SMALL}, "-me"},
        {"band", {0, SMALL / 2}, {SMALL, SMALL * 3 / 4}, "-me"},
        {"plain", {0, SMALL / 2}, {SMALL, SMALL}, "-e"},
        // Whole images, for the image merge.
        {"layered", {0, 0}, {SMALL, SMALL}, "-me"},
        {"flat", {0, 0}, {SMALL, SMALL}, "-e"},
    };
    for (const auto& part : parts) {
        const std::string config = std::string(part.name) + ".xml";
        apptest::writePlateScene(dir, plates, config, SMALL, [&](ZRConfigBase& c) {
            c.frameSettings.regionRender.value = true;
            c.frameSettings.regionLowerLeft.value = part.lowerLeft;
            c.frameSettings.regionTopRight.value = part.topRight;
        });
        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-b", part.format, "-x", config, "-od", "out", "-o", part.name, "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << part.name << "\n" << run.output;
    }
    // The lower part under a second name.
    ASSERT_EQ(symlink(dir.file("out/lower_lightmap.exr").c_str(), dir.file("out/again.exr").c_str()), 0);
    const std::string lower = "out/lower_lightmap.exr", upper = "out/upper_lightmap.exr";
    const std::string plain = "out/plain_lightmap_tpIllumination.exr";
    // A plain part and a multi-layer one give the same lines in either
    // order.
    const std::string layered = "out/layered_lightmap.exr", flat = "out/flat_lightmap_tpIllumination.exr";
    // Builds the expected lines in the order they must appear. The argument is the input without
    // Z, whichever place it has on the command line; the multi-layer input is not named in an
    // error.
    const auto mixed = [](const std::string& part, bool images) {
        std::vector<std::string> lines = {
            "[ERROR]    Merge input " + part + " has no Z layer: write the parts with -me (multi-layer OpenEXR)\n",
            "[WARNING]  Layers differs in files to be merged\n"};
        if (images)
            lines.push_back("[ERROR]    No Z channel output, aborting\n");
        return lines;
    };
    // The counts in the messages are texels: the lower half fills 32 * 16 = 512 of 1024, and the
    // band adds 32 * 8 = 256, which makes 768.
    const struct {
        const char* name;
        const char* action;
        std::vector<std::string> inputs;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"both halves", "-rm", {lower, upper}, 0, {}},
        {"one half", "-rm", {lower}, 9,
            {"[ERROR]    Merge parts fill 512 of the 32 x 32 texels of the light map\n"}},
        {"the same half twice", "-rm", {lower, "out/again.exr"}, 9,
            {"[ERROR]    Merge input out/again.exr is given twice\n"}},
        {"a band of another height", "-rm", {lower, "out/band_lightmap.exr"}, 9,
            {"[ERROR]    Merge parts fill 768 of the 32 x 32 texels of the light map\n"}},
        {"a plain part after a multi-layer one", "-rm", {lower, plain}, 9, mixed(plain, false)},
        {"a plain part before a multi-layer one", "-rm", {plain, lower}, 9, mixed(plain, false)},
        {"a plain image after a multi-layer one", "-im", {layered, flat}, 1, mixed(flat, true)},
        {"a plain image before a multi-layer one", "-im", {flat, layered}, 1, mixed(flat, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-x", "whole.xml", "-od", "out", "-o", "merged", "-d", "-me", c.action, "lightmap"});
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            // The search goes on from the end of the previous match, so the expected lines must
            // appear in the listed order. The assertion stops the test before npos could be used
            // as a position.
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "---\n" << run.output;
            at = found + line.size();
            // Once each.
            EXPECT_EQ(run.output.find(line, at), std::string::npos) << line << "---\n" << run.output;
        }
        // A merged image may exist after a successful run and after no other, so a refused merge
        // must not leave a partial file.
        EXPECT_EQ(std::filesystem::exists(dir.file("out/merged_lightmap.exr")), c.status == 0);
        if (c.status == 0) {
            EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
            // The cases share one folder. Left in place, this image would make the check above
            // fail for the refused merges that follow.
            std::filesystem::remove(dir.file("out/merged_lightmap.exr"));
        }
    }
}

// Two plates side by side in the light map, for the wide layers' merges: A
// on the left of the UV square, B on the right.
std::vector<apptest::Plate> twoPlates()
{
    // At 32 texels the charts end at 14.4 and start again at 17.6, so a few columns between the
    // plates belong to neither. Both charts take the full height, so a split into lower and upper
    // halves cuts through both plates.
    apptest::Plate a, b;
    a.name = "a";
    a.uvs = {0, 0, 0.45f, 0, 0.45f, 1, 0, 1};
    b.name = "b";
    b.x = 1.1f;
    b.uvs = {0.55f, 0, 1, 0, 1, 1, 0.55f, 1};
    return {a, b};
}

// The occurrences of `text` in `in`.
size_t countOf(const std::string& in, const std::string& text)
{
    size_t count = 0;
    // Each search starts after the previous match, so overlapping occurrences count once: "aa" is
    // found once in "aaa". The text must not be empty, as the position would then never advance.
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// A pass written wide (the combined illumination: six values) is merged
// from its channels back into the layer it was written from, so that parts
// baked apart merge to what a bake of the whole writes (without GI the
// halves match the whole to the last bit or about). The merge normalises
// the whole, the fourth values too with normalizeAlpha on, and its value
// ranges then hold all six values of each shape.
TEST(RegionMerge, WideLayersMergeToWhatTheWholeBakeWrites)
{
    constexpr int SMALL = 32;
    // Makes the channel names of a wide layer, counted from 0: a count of 6 gives the prefix
    // followed by 0 to 5, so the fourth value is the channel ending in 3.
    auto numbered = [](const std::string& prefix, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(prefix + std::to_string(i));
        }
        return names;
    };
    // With the illumination pass on, the wide pass has its own name and tpIllumination is an RGBA
    // layer, which makes ten channels to compare. With it off, the wide pass is written under the
    // name tpIllumination.
    std::vector<std::string> besideIllumination = numbered("tpFullandIndirectIllumination", 6);
    besideIllumination.insert(besideIllumination.end(),
        {"tpIllumination.R", "tpIllumination.G", "tpIllumination.B", "tpIllumination.A"});
    // The range counts are values times shapes: six values for two plates give 12. Without
    // normalizeAlpha the fourth value has no range, which leaves five for each plate, so 10.
    const struct {
        const char* name;
        bool illumination;
        bool normalize, normalizeAlpha;
        const char* action;
        std::vector<std::string> channels;
        // The "ComponentMinMax" items of the merge's value ranges.
        size_t ranges;
    } cases[] = {
        {"beside the illumination pass", true, false, false, "-rm", besideIllumination, 0},
        {"alone", false, false, false, "-rm", numbered("tpIllumination", 6), 0},
        {"normalised with normalizeAlpha", false, true, true, "-rm", numbered("tpIllumination", 6), 12},
        {"normalised without normalizeAlpha", false, true, false, "-rm", numbered("tpIllumination", 6), 10},
        {"the image merge of a whole bake", true, false, false, "-im", besideIllumination, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::vector<apptest::Plate> plates = twoPlates();
        // The whole and both parts are written with these same settings, so the region is the only
        // difference between their configurations.
        const auto settings = [&](ZRConfigBase& config) {
            auto& components = config.textureBakeSettings.renderComponents;
            components.illumination.value = c.illumination;
            components.fullAndIndirectIllumination.value = true;
            config.textureBakeSettings.normalize.normalizeValues.value = c.normalize;
            config.textureBakeSettings.normalize.normalizeAlpha.value = c.normalizeAlpha;
        };
        const std::vector<std::string> scene = apptest::writePlateScene(dir, plates, "whole.xml", SMALL, settings);
        const struct {
            const char* name;
            Vec2<int> lowerLeft, topRight;
        } parts[] = {{"lower", {0, 0}, {SMALL, SMALL / 2}}, {"upper", {0, SMALL / 2}, {SMALL, SMALL}}};
        std::vector<std::string> bakes = {"whole.xml"};
        for (const auto& part : parts) {
            apptest::writePlateScene(dir, plates, std::string(part.name) + ".xml", SMALL, [&](ZRConfigBase& config) {
                // This runs before the region fields are set, and captures the case by reference,
                // so it is used only within this pass of the loop.
                settings(config);
                config.frameSettings.regionRender.value = true;
                config.frameSettings.regionLowerLeft.value = part.lowerLeft;
                config.frameSettings.regionTopRight.value = part.topRight;
            });
            bakes.push_back(std::string(part.name) + ".xml");
        }
        for (const std::string& bake : bakes) {
            std::vector<std::string> args = scene;
            // Drops the four characters of ".xml", so that "lower.xml" is baked to the output name
            // "lower".
            const std::string name = bake.substr(0, bake.size() - 4);
            args.insert(args.end(), {"-b", "-me", "-x", bake, "-od", "out", "-o", name, "-d"});
            const ProgramRun run = runProgram(args, dir.path());
            ASSERT_EQ(run.status, 0) << bake << "\n" << run.output;
        }
        // The whole bake normalised its layer; its image says so.
        const std::unique_ptr<Frame> baked = apptest::readExrLayers(dir.file("out/whole_lightmap.exr"));
        ASSERT_TRUE(baked);
        EXPECT_EQ(normalizedLayers(*baked),
            c.normalize ? std::set<std::string>{"tpIllumination"} : std::set<std::string>());

        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-x", "whole.xml", "-od", "out", "-o", "merged", "-d", "-me", c.action, "lightmap"});
        // The region merge takes the two halves. The image merge takes the finished whole as its
        // single input, so it must give back what it read.
        if (std::string(c.action) == "-rm") {
            args.insert(args.end(), {"out/lower_lightmap.exr", "out/upper_lightmap.exr"});
        } else {
            args.push_back("out/whole_lightmap.exr");
        }
        const ProgramRun merge = runProgram(args, dir.path());
        EXPECT_EQ(merge.status, 0) << merge.output;
        // The checks below need the merged files. Moving on here still runs the remaining cases,
        // where a fatal assertion would end the test.
        if (merge.status != 0) {
            continue;
        }
        EXPECT_FALSE(contains(merge.output, "[ERROR]")) << merge.output;
        // The warning is due only when values are normalised and the fourth is exempt, and then
        // exactly once in the merge's output.
        EXPECT_EQ(countOf(merge.output, "normalizeAlpha is off"), c.normalize && !c.normalizeAlpha ? 1u : 0u)
            << merge.output;
        if (c.ranges) {
            const std::string ranges = zrtest::readFile(dir.file("out/merged_lightmap.xml"));
            EXPECT_EQ(countOf(ranges, "<ComponentMinMax>"), c.ranges) << ranges;
            // The ranges are compared as text with those of the whole bake, so the merge must
            // arrive at the same numbers, written in the same order.
            EXPECT_EQ(ranges, zrtest::readFile(dir.file("out/whole_lightmap.xml")));
        }

        const std::unique_ptr<Frame> merged = apptest::readExrLayers(dir.file("out/merged_lightmap.exr"));
        ASSERT_TRUE(merged);
        ASSERT_EQ(merged->getResolution(), Resolution(SMALL, SMALL));
        // The mark that names the normalised layers has to survive the merge, as it is what a
        // later merge would refuse the image by.
        EXPECT_EQ(normalizedLayers(*merged), normalizedLayers(*baked));
        std::vector<float> bakedZ(SMALL * SMALL), mergedZ(SMALL * SMALL);
        baked->getFloatLayer("Z")->readRegion(Region(Resolution(SMALL, SMALL)), bakedZ.data(), -1);
        merged->getFloatLayer("Z")->readRegion(Region(Resolution(SMALL, SMALL)), mergedZ.data(), -1);
        size_t covered = 0;
        float fourthMax = 0.0f;
        for (const std::string& channel : c.channels) {
            SCOPED_TRACE(channel);
            std::vector<float> b(SMALL * SMALL), m(SMALL * SMALL);
            // Both layers must be there before they are read, as the pointers are used directly
            // below.
            ASSERT_TRUE(baked->getFloatLayer(channel) && merged->getFloatLayer(channel));
            baked->getFloatLayer(channel)->readRegion(Region(Resolution(SMALL, SMALL)), b.data(), -1);
            merged->getFloatLayer(channel)->readRegion(Region(Resolution(SMALL, SMALL)), m.data(), -1);
            for (size_t i = 0; i < b.size(); ++i) {
                ASSERT_EQ(bakedZ[i] > 0.0f, mergedZ[i] > 0.0f) << "texel " << i;
                if (bakedZ[i] > 0.0f) {
                    // The tolerance is relative above 1 and absolute below it: 5e-4 for a value of
                    // 50, and 1e-5 for one of 0.01, where a relative bound would be too tight for
                    // rounding.
                    ASSERT_NEAR(m[i], b[i], 1e-5f * std::max(1.0f, std::fabs(b[i]))) << "texel " << i;
                    ++covered;
                    // Only the merged values are tracked. In the cases that have this channel it
                    // is the fourth value, the one normalizeAlpha decides about.
                    if (channel == "tpIllumination3") {
                        fourthMax = std::max(fourthMax, m[i]);
                    }
                }
            }
        }
        // Texels are counted once per channel, so the bound grows with the channels: 3072 for six
        // of them. The charts take 0.9 of the width, so a proper bake lies well above half.
        EXPECT_GT(covered, c.channels.size() * SMALL * SMALL / 2);
        // The fourth value (the full light's red) is above 1 where the lamp
        // is near, and normalised with the switch only.
        if (c.normalize) {
            // The comparison works both ways: with the switch on the maximum must not exceed 1,
            // and with it off it must, which shows that the value was left alone.
            EXPECT_EQ(fourthMax <= 1.0f, c.normalizeAlpha) << fourthMax;
        }
    }
}

// A part or image whose bake normalised its layers would be normalised
// again by the merge: such inputs are refused. A bake that normalises a wide
// layer without normalizeAlpha says so once, whatever its targets.
TEST(RegionMerge, InputsTheirBakeNormalisedAreRefused)
{
    constexpr int SMALL = 16;
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::vector<apptest::Plate> plates = twoPlates();
    const auto normalised = [](ZRConfigBase& config) {
        // With the illumination pass off, the wide pass takes the name tpIllumination, which the
        // warning and the refusal below both quote.
        config.textureBakeSettings.renderComponents.illumination.value = false;
        config.textureBakeSettings.renderComponents.fullAndIndirectIllumination.value = true;
        config.textureBakeSettings.normalize.normalizeValues.value = true;
        // A second target of the same surfaces.
        auto* first = dynamic_cast<ZRCComplexTypeInstantiator<BakeTextureTargetBase>*>(
            config.textureBakeSettings.targets.at(0));
        // A copy of the first target keeps its surfaces and settings. Only the texture name
        // changes, which gives the second target a file of its own.
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> second(*first);
        second.textureName.value = "second";
        config.textureBakeSettings.targets.add(&second);
    };
    const std::vector<std::string> scene = apptest::writePlateScene(dir, plates, "whole.xml", SMALL, normalised);
    std::vector<std::string> args = scene;
    args.insert(args.end(), {"-b", "-me", "-x", "whole.xml", "-od", "out", "-o", "whole", "-d"});
    const ProgramRun bake = runProgram(args, dir.path());
    ASSERT_EQ(bake.status, 0) << bake.output;
    // The line is expected once although two targets are baked, so a warning given per target
    // would fail here.
    EXPECT_EQ(countOf(bake.output, "[WARNING]  normalizeAlpha is off: value 4 of tpIllumination is left as it is\n"),
        1u) << bake.output;
    // Shows that the second target was really baked; without it the single warning above would
    // prove nothing.
    ASSERT_TRUE(std::filesystem::exists(dir.file("out/whole_second.exr"))) << bake.output;

    // The input is a complete light map with a Z layer, so neither unfilled texels nor a missing Z
    // can be the reason for the refusal.
    const std::string input = "out/whole_lightmap.exr";
    const std::string refusal = "[ERROR]    Merge input " + input
        + " holds layers its bake normalised (tpIllumination): merges take parts baked without normalisation "
          "(the merge normalises)\n";
    // Here both actions end with status 9, unlike inputs without Z, for which the image merge ends
    // with 1.
    for (const char* action : {"-im", "-rm"}) {
        SCOPED_TRACE(action);
        std::vector<std::string> merge = scene;
        merge.insert(merge.end(), {"-x", "whole.xml", "-od", "out", "-o", "merged", "-d", "-me", action, "lightmap", input});
        const ProgramRun run = runProgram(merge, dir.path());
        EXPECT_EQ(run.status, 9) << run.output;
        EXPECT_EQ(countOf(run.output, refusal), 1u) << run.output;
        // Neither action may write an image, so this also holds for the second one, which runs in
        // the same folder.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/merged_lightmap.exr")));
    }
}

} // namespace
} // namespace zr
