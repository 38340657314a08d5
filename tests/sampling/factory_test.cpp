// The sampler factory, the buffers every kind returns, and the settings the
// samplers limit before sizing anything.
#include "sampling/adaptiveedgesupersampling.h"
#include "sampling/adaptiveedgetexturebakesampling.h"
#include "sampling/adaptiveldaa.h"
#include "sampling/distancefieldsampler.h"
#include "sampling/temporaladaptiveedgeaa.h"
#include "samplerdriver.h"
#include "samplertest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

namespace zr {
namespace {

using zrtest::driveTile;
using zrtest::tileRect;

// Modes 2, 4 and 5 each have a kind of their own; every other mode listed, including the unknown
// 99, falls back to AdaptiveLDAA. Each sampler must also reproduce a constant image.
TEST(SamplerFactory, ModeChoosesTheKind)
{
    // Pointers are stored because std::type_info cannot be copied.
    const std::pair<uint32_t, const std::type_info*> cases[] = {
        {0, &typeid(AdaptiveLDAA)},
        {1, &typeid(AdaptiveLDAA)},
        {2, &typeid(AdaptiveEdgeSuperSampling)},
        {3, &typeid(AdaptiveLDAA)},
        {4, &typeid(AdaptiveEdgeTextureBakeSampling)},
        {5, &typeid(TemporalAdaptiveEdgeAA)},
        {6, &typeid(AdaptiveLDAA)},
        {7, &typeid(AdaptiveLDAA)},
        {99, &typeid(AdaptiveLDAA)},
    };
    for (const auto& c : cases) {
        zrtest::AASettings settings;
        settings.samplingMode.setValue(c.first);
        std::unique_ptr<AntialiasInterface> sampler(createAntialiasSampler(settings, 4, false, false));
        // typeid compares the exact dynamic type, so a class derived from the expected one would
        // fail here, where a dynamic_cast would let it pass.
        EXPECT_EQ(typeid(*sampler), *c.second) << "mode " << c.first;
        EXPECT_EQ(sampler->getChannelCount(), 4u);
        // The tile bounds are inclusive: x from 2 to 9 and y from 3 to 7 give the 8 x 5 pixels
        // checked below. Starting away from 0 also exercises the tile offset.
        const zrtest::DriveResult r = driveTile(*sampler, tileRect(2, 3, 9, 7), zrtest::constantShader(0.5f));
        // The sampler was created with both buffer switches false, so the depth and motion
        // pointers must be null.
        EXPECT_EQ(r.depth, nullptr) << "mode " << c.first;
        EXPECT_EQ(r.motion, nullptr) << "mode " << c.first;
        for (int i = 0; i < 8 * 5 * 4; ++i) {
            ASSERT_NEAR(r.values[i], 0.5f, 1e-5f) << "mode " << c.first << " at " << i;
        }
    }
    zrtest::AASettings settings;
    // None of the modes above yields this kind, so it is constructed directly to check the same
    // buffer rule.
    DistanceFieldSampler field(4, false, false, settings, 20, 1.0f);
    const zrtest::DriveResult r = driveTile(field, tileRect(0, 0, 3, 3), zrtest::constantShader(1.0f));
    EXPECT_EQ(r.depth, nullptr);
    EXPECT_EQ(r.motion, nullptr);
}

// Compares the whole captured text, so an extra line, a missing one or a changed order fails as
// well as a changed value. Anyone who alters a default setting or the set-up log has to update
// these lines.
TEST(SamplerFactory, DefaultsLogTheGridSetUp)
{
    zrtest::AASettings settings;
    std::unique_ptr<AntialiasInterface> sampler;
    const std::string log = zrtest::captureLog(LOG_DEBUG, [&] {
        sampler.reset(createAntialiasSampler(settings, 4, false, false));
    });
    const char* lines[] = {
        "[DEBUG]    Adaptive Image Sampler initialize\n",
        "[DEBUG]    Min Step      : 1\n",
        "[DEBUG]    Max Step      : 4\n",
        "[DEBUG]    Min Samples   : 0\n",
        "[DEBUG]    Max Samples   : 1\n",
        "[DEBUG]    Lens Samples  : 1\n",
        "[DEBUG]    Time Samples  : 1\n",
        "[DEBUG]    Contrast      : 0.100000\n",
        "[DEBUG]    Filter Type   : Box\n",
        "[DEBUG]    Filter Width  : 1.000000\n",
        "[DEBUG]    Filter Height : 1.000000\n",
    };
    std::string expected;
    for (const char* line : lines) {
        expected += line;
    }
    EXPECT_EQ(log, expected);
}

// Uses raw pointers on purpose: the delete goes through the base class, which needs a virtual
// destructor to release what the derived sampler holds.
TEST(SamplerFactory, EveryKindIsDeletedThroughTheInterface)
{
    zrtest::AASettings settings;
    settings.motionBlur.value = true;
    // By the table in ModeChoosesTheKind, these four modes give each kind the factory can make
    // exactly once.
    for (uint32_t mode : {1u, 2u, 4u, 5u}) {
        settings.samplingMode.setValue(mode);
        AntialiasInterface* sampler = createAntialiasSampler(settings, 3, true, true);
        // The sampler is deleted straight after beginTile(), so the destructor must cope with a
        // tile that was begun and not finished.
        sampler->beginTile(tileRect(0, 0, 1, 1));
        delete sampler;
    }
    AntialiasInterface* field = new DistanceFieldSampler(4, true, false, settings, 8, 1.0f);
    delete field;
}

// The kinds the bad-settings rows run on.
enum class Kind { Grid, Edge, Temporal, Field };

// Builds a kind without going through the factory. All kinds get a depth buffer, which the test
// below reads without a null check; searchRange matters only to the field sampler.
std::unique_ptr<AntialiasInterface> makeKind(Kind kind, const AASettingsBase& settings, uint32_t channels,
    uint32_t searchRange)
{
    switch (kind) {
    case Kind::Grid:
        return std::unique_ptr<AntialiasInterface>(new AdaptiveLDAA(channels, true, true, settings));
    case Kind::Edge:
        return std::unique_ptr<AntialiasInterface>(new AdaptiveEdgeSuperSampling(channels, true, true, settings));
    case Kind::Temporal:
        return std::unique_ptr<AntialiasInterface>(new TemporalAdaptiveEdgeAA(channels, true, true, settings));
    case Kind::Field:
        return std::unique_ptr<AntialiasInterface>(
            new DistanceFieldSampler(channels, true, false, settings, searchRange, 1.0f));
    }
    return nullptr;
}

// Each row spoils one or two settings and lists the exact warnings that construction must log. A
// two-pixel tile is then driven, to show that the limited settings keep the number of requests
// bounded and the output finite.
TEST(SamplerFactory, BadSettingsAreLimitedWithOneWarning)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        Kind kind;
        // A std::function rather than a function pointer, because some of the lambdas capture nan.
        std::function<void(AASettingsBase&)> set;
        uint32_t channels;
        uint32_t searchRange;
        // The warnings' texts after "[WARNING]  Image sampler setting ".
        std::vector<const char*> warnings;
    };
    // An empty warning list is a check too: that row must construct without any warning.
    const Row rows[] = {
        {"grid dofSamples", Kind::Grid, [](AASettingsBase& s) { s.dofSamples.value = 100000; }, 4, 20,
            {"dofSamples = 100000 is out of range, using 8192"}},
        {"grid timeSamples", Kind::Grid, [](AASettingsBase& s) { s.timeSamples.value = 4294967295u; }, 4, 20,
            {"timeSamples = 4294967295 is out of range, using 8192"}},
        {"grid filterSize zero", Kind::Grid, [](AASettingsBase& s) { s.filterSize.value = Vec2<float>(0.0f, -1.0f); },
            4, 20, {"filterSize = (0, -1) is out of range, using (1, 1)"}},
        {"grid filterSize NaN", Kind::Grid, [nan](AASettingsBase& s) { s.filterSize.value = Vec2<float>(nan, 1.0f); },
            4, 20, {"filterSize = (nan, 1) is out of range, using (1, 1)"}},
        {"grid filterSize huge", Kind::Grid,
            [](AASettingsBase& s) { s.filterSize.value = Vec2<float>(1e30f, 2.0f); }, 4, 20,
            {"filterSize = (1e+30, 2) is out of range, using (16, 2)"}},
        {"edge filterSize zero", Kind::Edge, [](AASettingsBase& s) { s.filterSize.value = Vec2<float>(0.0f, -1.0f); },
            4, 20, {}},
        {"edge filterSize NaN", Kind::Edge, [nan](AASettingsBase& s) { s.filterSize.value = Vec2<float>(nan, 1.0f); },
            4, 20, {}},
        {"temporal dofSamples", Kind::Temporal,
            [](AASettingsBase& s) {
                s.dofSamples.value = 100000;
                s.motionBlur.value = true;
                // Lens and time samples multiply, so they share the limit of 8192 per point. The
                // limited dofSamples gives a lens side of 90, or 8100 requests; seven times that
                // would be 56700, so the time samples drop to 1.
                s.timeSamples.value = 7;
            },
            4, 20,
            {"dofSamples = 100000 is out of range, using 8192", "timeSamples = 7 is out of range, using 1"}},
        {"temporal timeSamples", Kind::Temporal,
            [](AASettingsBase& s) {
                s.motionBlur.value = true;
                s.timeSamples.value = 4294967295u;
            },
            4, 20, {"timeSamples = 4294967295 is out of range, using 8192"}},
        {"field maxSampleRate", Kind::Field, [](AASettingsBase& s) { s.maxSampleRate.value = 40; }, 4, 20, {}},
        {"field searchRange", Kind::Field, [](AASettingsBase&) {}, 4, 4294967295u,
            {"signedDistanceFieldPixelFilterSize = 4294967295 is out of range, using 512"}},
        {"grid channels", Kind::Grid, [](AASettingsBase&) {}, 20000, 20, {}},
        {"edge channels", Kind::Edge, [](AASettingsBase&) {}, 20000, 20, {}},
        {"temporal channels", Kind::Temporal, [](AASettingsBase&) {}, 20000, 20, {}},
        {"field channels", Kind::Field, [](AASettingsBase&) {}, 20000, 20, {}},
    };
    for (const Row& row : rows) {
        zrtest::AASettings settings;
        row.set(settings);
        std::unique_ptr<AntialiasInterface> sampler;
        // Only construction is captured, so the warnings have to appear before the first tile.
        const std::string log = zrtest::captureLog(LOG_WARNING, [&] {
            sampler = makeKind(row.kind, settings, row.channels, row.searchRange);
        });
        std::string warnings;
        // Picks out the warning lines and ignores whatever else was logged. Searching on from at +
        // 1 moves past the match just handled.
        for (size_t at = log.find("[WARNING]"); at != std::string::npos; at = log.find("[WARNING]", at + 1)) {
            // The length includes the line break: a warning at 10 whose line ends at 60 takes 51
            // characters. The expected text has the break as well.
            warnings += log.substr(at, log.find('\n', at) + 1 - at);
        }
        std::string expected;
        for (const char* w : row.warnings) {
            expected += std::string("[WARNING]  Image sampler setting ") + w + "\n";
        }
        EXPECT_EQ(warnings, expected) << row.what;
        const zrtest::DriveResult r = driveTile(*sampler, tileRect(5, 5, 6, 5), zrtest::constantShader(0.5f));
        // Requests count as the same point when x, y and grid index all agree, so what is counted
        // is the lens and time samples of one point.
        std::map<std::tuple<float, float, uint32_t>, size_t> perPoint;
        for (const SampleRequest& q : r.requests) {
            ++perPoint[std::make_tuple(q.x, q.y, q.gridIndex)];
        }
        for (const auto& p : perPoint) {
            ASSERT_LE(p.second, 8192u) << row.what;
        }
        // Two pixels with all their channels; the rows with 20000 channels check 40000 values, not
        // just the usual four per pixel.
        for (uint64_t i = 0; i < 2 * uint64_t(row.channels); ++i) {
            ASSERT_TRUE(std::isfinite(r.values[i])) << row.what << " at " << i;
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(std::isfinite(r.depth[i])) << row.what;
        }
    }
}

} // namespace
} // namespace zr
