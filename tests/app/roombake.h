// The example room with edits to its scene, baked small on one thread and
// read back as the mean of its bounced light: the fixture of the tests that
// hold GI integrators against each other on it.
#pragma once

#include "examplebake.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

// room.xml with each first `from` replaced by its `to`.
using RoomEdits = std::vector<std::pair<std::string, std::string>>;

inline std::string writeRoom(const zrtest::TempDir& dir, const std::string& name, const RoomEdits& edits)
{
    std::string scene = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
    for (const auto& edit : edits) {
        const size_t at = scene.find(edit.first);
        EXPECT_NE(at, std::string::npos) << edit.first;
        if (at != std::string::npos) {
            scene.replace(at, edit.first.size(), edit.second);
        }
    }
    return dir.write(name, scene);
}

// The mean of the baked bounced light (red) over the covered texels and
// its standard error, read from the differences of horizontally adjacent
// covered texels (each texel its own gather), with the run's log.
struct RoomBake {
    double mean = 0.0, standardError = 0.0;
    int texels = 0;
    int status = -1;
    // The signal that ended the program, 0 when it exited.
    int signal = 0;
    std::string log;
    // The map's red and alpha, row by row.
    std::vector<float> red, alpha;
    uint32_t width = 0, height = 0;
};

// Bakes `scene` (the example's meshes beside it) into dir/out/<name>_...:
// `tpIndirectIllumination` alone at `size` x `size`, one sample a texel, one
// thread, MonteCarlo alone with 64 rays unless `edit` says otherwise; read
// from the file of `output`; the program run as `setup` says.
inline RoomBake bakeRoom(const zrtest::TempDir& dir, const std::string& scene, const std::string& name,
    const std::function<void(zr::ZRConfigBase&)>& edit, int size = 64,
    const std::string& output = "tpIndirectIllumination", const ChildSetup& setup = ChildSetup())
{
    RoomBake m;
    const std::string config = writeExampleBake(dir, name + ".xml", [&](zr::ZRConfigBase& c) {
        c.frameSettings.resolution.value = zr::Vec2<int>(size, size);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 1;
        c.aaSettings.minSampleRate.value = 0;
        c.aaSettings.maxSampleRate.value = 0;
        c.textureBakeSettings.renderComponents.illumination.value = false;
        c.textureBakeSettings.renderComponents.indirectIllumination.value = true;
        c.giSettings.primaryIntegrator.setValue(zr::LightIntegratorType::MonteCarlo);
        c.giSettings.secondaryIntegrator.setValue(zr::LightIntegratorType::None);
        c.giSettings.mcRays.value = 64;
        edit(c);
    });
    std::vector<std::string> args = exampleSceneFiles();
    args[0] = scene;
    args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", name, "-q", "-d"});
    const ProgramRun run = runProgram(args, dir.path(), setup);
    m.status = run.status;
    m.signal = run.signal;
    m.log = run.output;
    if (run.status != 0) {
        return m;
    }
    const std::unique_ptr<zr::Frame> image =
        readExrLayers(dir.file("out/" + name + "_lightmap_" + output + ".exr"));
    if (!image) {
        return m;
    }
    const zr::Resolution resolution = image->getResolution();
    std::vector<float> red(size_t(resolution.width) * resolution.height), alpha(red.size());
    zr::LayerT<float>* r = image->getFloatLayer("R");
    zr::LayerT<float>* a = image->getFloatLayer("A");
    EXPECT_TRUE(r && a);
    if (!r || !a) {
        return m;
    }
    r->readRegion(zr::Region(resolution), red.data(), -1);
    a->readRegion(zr::Region(resolution), alpha.data(), -1);
    m.width = resolution.width;
    m.height = resolution.height;
    double sum = 0.0, differences = 0.0;
    int paired = 0;
    for (uint32_t y = 0; y < resolution.height; ++y) {
        for (uint32_t x = 0; x < resolution.width; ++x) {
            const size_t i = size_t(y) * resolution.width + x;
            if (!(alpha[i] > 0.0f)) {
                continue;
            }
            sum += red[i];
            ++m.texels;
            if (x % 2 == 0 && x + 1 < resolution.width && alpha[i + 1] > 0.0f) {
                differences += (double(red[i]) - red[i + 1]) * (double(red[i]) - red[i + 1]);
                paired += 2;
            }
        }
    }
    if (paired > 0) {
        m.mean = sum / m.texels;
        m.standardError = std::sqrt(differences * m.texels / paired) / m.texels;
    }
    m.red = std::move(red);
    m.alpha = std::move(alpha);
    return m;
}

// The example's light map holds its 15 faces' charts in a 4 x 4 grid of
// cells a quarter of the map wide, each inset by a 32nd of the map; the
// last cell is empty. A chart's inner texels, `side` x `side`, lie at the
// face's s and t of (k + 0.5) / side.
struct ChartMean {
    double mean = 0.0, standardError = 0.0;
    int side = 0;
};

// The mean red of each face's inner texels, in chart order, with its
// standard error from horizontally adjacent texels; empty when the map is
// not laid out so (its size not a multiple of 32, or the empty cell not
// where a chart would be missing).
inline std::vector<ChartMean> chartMeans(const RoomBake& bake)
{
    std::vector<ChartMean> charts;
    const uint32_t W = bake.width;
    if (W == 0 || W != bake.height || W % 32 != 0) {
        return charts;
    }
    const uint32_t cell = W / 4, inset = W / 32, side = cell - 2 * inset;
    // The map's v runs down the image's rows.
    const auto texel = [&](uint32_t chart, uint32_t i, uint32_t j) {
        const uint32_t x = (chart % 4) * cell + inset + i;
        const uint32_t y = (chart / 4) * cell + inset + j;
        return size_t(y) * W + x;
    };
    for (uint32_t chart = 0; chart < 16; ++chart) {
        ChartMean c;
        c.side = int(side);
        double sum = 0.0, differences = 0.0;
        int covered = 0, paired = 0;
        for (uint32_t j = 0; j < side; ++j) {
            for (uint32_t i = 0; i < side; ++i) {
                const size_t at = texel(chart, i, j);
                covered += bake.alpha[at] > 0.0f ? 1 : 0;
                sum += bake.red[at];
                if (i % 2 == 0 && i + 1 < side) {
                    const double d = double(bake.red[at]) - bake.red[texel(chart, i + 1, j)];
                    differences += d * d;
                    paired += 2;
                }
            }
        }
        const int n = int(side * side);
        // The edge dilation spreads the charts into most of the empty cell.
        if ((chart < 15 && covered != n) || (chart == 15 && covered == n)) {
            return {};
        }
        if (chart < 15) {
            c.mean = sum / n;
            c.standardError = std::sqrt(differences / paired / n);
            charts.push_back(c);
        }
    }
    return charts;
}

} // namespace apptest
