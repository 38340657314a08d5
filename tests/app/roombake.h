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
    std::string log;
};

// Bakes `scene` (the example's meshes beside it) into dir/out/<name>_...:
// `tpIndirectIllumination` alone at `size` x `size`, one sample a texel, one
// thread, MonteCarlo alone with 64 rays unless `edit` says otherwise.
inline RoomBake bakeRoom(const zrtest::TempDir& dir, const std::string& scene, const std::string& name,
    const std::function<void(zr::ZRConfigBase&)>& edit, int size = 64)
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
    const ProgramRun run = runProgram(args, dir.path());
    m.status = run.status;
    m.log = run.output;
    if (run.status != 0) {
        return m;
    }
    const std::unique_ptr<zr::Frame> image =
        readExrLayers(dir.file("out/" + name + "_lightmap_tpIndirectIllumination.exr"));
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
    return m;
}

} // namespace apptest
