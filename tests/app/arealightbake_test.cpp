// Light maps under the example's area lamp against a quadrature of the
// light that shares no code with the renderer: plates whose planes cut the
// lamp, and the example room's faces, direct light alone.
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "rectanglelightquadrature.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using zrtest::Point3;

// The example's lamp record.
const char* const LAMP = "<LightSource><Name>ceilingLight</Name><Type>AREA</Type>"
                         "<ShadowSamples>16</ShadowSamples><Color><r>4</r><g>4</g><b>4</b><a>1</a></Color>"
                         "<ObjectToWorld><r><c>0</c><c>0.25</c><c>0</c><c>0</c></r>"
                         "<r><c>0</c><c>0</c><c>1</c><c>1.99</c></r><r><c>0.25</c><c>0</c><c>0</c><c>0</c></r>"
                         "<r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld></LightSource>\n";

// R of each texel of the light map's tpIllumination, row after row: row r
// holds the texels of v from r / size to (r + 1) / size.
std::vector<float> red(Frame& frame)
{
    const Resolution size = frame.getResolution();
    std::vector<float> values(size_t(size.width) * size.height, 0.0f);
    LayerT<float>* layer = frame.getFloatLayer("tpIllumination.R");
    EXPECT_TRUE(layer);
    if (layer) {
        layer->readRegion(Region(size), values.data(), -1);
    }
    return values;
}

constexpr int PLATE_TEXELS = 40;

// A 1 x 1 plate facing +x at x = `x`, y from 0 to 1 and z from -0.5 to 0.5
// (u running along -z, v along y), alone under the lamp, GI off, one
// sample a texel: the mean of the 2 x 2 texels around (x, 0.5, 0) and (x,
// 0.9, 0) against the mean of the quadrature at their centres, within 1 %.
// At x = -0.3 the lamp lies wholly above the plate's horizon, at 0.3 wholly
// below it; in between the plate's plane cuts it.
TEST(AreaLightBake, PlatesWhosePlanesCutTheLampGetWhatTheySee)
{
    const struct {
        float x;
        // The quadrature at the two points themselves, from the issue.
        double atHalf, atNineTenths;
    } rows[] = {
        {-0.3f, -1.0, -1.0},
        {-0.1f, 0.3447, 0.8301},
        {0.0f, 0.1804, 0.4435},
        {0.1f, -1.0, 0.1649},
        {0.2f, -1.0, 0.0186},
        {0.3f, 0.0, 0.0},
    };
    apptest::Plate plate;
    plate.name = "plate";
    plate.x = -0.5f;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "plate at x = " << row.x);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string x = std::to_string(row.x);
        std::vector<std::string> args = apptest::writePlateScene(dir, {plate}, "bake.xml", PLATE_TEXELS, {},
            {{{"0", "0", "1", x}, {"0", "1", "0", "0"}, {"-1", "0", "0", "0"}, {"0", "0", "0", "1"}}}, LAMP);
        args.insert(args.end(), {"-b", "-me", "-x", "bake.xml", "-od", "out", "-o", "plate", "-d"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        const std::unique_ptr<Frame> frame = apptest::readExrLayers(dir.file("out/plate_lightmap.exr"));
        ASSERT_TRUE(frame);
        const std::vector<float> light = red(*frame);
        ASSERT_EQ(light.size(), size_t(PLATE_TEXELS * PLATE_TEXELS));
        const Point3 facing = {1.0, 0.0, 0.0};
        for (const float y : {0.5f, 0.9f}) {
            const double atPoint = zrtest::rectangleLight(zrtest::exampleLamp(), {row.x, y, 0.0}, facing, 400, true);
            const double quoted = y == 0.5f ? row.atHalf : row.atNineTenths;
            if (quoted >= 0.0) {
                EXPECT_NEAR(4.0 * atPoint, quoted, 5e-5 + 1e-3 * quoted) << "y = " << y;
            }
            const int v0 = int(std::lround(y * PLATE_TEXELS)) - 1;
            const int u0 = PLATE_TEXELS / 2 - 1;
            double baked = 0.0, expected = 0.0;
            for (int dv = 0; dv < 2; ++dv) {
                for (int du = 0; du < 2; ++du) {
                    const int u = u0 + du, v = v0 + dv;
                    baked += light[size_t(v) * PLATE_TEXELS + size_t(u)];
                    const Point3 centre = {row.x, (v + 0.5) / PLATE_TEXELS, 0.5 - (u + 0.5) / PLATE_TEXELS};
                    expected += 4.0 * zrtest::rectangleLight(zrtest::exampleLamp(), centre, facing, 400, true);
                }
            }
            baked /= 4.0;
            expected /= 4.0;
            EXPECT_NEAR(baked, expected, 0.01 * expected + 1e-6) << "y = " << y;
            std::printf("plate at x = %+.1f, y = %.1f: baked %.4f, quadrature %.4f (%+.2f %%)\n", row.x, y, baked,
                expected, expected > 0.0 ? 100.0 * (baked / expected - 1.0) : 0.0);
        }
    }
}

// The example's meshes as make_meshes writes them: face f of the three
// meshes (room, tallBox, shortBox, in that order) has the light map chart
// in cell (f % 4, f / 4) of 64 texels, inset by 8, corner 0 to corner 1
// along u and corner 0 to corner 3 along v; the boxes are placed by the
// scene's matrices (rows; translation in the fourth column).
struct Box {
    double half, height;
    double rows[3][4];
    // World from local.
    Point3 place(const Point3& p) const
    {
        return {rows[0][0] * p.x + rows[0][1] * p.y + rows[0][2] * p.z + rows[0][3],
            rows[1][0] * p.x + rows[1][1] * p.y + rows[1][2] * p.z + rows[1][3],
            rows[2][0] * p.x + rows[2][1] * p.y + rows[2][2] * p.z + rows[2][3]};
    }
    // Local from world: the rotation is orthonormal.
    Point3 local(const Point3& p) const
    {
        const Point3 d = {p.x - rows[0][3], p.y - rows[1][3], p.z - rows[2][3]};
        return {rows[0][0] * d.x + rows[1][0] * d.y + rows[2][0] * d.z,
            rows[0][1] * d.x + rows[1][1] * d.y + rows[2][1] * d.z,
            rows[0][2] * d.x + rows[1][2] * d.y + rows[2][2] * d.z};
    }
    // Whether the solid box meets the segment from a to b.
    bool blocks(const Point3& a, const Point3& b) const
    {
        const Point3 p = local(a), q = local(b);
        const double from[3] = {p.x, p.y, p.z}, to[3] = {q.x, q.y, q.z};
        const double low[3] = {-half, 0.0, -half}, high[3] = {half, height, half};
        double enter = 0.0, leave = 1.0;
        for (int k = 0; k < 3; ++k) {
            const double d = to[k] - from[k];
            if (d == 0.0) {
                if (from[k] <= low[k] || from[k] >= high[k]) {
                    return false;
                }
                continue;
            }
            double t0 = (low[k] - from[k]) / d, t1 = (high[k] - from[k]) / d;
            if (t0 > t1) {
                std::swap(t0, t1);
            }
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        return enter < leave;
    }
};

const Box TALL = {0.3, 1.2, {{0.956305, 0, 0.292372, -0.4}, {0, 1, 0, 0}, {-0.292372, 0, 0.956305, -0.35}}};
const Box SHORT = {0.3, 0.6, {{0.956305, 0, -0.292372, 0.4}, {0, 1, 0, 0}, {0.292372, 0, 0.956305, 0.3}}};

struct Face {
    const char* name;
    // Corners 0, 1 and 3 in the mesh's own space.
    Point3 c0, c1, c3;
    // 0 the room, else the box it belongs to.
    const Box* box;
};

std::vector<Face> exampleFaces()
{
    std::vector<Face> faces = {
        {"floor", {-1, 0, 1}, {1, 0, 1}, {-1, 0, -1}, nullptr},
        {"ceiling", {-1, 2, -1}, {1, 2, -1}, {-1, 2, 1}, nullptr},
        {"back wall", {-1, 0, -1}, {1, 0, -1}, {-1, 2, -1}, nullptr},
        {"left wall", {-1, 0, 1}, {-1, 0, -1}, {-1, 2, 1}, nullptr},
        {"right wall", {1, 0, -1}, {1, 0, 1}, {1, 2, -1}, nullptr},
    };
    for (const Box* box : {&TALL, &SHORT}) {
        const double h = box->half, t = box->height;
        const std::vector<Face> sides = {
            {"top", {-h, t, h}, {h, t, h}, {-h, t, -h}, box},
            {"front", {-h, 0, h}, {h, 0, h}, {-h, t, h}, box},
            {"back", {h, 0, -h}, {-h, 0, -h}, {h, t, -h}, box},
            {"left", {-h, 0, -h}, {-h, 0, h}, {-h, t, -h}, box},
            {"right", {h, 0, h}, {h, 0, -h}, {h, t, h}, box},
        };
        faces.insert(faces.end(), sides.begin(), sides.end());
    }
    return faces;
}

Point3 unit(const Point3& v)
{
    return v * (1.0 / std::sqrt(zrtest::dot(v, v)));
}

// The example's light map (examples/bake.xml) with GI off, so direct light
// alone: the mean of each face's inner 40 x 40 texels against the mean of
// the quadrature, with the boxes' shadows, at every second of them, within
// 1 %. Among the faces are the two of the tall box and the one of the
// short box whose planes cut the lamp.
TEST(AreaLightBake, ExampleFacesGetTheDirectLightOfWhatTheySee)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string config = apptest::writeExampleBake(dir, "direct.xml", [](ZRConfigBase& c) {
        c.giSettings.enableGI.value = false;
    });
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", "direct", "-d", "-rt", "1"});
    const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::unique_ptr<Frame> frame = apptest::readExrLayers(dir.file("out/direct_lightmap.exr"));
    ASSERT_TRUE(frame);
    const int size = int(frame->getResolution().width);
    ASSERT_EQ(size, 256);
    const std::vector<float> light = red(*frame);

    const std::vector<Face> faces = exampleFaces();
    for (size_t f = 0; f < faces.size(); ++f) {
        const Face& face = faces[f];
        SCOPED_TRACE(testing::Message() << "face " << f << ", " << (face.box == &TALL ? "tall box " : "")
                                        << (face.box == &SHORT ? "short box " : "") << face.name);
        const auto place = [&](const Point3& p) { return face.box ? face.box->place(p) : p; };
        const Point3 c0 = place(face.c0), e1 = place(face.c1) - c0, e3 = place(face.c3) - c0;
        const Point3 normal = unit(zrtest::cross(e1, e3));
        const int u0 = int(f % 4) * 64 + 8, v0 = int(f / 4) * 64 + 8;
        double baked = 0.0, expected = 0.0;
        int texels = 0;
        for (int v = v0 + 4; v < v0 + 44; ++v) {
            for (int u = u0 + 4; u < u0 + 44; ++u) {
                baked += light[size_t(v) * size_t(size) + size_t(u)];
                const Point3 p = c0 + e1 * ((u + 0.5 - u0) / 48.0) + e3 * ((v + 0.5 - v0) / 48.0);
                expected += 4.0 * zrtest::rectangleLight(zrtest::exampleLamp(), p, normal, 32, true,
                    [&](const Point3& q) {
                        return (face.box == &TALL || !TALL.blocks(p, q)) && (face.box == &SHORT || !SHORT.blocks(p, q));
                    });
                ++texels;
            }
        }
        baked /= 1600.0;
        expected /= double(texels);
        EXPECT_NEAR(baked, expected, 0.01 * expected + 1e-6);
        std::printf("face %2zu %-16s baked %.4f, quadrature %.4f (%+.2f %%)\n", f,
            (std::string(face.box == &TALL ? "tall " : face.box == &SHORT ? "short " : "") + face.name).c_str(),
            baked, expected, expected > 0.0 ? 100.0 * (baked / expected - 1.0) : 0.0);
    }
}

} // namespace
} // namespace zr
