// The example's light map as a user bakes it with examples/bake.xml: each
// mesh shows in it as in a bake of that mesh alone, two bakes on several
// threads agree, so that what remains is the integrators' noise, and the
// irradiance cache keeps the light of the final gather without it.
#include "examplebake.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

// The light map of a bake of the example on `threads` threads, written with
// its Z layer; the configuration is examples/bake.xml changed by `edit`.
std::unique_ptr<Frame> bakeExample(const zrtest::TempDir& dir, const std::string& name,
    const std::function<void(ZRConfigBase&)>& edit, const char* threads = "8")
{
    const std::string config = apptest::writeExampleBake(dir, name + ".xml", edit);
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", name, "-d", "-rt", threads});
    const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    if (run.status != 0) {
        return nullptr;
    }
    return apptest::readExrLayers(dir.file("out/" + name + "_lightmap.exr"));
}

// R + G + B of each texel, and whether the bake covered it (Z above 0).
struct Sums {
    std::vector<double> light;
    std::vector<bool> covered;
};

Sums sums(Frame& frame)
{
    const Resolution size = frame.getResolution();
    const size_t texels = size_t(size.width) * size.height;
    Sums out{std::vector<double>(texels, 0.0), std::vector<bool>(texels, false)};
    std::vector<float> values(texels);
    for (const char* channel : {"R", "G", "B"}) {
        LayerT<float>* layer = frame.getFloatLayer(std::string("tpIllumination.") + channel);
        EXPECT_TRUE(layer) << channel;
        if (layer) {
            layer->readRegion(Region(size), values.data(), -1);
            for (size_t i = 0; i < texels; ++i) {
                out.light[i] += values[i];
            }
        }
    }
    LayerT<float>* z = frame.getFloatLayer("Z");
    EXPECT_TRUE(z);
    if (z) {
        z->readRegion(Region(size), values.data(), -1);
        for (size_t i = 0; i < texels; ++i) {
            out.covered[i] = values[i] > 0.0f;
        }
    }
    return out;
}

// The relative RMS difference of R + G + B over the texels `reference`
// covers: the root of the mean squared difference over the reference's
// mean; its covered texels are counted into `covered`.
double relativeDifference(Frame& image, Frame& reference, size_t& covered)
{
    const Sums a = sums(image);
    const Sums b = sums(reference);
    double squares = 0.0, total = 0.0;
    covered = 0;
    for (size_t i = 0; i < b.light.size() && i < a.light.size(); ++i) {
        if (b.covered[i]) {
            squares += (a.light[i] - b.light[i]) * (a.light[i] - b.light[i]);
            total += b.light[i];
            ++covered;
        }
    }
    if (covered == 0 || total <= 0.0) {
        return HUGE_VAL;
    }
    return std::sqrt(squares / double(covered)) / (total / double(covered));
}

void asConfigured(ZRConfigBase&) {}

// The mean of R + G + B over the inner 40 x 40 texels of each chart: each
// of the example's 15 faces has a square chart of its own, found as a
// 4-connected piece of the covered texels.
std::vector<double> faceMeans(const Sums& s, int size)
{
    std::vector<int> piece(s.covered.size(), -1);
    std::vector<double> means;
    for (size_t start = 0; start < s.covered.size(); ++start) {
        if (!s.covered[start] || piece[start] != -1) {
            continue;
        }
        const int id = int(means.size());
        int x0 = size, y0 = size, x1 = -1, y1 = -1;
        std::vector<size_t> stack = {start};
        piece[start] = id;
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const int x = int(i % size_t(size)), y = int(i / size_t(size));
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= size || n[1] >= size) {
                    continue;
                }
                const size_t j = size_t(n[1]) * size_t(size) + size_t(n[0]);
                if (s.covered[j] && piece[j] == -1) {
                    piece[j] = id;
                    stack.push_back(j);
                }
            }
        }
        double sum = 0.0;
        const int left = (x0 + x1 + 1) / 2 - 20, top = (y0 + y1 + 1) / 2 - 20;
        for (int y = top; y < top + 40; ++y) {
            for (int x = left; x < left + 40; ++x) {
                sum += s.light[size_t(y) * size_t(size) + size_t(x)];
            }
        }
        means.push_back(x1 - x0 >= 40 && y1 - y0 >= 40 ? sum / 1600.0 : -1.0);
    }
    return means;
}

TEST(ExampleLightMap, TwoBakesOnEightThreadsAgree)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::unique_ptr<Frame> first = bakeExample(dir, "first", asConfigured);
    const std::unique_ptr<Frame> second = bakeExample(dir, "second", asConfigured);
    ASSERT_TRUE(first && second);
    size_t covered = 0;
    EXPECT_LE(relativeDifference(*first, *second, covered), 0.02);
    EXPECT_GT(covered, size_t(256 * 256 / 4));
}

// On one thread the bake draws every random number in one order: the light
// map is the same, byte for byte, from run to run.
TEST(ExampleLightMap, OneThreadBakesWriteTheSameFile)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string config = apptest::writeExampleBake(dir, "bake.xml", asConfigured);
    std::vector<std::string> images;
    for (const char* name : {"first", "second"}) {
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", name, "-d", "-rt", "1"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        images.push_back(zrtest::readFile(dir.file(std::string("out/") + name + "_lightmap_tpIllumination.exr")));
    }
    EXPECT_FALSE(images[0].empty());
    EXPECT_TRUE(images[0] == images[1]);
}

TEST(ExampleLightMap, EachMeshBakedAloneAgreesWithTheWholeBake)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::unique_ptr<Frame> whole = bakeExample(dir, "whole", asConfigured);
    ASSERT_TRUE(whole);
    size_t coveredByAll = 0;
    for (const char* mesh : {"room", "tallBox", "shortBox"}) {
        SCOPED_TRACE(mesh);
        // The same light map target, its surfaces only the one mesh; the
        // scene, and so its light, stays whole.
        const std::unique_ptr<Frame> alone = bakeExample(dir, mesh, [mesh](ZRConfigBase& c) {
            ASSERT_EQ(c.textureBakeSettings.targets.size(), 1u);
            auto& target = dynamic_cast<BakeTextureTargetBase&>(*c.textureBakeSettings.targets.at(0));
            target.targetSurfaces.clear();
            ZRCComplexTypeInstantiator<BakeShapeBase> shape;
            shape.target.value = mesh;
            target.targetSurfaces.add(&shape);
        });
        ASSERT_TRUE(alone);
        size_t covered = 0;
        EXPECT_LE(relativeDifference(*whole, *alone, covered), 0.05);
        EXPECT_GT(covered, 0u);
        coveredByAll += covered;
    }
    // No texel of the map is shared by two meshes' charts.
    size_t coveredByWhole = 0;
    const Sums all = sums(*whole);
    for (bool c : all.covered) {
        coveredByWhole += c ? 1 : 0;
    }
    EXPECT_EQ(coveredByAll, coveredByWhole);
}

// The default bake, whose irradiance cache interpolates the final gather,
// against the final gather at every sample: within 3 % on every face. On one
// thread, where a bake is the same from run to run.
TEST(ExampleLightMap, DefaultBakeKeepsTheGatheredLightOnEveryFace)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::unique_ptr<Frame> cached = bakeExample(dir, "cached", asConfigured, "1");
    const std::unique_ptr<Frame> gathered = bakeExample(dir, "gathered",
        [](ZRConfigBase& c) { c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off); }, "1");
    ASSERT_TRUE(cached && gathered);
    const int size = int(cached->getResolution().width);
    const std::vector<double> baked = faceMeans(sums(*cached), size);
    const std::vector<double> expected = faceMeans(sums(*gathered), size);
    ASSERT_EQ(baked.size(), 15u);
    ASSERT_EQ(expected.size(), 15u);
    for (size_t f = 0; f < baked.size(); ++f) {
        ASSERT_GT(expected[f], 0.0) << "face " << f;
        EXPECT_NEAR(baked[f], expected[f], 0.03 * expected[f]) << "face " << f;
        std::printf("face %zu: %+.2f %%\n", f, 100.0 * (baked[f] / expected[f] - 1.0));
    }
}

} // namespace
} // namespace zr
