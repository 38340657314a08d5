// MonteCarlo completing the paths its roulette ends from a global photon
// map, over the example room baked at 64 x 64 on one thread: the map holds
// the bounced light of the lights that send it photons and nothing of the
// others, and the ended paths keep every light's direct light.
#include "roombake.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

using apptest::RoomEdits;
using apptest::writeRoom;

apptest::RoomBake bakeRoom(const zrtest::TempDir& dir, const std::string& scene, const std::string& name,
    const std::function<void(GISettingsBase&)>& gi)
{
    const apptest::RoomBake m = apptest::bakeRoom(dir, scene, name, [&gi](ZRConfigBase& c) { gi(c.giSettings); });
    EXPECT_EQ(m.status, 0) << m.log;
    return m;
}

// A second light, a window beside the lamp, as bright as ten lamps.
const char* const WINDOW_LIGHT = "\t<LightSource>\n\t\t<Name>window</Name>\n\t\t<Type>WINDOW</Type>\n"
                                 "\t\t<Color><r>80</r><g>80</g><b>80</b><a>1</a></Color>\n\t\t<ObjectToWorld>\n"
                                 "\t\t\t<r><c>0</c><c>0.25</c><c>0</c><c>0.5</c></r>\n"
                                 "\t\t\t<r><c>0</c><c>0</c><c>1</c><c>1.99</c></r>\n"
                                 "\t\t\t<r><c>0.25</c><c>0</c><c>0</c><c>0.5</c></r>\n"
                                 "\t\t\t<r><c>0</c><c>0</c><c>0</c><c>1</c></r>\n\t\t</ObjectToWorld>\n"
                                 "\t</LightSource>\n";

// The lamp sends 200,000 photons of the power that carries its light
// (its radiance is 10 pi times its colour: 2.5 pi squared over its 0.25
// area), so the map's bounced light is the paths' own. At mcDepth 0 the
// map gives every bounce after the first, at 2 a third of the paths end
// on it. A window light beside the lamp sends the map nothing: the paths
// the roulette ends keep its direct light, and the ones that go on carry
// its bounced light at the weight MonteCarlo alone gives them (at mcDepth
// 0 nothing goes on, so only its first bounce is counted).
TEST(MonteCarloOverAPhotonMap, EndedPathsKeepTheDirectLightOfEveryLight)
{
    const std::pair<std::string, std::string> photons = {"<ShadowSamples>16</ShadowSamples>",
        "<ShadowSamples>16</ShadowSamples><DiffusePhotons>200000</DiffusePhotons>"
        "<PhotonIntensity>24.674</PhotonIntensity>"};
    const struct {
        const char* name;
        RoomEdits edits;
        std::vector<int> depths;
    } rows[] = {
        {"the lamp", {photons}, {2, 0}},
        {"the lamp and a window", {photons, {"\t<Instance>", std::string(WINDOW_LIGHT) + "\t<Instance>"}}, {2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string scene = writeRoom(dir, "room.xml", row.edits);
        const apptest::RoomBake alone = bakeRoom(dir, scene, "alone", [](GISettingsBase& gi) { gi.mcDepth.value = 16; });
        ASSERT_GT(alone.texels, 1000);
        ASSERT_GT(alone.mean, 0.0);
        // The map's own estimate of the bounced light, measured apart.
        const apptest::RoomBake map = bakeRoom(dir, scene, "map", [](GISettingsBase& gi) {
            gi.primaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        });
        std::printf("%s: the photon map alone %+.1f %% of MonteCarlo alone\n", row.name,
            100.0 * (map.mean / alone.mean - 1.0));
        for (const int depth : row.depths) {
            SCOPED_TRACE(depth);
            const apptest::RoomBake over = bakeRoom(dir, scene, "over" + std::to_string(depth), [depth](GISettingsBase& gi) {
                gi.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                gi.mcDepth.value = depth;
            });
            std::printf("%s, mcDepth %d over the map: %+.1f %% of MonteCarlo alone at mcDepth 16 (standard errors "
                        "%.2f %%, %.2f %%)\n",
                row.name, depth, 100.0 * (over.mean / alone.mean - 1.0), 100.0 * over.standardError / alone.mean,
                100.0 * alone.standardError / alone.mean);
            EXPECT_NEAR(over.mean, alone.mean, 0.15 * alone.mean);
        }
    }
}

// A window light sends no photons: the map holds nothing of it, so the
// ended paths get nothing from the map and the surviving ones carry its
// light as MonteCarlo alone does.
TEST(MonteCarloOverAPhotonMap, AWindowLightsAsWithoutTheMap)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = writeRoom(dir, "window.xml", {{"<Type>AREA</Type>", "<Type>WINDOW</Type>"}});
    for (const int depth : {2, 0}) {
        SCOPED_TRACE(depth);
        const std::string tag = std::to_string(depth);
        const apptest::RoomBake alone =
            bakeRoom(dir, scene, "alone" + tag, [depth](GISettingsBase& gi) { gi.mcDepth.value = depth; });
        const apptest::RoomBake over = bakeRoom(dir, scene, "over" + tag, [depth](GISettingsBase& gi) {
            gi.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
            gi.mcDepth.value = depth;
        });
        ASSERT_GT(alone.texels, 1000);
        ASSERT_GT(alone.mean, 0.0);
        const double error =
            std::sqrt(alone.standardError * alone.standardError + over.standardError * over.standardError);
        std::printf("window light, mcDepth %d: over the map %.5f, alone %.5f (%+.1f %%, standard error %.2f %%)\n",
            depth, over.mean, alone.mean, 100.0 * (over.mean / alone.mean - 1.0), 100.0 * error / alone.mean);
        EXPECT_GT(over.mean, alone.mean - 3.0 * error);
    }
}

} // namespace
} // namespace zr
