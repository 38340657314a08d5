// The lengths a run picks for the scene (the render bias chosen when it is
// 0, the offsets of a point bake's probes) and the ones a user sets, held
// against the scene as it is: every bake kind of the example room drawn
// small or large, moved far out along a diagonal, or with its lamp just
// under its ceiling, at the default bias, at bias 0 and at every figure a
// warning advises, face by face against the room as it is. A warned bake
// need not be right, but its advice, followed, must be.
#include "examplebake.h"
#include "placedroom.h"

#include "pointcloud/arraysamples.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace zr {
namespace {

using namespace placedroom;

// Which bakes a scenario is drawn for: every kind, by direct light alone,
// or with GI alone.
enum class Drawn { Always, DirectOnly, GIOnly };

// How the example is drawn: `scale` times as large about the origin, then
// moved by `shift` along each axis; its lamp at `lampHeight` (null: 1.99,
// 0.01 under the ceiling), scaled alike.
struct Scenario {
    const char* name;
    double scale;
    double shift;
    const char* lampHeight;
    Drawn drawn;
};

const Scenario UNIT = {"unit", 1.0, 0.0, nullptr, Drawn::Always};

// Powers of two scale every coordinate exactly, so that a scaled bake
// draws the same paths as the unit one and differs only where a length
// does not follow the scene; 2^-13 and 2^10 are about 1e-4 and 1e3. At
// 1e-4 itself the coordinates round, and a GI bake is another draw of the
// same estimate.
const Scenario SCENARIOS[] = {
    UNIT,
    {"scaled 2^-13", 0x1p-13, 0.0, nullptr, Drawn::Always},
    {"scaled 2^-10", 0x1p-10, 0.0, nullptr, Drawn::Always},
    {"scaled 1e-4", 1e-4, 0.0, nullptr, Drawn::GIOnly},
    {"scaled 2^10", 0x1p10, 0.0, nullptr, Drawn::DirectOnly},
    {"moved 1e4", 1.0, 1e4, nullptr, Drawn::DirectOnly},
    {"moved 1e5", 1.0, 1e5, nullptr, Drawn::DirectOnly},
    {"moved 1e6", 1.0, 1e6, nullptr, Drawn::DirectOnly},
    {"lamp 0.0025 under the ceiling", 1.0, 0.0, "1.9975", Drawn::Always},
};

Place placeOf(const Scenario& s)
{
    Place place = {s.name, {s.shift, s.shift, s.shift}, {0, 1, 0}, 0, true};
    place.scale = s.scale;
    return place;
}

// A bake's faces: a light map's charts, RNM's per basis direction, a
// camera image's cells, or a vertex or point bake's points grouped by the
// plane they lie on in the room as drawn in metres (the plane's normal and
// distance in twentieths), which the unit room's faces are looked up by.
using FaceKey = std::vector<long>;
using Faces = std::map<FaceKey, double>;

Faces facesOf(const LitBake& bake, const Place& place, Bake kind)
{
    Faces faces;
    if (bake.points.empty()) {
        for (size_t f = 0; f < bake.faces.size(); ++f) {
            faces[{long(f)}] = bake.faces[f];
        }
        return faces;
    }
    std::map<FaceKey, int> counts;
    for (const FloatArrayPointSample* point : bake.points) {
        double d = 0.0;
        FaceKey key;
        for (int k = 0; k < 3; ++k) {
            const double n = (&point->normal.x)[k];
            d += n * ((double((&point->position.x)[k]) - place.shift[k]) / place.scale);
            key.push_back(std::lround(n * 20.0));
        }
        key.push_back(std::lround(d * 20.0));
        faces[key] += pointLight(*point, kind);
        ++counts[key];
    }
    for (auto& face : faces) {
        face.second /= counts[face.first];
    }
    return faces;
}

// The warning on the bias, if the run gave one, and what it advises: a
// bias to set (0 and at most `most`), or the scene moved to the origin.
struct Advice {
    bool warned = false;
    bool move = false;
    float most = 0.0f;
    std::string line;
};

Advice adviceOf(const std::string& output)
{
    Advice a;
    const size_t at = output.find("[WARNING]  The render bias ");
    if (at == std::string::npos) {
        return a;
    }
    a.warned = true;
    a.line = output.substr(at, output.find('\n', at) - at);
    a.move = a.line.find("move the scene towards the origin") != std::string::npos;
    const std::string most = "or to at most ";
    const size_t m = a.line.find(most);
    if (m != std::string::npos) {
        a.most = std::strtof(a.line.c_str() + m + most.size(), nullptr);
    }
    EXPECT_TRUE(a.move || a.most > 0.0f) << a.line;
    return a;
}

// One bake kind: by direct light (the example's own lamp, 16 shadow
// samples) or, for points, with the example's default GI on one thread;
// its intersections four triangles at once, or one at a time.
struct Kind {
    Bake bake;
    bool gi;
    bool sse = true;
};

std::string kindName(const Kind& k)
{
    return std::string(BAKE_NAMES[int(k.bake)]) + (k.gi ? " with GI" : "") + (k.sse ? "" : " without SSE");
}

class SceneLengths : public testing::TestWithParam<Kind> {
};

// Each scenario at the default bias and at bias 0, against the unit room
// at the default bias, face by face within 5 % of the face (and 1 % of
// the brightest face, for the texels on a shadow's edge that single
// precision moves far out); or with a warning on the bias whose advice,
// followed (each figure it names set, or the scene moved to the origin),
// bakes so without a warning. GI rows are drawn at the unit size and
// small (the scenarios drawn for GI), within 5 % of the face alone: they
// have no shadow's edge, and a point's light gathers the whole room. They
// run on one thread, so each bake is the same on every machine; they came
// within 1.4 % at 2^-13 and 2^-10 and 1.9 % at 1e-4, where the
// coordinates round. With no hit taken closer than a fixed 2.5e-7 (1e-6
// one triangle at a time), the paths from a point on an edge of the room
// at 1e-4 of its size passed through the wall beside it, and faces were
// up to 18 % dark.
TEST_P(SceneLengths, EveryBakeFollowsTheScene)
{
    const Kind kind = GetParam();
    const auto bake = [&](const Scenario& s, float bias) {
        zrtest::TempDir dir;
        ExampleExtras extras;
        extras.tag = "lengths";
        extras.lampHeight = s.lampHeight;
        extras.edit = [&](ZRConfigBase& c) {
            if (!std::isnan(bias)) {
                c.renderSettings.bias.value = bias;
            }
            if (kind.gi) {
                c.giSettings.enableGI.value = true;
                c.frameSettings.renderThreads.value = 1;
            }
            c.adsSettings.useSSE.value = kind.sse;
        };
        const Place place = placeOf(s);
        const LitBake b = bakeExample(dir, place, true, kind.bake, 0, false, &extras);
        struct {
            Faces faces;
            Advice advice;
        } out = {facesOf(b, place, kind.bake), adviceOf(b.output)};
        return out;
    };
    const auto unit = bake(UNIT, NAN);
    ASSERT_FALSE(unit.faces.empty());
    EXPECT_FALSE(unit.advice.warned) << unit.advice.line;
    double brightest = 0.0;
    for (const auto& face : unit.faces) {
        brightest = std::max(brightest, face.second);
    }
    const auto expectUnit = [&](const Faces& faces, const std::string& what) {
        SCOPED_TRACE(what);
        for (const auto& face : unit.faces) {
            const auto found = faces.find(face.first);
            ASSERT_NE(found, faces.end()) << "a face missing";
            const double u = face.second, s = found->second;
            std::printf("%s %s face %2ld unit %.5f %.5f (%+.2f %%)\n", kindName(kind).c_str(), what.c_str(),
                face.first.size() > 1 ? face.first.back() : face.first[0], u, s, u > 0.0 ? 100.0 * (s / u - 1.0) : 0.0);
            EXPECT_NEAR(s, u, 0.05 * u + (kind.gi ? 0.0 : 0.01 * brightest));
        }
    };
    for (const Scenario& s : SCENARIOS) {
        if (s.drawn == (kind.gi ? Drawn::DirectOnly : Drawn::GIOnly)) {
            continue;
        }
        for (const float bias : {NAN, 0.0f}) {
            if (&s == &SCENARIOS[0] && std::isnan(bias)) {
                continue;
            }
            const std::string what = std::string(s.name) + (std::isnan(bias) ? ", default bias" : ", bias 0");
            const auto b = bake(s, bias);
            if (!b.advice.warned) {
                expectUnit(b.faces, what);
                continue;
            }
            std::printf("%s %s: %s\n", kindName(kind).c_str(), what.c_str(), b.advice.line.c_str());
            // The advice followed.
            if (b.advice.move) {
                Scenario there = s;
                there.shift = 0.0;
                const auto moved = bake(there, bias);
                EXPECT_FALSE(moved.advice.warned) << moved.advice.line;
                expectUnit(moved.faces, what + ", moved to the origin as advised");
                continue;
            }
            for (const float advised : {0.0f, b.advice.most}) {
                const auto followed = bake(s, advised);
                EXPECT_FALSE(followed.advice.warned) << followed.advice.line;
                char figure[64];
                std::snprintf(figure, sizeof(figure), ", bias %g as advised", double(advised));
                expectUnit(followed.faces, what + figure);
            }
        }
    }
}

std::string kindTestName(const testing::TestParamInfo<Kind>& info)
{
    const char* const names[] = {
        "Texture", "DefaultGI", "MonteCarloCache", "PhotonGather", "Vertex", "Rnm", "Points", "Camera"};
    return std::string(names[int(info.param.bake)]) + (info.param.gi ? "WithGI" : "")
        + (info.param.sse ? "" : "WithoutSSE");
}

INSTANTIATE_TEST_SUITE_P(ExampleRoom, SceneLengths,
    testing::Values(Kind{Bake::Direct, false}, Kind{Bake::Vertex, false}, Kind{Bake::Points, false},
        Kind{Bake::Rnm, false}, Kind{Bake::Camera, false}, Kind{Bake::Points, true},
        Kind{Bake::Points, true, false}),
    kindTestName);

} // namespace
} // namespace zr
