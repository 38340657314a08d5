// Small models as users bake them: a cup, a gem, a watch and a vase on a
// table in a room, a character's head, torso, arm and finger there, a
// hydrant in a street. Each is baked alone and with what it stands on (its
// table, or the street) as a second target, by every kind of bake (its
// light map, a vertex bake, a point bake of its vertices, a camera's view
// of it), with the default GI at the default bias, and held against a
// cache-free MonteCarlo bake of the same scene. Where the run says that the
// bias is large against the model, the bake is held at the figure it
// gives instead. Its direct light is held against the scene drawn 100 times
// as large.
#include "examplebake.h"
#include "placedroom.h"

#include "../sceneio/meshfixture.h"
#include "scene/scenelength.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zr {
namespace {

using placedroom::drawnLarger;
using placedroom::number;

// A profile revolved about the y axis in `segments` steps, its faces facing
// out, with a "lightmap" uv set that lays the steps side by side (u around,
// v along the profile) and no two faces on one texel.
sceneiotest::MeshSpec lathe(const std::string& name, const std::vector<std::pair<float, float>>& profile,
    int segments)
{
    sceneiotest::MeshSpec spec;
    spec.name = name;
    spec.uvSetNames = {"lightmap"};
    const size_t rows = profile.size();
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int s = 0; s <= segments; ++s) {
        const double a = 2.0 * M_PI * double(s) / double(segments);
        for (size_t k = 0; k < rows; ++k) {
            const float r = profile[k].first, y = profile[k].second;
            // The profile's normal: its tangent turned outwards.
            const size_t before = k == 0 ? 0 : k - 1, after = k + 1 < rows ? k + 1 : rows - 1;
            const double dr = double(profile[after].first) - profile[before].first;
            const double dy = double(profile[after].second) - profile[before].second;
            const double length = std::sqrt(dr * dr + dy * dy);
            const double nr = length > 0.0 ? dy / length : 0.0, ny = length > 0.0 ? -dr / length : 1.0;
            const float p[3] = {float(r * std::cos(a)), y, float(r * std::sin(a))};
            spec.addVertex(p[0], p[1], p[2], float(nr * std::cos(a)), float(ny), float(nr * std::sin(a)));
            spec.uvs.push_back(0.02f + 0.96f * float(s) / float(segments));
            spec.uvs.push_back(0.02f + 0.96f * float(k) / float(rows - 1));
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], p[c]);
                hi[c] = std::max(hi[c], p[c]);
            }
        }
    }
    std::vector<uint32_t> indices;
    for (int s = 0; s < segments; ++s) {
        for (size_t k = 0; k + 1 < rows; ++k) {
            const uint32_t a = uint32_t(s * rows + k), b = uint32_t((s + 1) * rows + k);
            // Counter-clockwise seen from outside, the profile running up.
            indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    }
    spec.groups.push_back({"white", indices});
    for (int c = 0; c < 3; ++c) {
        spec.boundsMin[c] = lo[c];
        spec.boundsMax[c] = hi[c];
    }
    return spec;
}

// A closed cylinder `across` wide and `high` tall, its base at 0.
std::vector<std::pair<float, float>> cylinder(float across, float high)
{
    const float r = across / 2.0f;
    return {{0.0f, 0.0f}, {r, 0.0f}, {r, 0.02f * high}, {r, 0.98f * high}, {r, high}, {0.0f, high}};
}

// A vessel: a foot, a belly, a neck, an open rim (one sheet).
std::vector<std::pair<float, float>> vessel(float across, float high, bool cup)
{
    static const float VASE[][2] = {{0.0f, 0.0f}, {0.55f, 0.0f}, {0.6f, 0.03f}, {0.75f, 0.1f}, {0.92f, 0.22f},
        {1.0f, 0.36f}, {0.95f, 0.5f}, {0.78f, 0.64f}, {0.52f, 0.78f}, {0.42f, 0.86f}, {0.46f, 0.94f},
        {0.56f, 1.0f}};
    static const float CUP[][2] = {{0.0f, 0.0f}, {0.6f, 0.0f}, {0.66f, 0.04f}, {0.74f, 0.12f}, {0.8f, 0.24f},
        {0.85f, 0.38f}, {0.89f, 0.52f}, {0.92f, 0.66f}, {0.95f, 0.78f}, {0.97f, 0.88f}, {1.0f, 1.0f}};
    std::vector<std::pair<float, float>> profile;
    if (cup) {
        for (const auto& p : CUP) {
            profile.emplace_back(p[0] * across / 2.0f, p[1] * high);
        }
    } else {
        for (const auto& p : VASE) {
            profile.emplace_back(p[0] * across / 2.0f, p[1] * high);
        }
    }
    return profile;
}

// A round head: a sphere's profile.
std::vector<std::pair<float, float>> ball(float across)
{
    std::vector<std::pair<float, float>> profile;
    const int steps = 12;
    for (int k = 0; k <= steps; ++k) {
        const double t = M_PI * double(k) / double(steps);
        profile.emplace_back(float(0.5 * across * std::sin(t)), float(0.5 * across * (1.0 - std::cos(t))));
    }
    return profile;
}

// A faceted gem: a crown over a pavilion.
std::vector<std::pair<float, float>> gem(float across)
{
    const float r = across / 2.0f;
    return {{0.0f, 0.0f}, {r, 0.45f * across}, {0.6f * r, 0.65f * across}, {0.0f, 0.65f * across}};
}

struct Model {
    const char* name;
    // The model's own instances (the first is the one baked) with their
    // meshes and places, and what it stands on.
    std::vector<sceneiotest::MeshSpec> meshes;
    std::vector<std::pair<float, float>> places; // x, z of each mesh on its ground
    bool street = false;
};

// The table: a round top 1 across at 0.75 on a stem, its centre 0.25 from
// the model's.
constexpr float TABLE_TOP = 0.75f;

Model modelNamed(const std::string& name)
{
    Model m;
    const auto add = [&m](sceneiotest::MeshSpec spec, float x, float z) {
        m.meshes.push_back(std::move(spec));
        m.places.emplace_back(x, z);
    };
    if (name == "cup") {
        add(lathe("cup", vessel(0.08f, 0.09f, true), 24), 0.0f, 0.0f);
    } else if (name == "gem") {
        add(lathe("gem", gem(0.03f), 8), 0.0f, 0.0f);
    } else if (name == "watch") {
        add(lathe("watch", cylinder(0.04f, 0.01f), 24), 0.0f, 0.0f);
    } else if (name == "vase") {
        add(lathe("vase", vessel(0.25f, 0.4f, false), 24), 0.0f, 0.0f);
    } else if (name == "head") {
        add(lathe("head", ball(0.2f), 24), 0.0f, 0.0f);
    } else if (name == "torso") {
        add(lathe("torso", cylinder(0.24f, 0.5f), 24), 0.0f, 0.0f);
        add(lathe("arm", cylinder(0.07f, 0.45f), 16), 0.12f + 0.01f + 0.035f, 0.0f);
    } else if (name == "arm") {
        add(lathe("arm", cylinder(0.07f, 0.45f), 16), 0.0f, 0.0f);
        add(lathe("torso", cylinder(0.24f, 0.5f), 24), -(0.12f + 0.01f + 0.035f), 0.0f);
    } else if (name == "finger") {
        add(lathe("finger", cylinder(0.016f, 0.07f), 12), 0.0f, 0.0f);
        add(lathe("palm", cylinder(0.08f, 0.02f), 16), 0.0f, 0.05f);
    } else if (name == "hydrant") {
        // A body standing straight on the street, a shoulder and a dome.
        const float r = 0.15f, h = 0.6f;
        add(lathe("hydrant",
                {{0.0f, 0.0f}, {r, 0.0f}, {r, 0.7f * h}, {0.8f * r, 0.8f * h}, {0.6f * r, 0.9f * h},
                    {0.4f * r, 0.97f * h}, {0.0f, h}},
                24),
            0.0f, 0.0f);
        m.street = true;
    }
    return m;
}

enum class Kind { LightMap, Vertex, Points, Camera };
const char* const KIND_NAMES[] = {"light map", "vertex bake", "point bake", "camera image"};
// The GI of a bake: the default, MonteCarlo alone, or none (direct light).
enum class Light { Default, MonteCarlo, Direct };

struct Baked {
    std::string output;
    double mean = -1.0;
};

// The mean of the values of `points` (a cloud of three-channel values, or
// of harmonics with `harmonics`) that lie within `box`.
double cloudMean(const std::string& path, const BoundingBox& box, bool harmonics)
{
    FloatArrayPointCloud cloud(27);
    if (!loadPointCloud(path, cloud)) {
        return -1.0;
    }
    double sum = 0.0;
    int count = 0;
    for (const PointSample* sample : cloud.samples) {
        const auto& p = *static_cast<const FloatArrayPointSample*>(sample);
        const Vec3<float>& at = p.position;
        if (at.x < box.min.x || at.x > box.max.x || at.y < box.min.y || at.y > box.max.y || at.z < box.min.z
            || at.z > box.max.z) {
            continue;
        }
        sum += placedroom::pointLight(p, harmonics ? placedroom::Bake::Points : placedroom::Bake::Vertex);
        ++count;
    }
    return count ? sum / count : -1.0;
}

// The red mean over the covered texels of an image (alpha over 0.5), or
// over its middle quarter where `middle`.
double imageMean(const std::string& path, bool middle)
{
    const std::unique_ptr<Frame> image = apptest::readExrLayers(path, {"R", "A"});
    if (!image) {
        return -1.0;
    }
    const int w = image->getResolution().width, h = image->getResolution().height;
    std::vector<float> red(size_t(w) * size_t(h)), alpha(red.size());
    image->getFloatLayer("R")->readRegion(Region(image->getResolution()), red.data(), -1);
    image->getFloatLayer("A")->readRegion(Region(image->getResolution()), alpha.data(), -1);
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const bool inside = middle ? (x >= 3 * w / 8 && x < 5 * w / 8 && y >= 3 * h / 8 && y < 5 * h / 8)
                                       : alpha[i] > 0.5f;
            if (inside) {
                sum += red[i];
                ++count;
            }
        }
    }
    return count ? sum / count : -1.0;
}

class SmallModelTable : public testing::TestWithParam<const char*> {};

// Each kind, alone and with its ground as a target, within 10 % of the
// cache-free MonteCarlo bake (the docs' figure for the default GI near a
// box is 8 %), or named by the bias line and within it at its figure.
TEST_P(SmallModelTable, EachKindBakesAsMonteCarloAloneOrWithWhatItStandsOn)
{
    const std::string which = GetParam();
    const Model model = modelNamed(which);
    ASSERT_FALSE(model.meshes.empty());
    const std::string baked = model.meshes.front().name;
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    // The room (the example's, 6 across, or 30 across as a street) and the
    // table, the model on its top, a lamp over it.
    const double roomScale = model.street ? 15.0 : 3.0;
    const float ground = model.street ? 0.0f : TABLE_TOP;
    dir.write("room.qtm", zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.qtm"));
    std::vector<std::string> files = {"scene.xml", "room.qtm"};
    const auto placed = [](const std::string& name, const std::string& shape, double s, double x, double y,
                            double z) {
        return "<Instance><Name>" + name + "</Name><Shape>" + shape + "</Shape><ObjectToWorld>"
            + apptest::matrixRow({number(s), "0", "0", number(x)}) + apptest::matrixRow({"0", number(s), "0", number(y)})
            + apptest::matrixRow({"0", "0", number(s), number(z)}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></Instance>\n";
    };
    std::string scene = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRScene>\n";
    for (const char* m : {"white", "red", "green"}) {
        const char* c = std::strcmp(m, "red") == 0 ? "0.65</r><g>0.06</g><b>0.05"
            : std::strcmp(m, "green") == 0         ? "0.12</r><g>0.45</g><b>0.15"
                                                   : "0.75</r><g>0.75</g><b>0.75";
        scene += std::string("<Material><Name>") + m + "</Name><Diffuse><Color><r>" + c
            + "</b><a>1</a></Color><Scale>1</Scale></Diffuse></Material>\n";
    }
    const double lampY = ground + (model.street ? 4.0 : 1.2);
    scene += "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>2</r><g>2</g><b>2</b><a>1</a></Color>"
             "<ObjectToWorld>"
        + apptest::matrixRow({"1", "0", "0", "0.3"}) + apptest::matrixRow({"0", "1", "0", number(lampY)})
        + apptest::matrixRow({"0", "0", "1", "0.4"}) + apptest::matrixRow({"0", "0", "0", "1"})
        + "</ObjectToWorld></LightSource>\n";
    scene += placed("room", "room", roomScale, 0, 0, 0);
    std::string groundName = "room";
    if (!model.street) {
        sceneiotest::MeshSpec table =
            lathe("table", {{0.0f, 0.0f}, {0.06f, 0.0f}, {0.06f, 0.7f}, {0.5f, 0.7f}, {0.5f, TABLE_TOP},
                               {0.0f, TABLE_TOP}},
                24);
        EXPECT_TRUE(sceneiotest::writeMesh(dir.file("table.qtm"), table));
        files.push_back("table.qtm");
        // Off centre, so that no vertex of its top lies under the model.
        scene += placed("table", "table", 1, -0.25, 0, 0);
        groundName = "table";
    }
    BoundingBox box;
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const sceneiotest::MeshSpec& mesh = model.meshes[i];
        EXPECT_TRUE(sceneiotest::writeMesh(dir.file(mesh.name + ".qtm"), mesh));
        files.push_back(mesh.name + ".qtm");
        const float x = model.places[i].first, z = model.places[i].second;
        scene += placed(mesh.name, mesh.name, 1, x, ground, z);
        if (i == 0) {
            box = BoundingBox(Vec3<float>(x + mesh.boundsMin[0], ground + mesh.boundsMin[1], z + mesh.boundsMin[2]),
                Vec3<float>(x + mesh.boundsMax[0], ground + mesh.boundsMax[1], z + mesh.boundsMax[2]));
        }
    }
    // A camera in front of the model, its view a little wider than it.
    const Vec3<float> centre = box.getCenter();
    const double across = boxDiagonal(box);
    scene += "<Camera><Name>view</Name><Type>PERSPECTIVE</Type><Fov><x>0.5</x><y>0.5</y></Fov><ObjectToWorld>"
        + apptest::matrixRow({"1", "0", "0", number(centre.x)}) + apptest::matrixRow({"0", "1", "0", number(centre.y)})
        + apptest::matrixRow({"0", "0", "1", number(centre.z + 2.5 * across)})
        + apptest::matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></Camera>\n</ZRScene>\n";
    dir.write("scene.xml", scene);
    dir.write("scene100.xml", drawnLarger(scene, 100.0));
    // A point's box: the model's, widened a little for rounding.
    const float pad = float(0.01 * across);
    const BoundingBox padded(Vec3<float>(box.min.x - pad, box.min.y - pad, box.min.z - pad),
        Vec3<float>(box.max.x + pad, box.max.y + pad, box.max.z + pad));

    int runs = 0;
    // A bake of `kind`, its targets the model (and its ground), the GI as
    // `reference` says (MonteCarlo alone, or the default), at `bias` (0:
    // chosen; below 0: the default).
    const auto bake = [&](Kind kind, bool withGround, Light light, double bias, bool larger = false) {
        const std::string name = "r" + std::to_string(++runs);
        std::vector<std::string> targets = {baked};
        if (withGround) {
            targets.push_back(groundName);
        }
        std::string config = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n<FrameSettings><renderType>";
        config += kind == Kind::LightMap ? "TextureBake" : kind == Kind::Vertex ? "VertexBake"
            : kind == Kind::Points                                              ? "PointCloudBake"
                                                                                : "Render";
        config += "</renderType><resolution><x>48</x><y>48</y></resolution><autoThreads>false</autoThreads>"
                  "<renderThreads>1</renderThreads><imageFormat>EXR</imageFormat><cameraName>view</cameraName>"
                  "</FrameSettings>\n";
        if (bias >= 0.0) {
            config += "<RenderSettings><bias>" + number(bias) + "</bias></RenderSettings>\n";
        }
        config += light == Light::MonteCarlo
            ? "<GISettings><enableGI>true</enableGI><primaryIntegrator>MonteCarlo</primaryIntegrator>"
              "<secondaryIntegrator>MonteCarlo</secondaryIntegrator><mcRays>64</mcRays><mcDepth>3</mcDepth>"
              "</GISettings>\n"
            : light == Light::Default ? "<GISettings><enableGI>true</enableGI></GISettings>\n"
                                      : "<GISettings><enableGI>false</enableGI></GISettings>\n";
        if (kind == Kind::LightMap) {
            config += "<TextureBakeSettings><uvSet>lightmap</uvSet><RenderComponents><illumination>true"
                      "</illumination></RenderComponents><targets>";
            for (const std::string& t : targets) {
                config += "<BakeTextureTarget><textureName>" + t + "</textureName><targetSurfaces><BakeShape><target>"
                    + t + "</target></BakeShape></targetSurfaces></BakeTextureTarget>";
            }
            config += "</targets></TextureBakeSettings>\n";
        } else if (kind == Kind::Vertex) {
            config += "<VertexBakeSettings><VertexBakeComponents><illumination>true</illumination>"
                      "</VertexBakeComponents><targetSurfaces>";
            for (const std::string& t : targets) {
                config += "<element>" + t + "</element>";
            }
            config += "</targetSurfaces></VertexBakeSettings>\n";
        } else if (kind == Kind::Points) {
            config += "<PointCloudBakeSettings><PointCloudBakeComponents><illumination>true</illumination>"
                      "</PointCloudBakeComponents><targets>";
            for (const std::string& t : targets) {
                config += "<PCBakeTarget><input>" + t + "</input><outputFile>" + t
                    + ".pc</outputFile><sourceType>Shape</sourceType></PCBakeTarget>";
            }
            config += "</targets></PointCloudBakeSettings>\n";
        }
        config += "</ZRConfig>\n";
        dir.write(name + ".xml", config);
        std::vector<std::string> args = files;
        args[0] = larger ? "scene100.xml" : "scene.xml";
        const char* action = kind == Kind::LightMap ? "-b" : kind == Kind::Vertex ? "-vb"
            : kind == Kind::Points                                                ? "-pb"
                                                                                  : "-r";
        args.insert(args.end(), {action, "-x", name + ".xml", "-od", "out", "-o", name, "-d"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        Baked result;
        result.output = run.output;
        const std::string out = dir.file("out/" + name);
        if (kind == Kind::LightMap) {
            result.mean = imageMean(out + "_" + baked + "_tpIllumination.exr", false);
        } else if (kind == Kind::Vertex) {
            result.mean = cloudMean(out + "_targets_tpIllumination.pc", padded, false);
        } else if (kind == Kind::Points) {
            result.mean = cloudMean(out + "_" + baked + ".pc", padded, true);
        } else {
            result.mean = imageMean(out + "_shape_beauty.exr", true);
        }
        return result;
    };
    const char* const ADVICE = "to at most ";
    for (const Kind kind : {Kind::LightMap, Kind::Vertex, Kind::Points, Kind::Camera}) {
        const Baked reference = bake(kind, false, Light::MonteCarlo, 0.0);
        ASSERT_GT(reference.mean, 0.0) << KIND_NAMES[int(kind)] << reference.output;
        for (const bool withGround : {false, true}) {
            if (kind == Kind::Camera && withGround) {
                continue; // a camera serves the whole scene whatever it names
            }
            SCOPED_TRACE(std::string(KIND_NAMES[int(kind)]) + (withGround ? ", with its ground" : ", alone"));
            Baked here = bake(kind, withGround, Light::Default, -1.0);
            const double atDefault = here.mean;
            const size_t line = here.output.find("The render bias");
            std::string said;
            if (line != std::string::npos) {
                said = here.output.substr(line, here.output.find('\n', line) - line);
                EXPECT_NE(said.find(baked), std::string::npos) << said;
                const size_t at = said.find(ADVICE);
                ASSERT_NE(at, std::string::npos) << said;
                const double figure = std::strtod(said.c_str() + at + std::strlen(ADVICE), nullptr);
                here = bake(kind, withGround, Light::Default, figure);
                EXPECT_EQ(here.output.find("The render bias"), std::string::npos) << here.output;
            }
            std::printf("%s, %s%s: MonteCarlo %.5f, default GI %.5f (%+.1f %%), at the default bias %.5f (%+.1f %%)%s\n",
                which.c_str(), KIND_NAMES[int(kind)], withGround ? " with its ground" : " alone", reference.mean,
                here.mean, 100.0 * (here.mean / reference.mean - 1.0), atDefault,
                100.0 * (atDefault / reference.mean - 1.0), said.empty() ? "" : ", the bias line spoke");
            EXPECT_NEAR(here.mean, reference.mean, 0.10 * reference.mean);
        }
    }
    // Direct light, at the bias the run advises where it advises one,
    // against the scene drawn 100 times as large: the lengths the run picks
    // follow the model.
    SCOPED_TRACE("direct light against the scene drawn 100 times as large");
    Baked direct = bake(Kind::LightMap, false, Light::Direct, -1.0);
    const size_t line = direct.output.find("The render bias");
    if (line != std::string::npos) {
        const size_t at = direct.output.find(ADVICE, line);
        ASSERT_NE(at, std::string::npos) << direct.output;
        direct = bake(Kind::LightMap, false, Light::Direct, std::strtod(direct.output.c_str() + at + std::strlen(ADVICE), nullptr));
    }
    const Baked large = bake(Kind::LightMap, false, Light::Direct, -1.0, true);
    ASSERT_GT(large.mean, 0.0) << large.output;
    std::printf("%s, direct light: %.5f, drawn 100 times as large %.5f (%+.2f %%)\n", which.c_str(), direct.mean,
        large.mean, 100.0 * (direct.mean / large.mean - 1.0));
    EXPECT_NEAR(direct.mean, large.mean, 0.02 * large.mean);
}

INSTANTIATE_TEST_SUITE_P(Models, SmallModelTable,
    testing::Values("cup", "gem", "watch", "vase", "head", "torso", "arm", "finger", "hydrant"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A level as users bake one: the example room without its boxes and 25
// copies of its short box drawn at 0.1 (0.06 across) on its floor, 0.36
// apart; the copy in the middle drawn at `middle` instead.
struct Level {
    std::string scene;
    std::vector<std::string> props;
};

Level exampleLevel(double middle, bool propsAround)
{
    std::string room = zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.xml");
    for (const char* name : {"<Name>tallBox</Name>", "<Name>shortBox</Name>"}) {
        const size_t at = room.find(name);
        const size_t from = room.rfind("<Instance>", at);
        const size_t to = room.find("</Instance>", at) + std::strlen("</Instance>");
        room.erase(from, to - from);
    }
    Level level;
    std::string props;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            const bool centre = i == 2 && j == 2;
            if (!centre && !propsAround) {
                continue;
            }
            const double s = centre ? middle : 0.1;
            const std::string name = "p" + std::to_string(i) + "_" + std::to_string(j);
            level.props.push_back(name);
            props += "<Instance><Name>" + name + "</Name><Shape>shortBox</Shape><ObjectToWorld>"
                + apptest::matrixRow({number(s), "0", "0", number(-0.72 + 0.36 * i)})
                + apptest::matrixRow({"0", number(s), "0", "0"})
                + apptest::matrixRow({"0", "0", number(s), number(-0.72 + 0.36 * j)})
                + apptest::matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></Instance>\n";
        }
    }
    level.scene = room.replace(room.rfind("</ZRScene>"), std::strlen("</ZRScene>"), props + "</ZRScene>");
    return level;
}

const char* const MONTECARLO_GI = "<GISettings><enableGI>true</enableGI><primaryIntegrator>MonteCarlo"
                                  "</primaryIntegrator><secondaryIntegrator>MonteCarlo</secondaryIntegrator>"
                                  "<mcRays>%d</mcRays><mcDepth>3</mcDepth></GISettings>\n";

// Runs thequarn in `dir` on the level's scene with `config` (written as
// NAME.xml) and the action `action`; the run's output.
std::string bakeLevel(const zrtest::TempDir& dir, const std::string& name, const std::string& config,
    const char* action)
{
    dir.write(name + ".xml", config);
    const apptest::ProgramRun run = apptest::runProgram(
        {"level.xml", "room.qtm", "shortBox.qtm", action, "-x", name + ".xml", "-od", "out", "-o", name, "-d"},
        dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

std::string giSettings(bool monteCarlo, int rays)
{
    if (!monteCarlo) {
        return "<GISettings><enableGI>true</enableGI></GISettings>\n";
    }
    char text[512];
    std::snprintf(text, sizeof(text), MONTECARLO_GI, rays);
    return text;
}

// The 25 props of a level in one vertex bake, every one a target, held
// vertex by vertex against a cache-free MonteCarlo bake: points of the
// cache laid a hundredth of the room apart, read beside each prop, would
// average its shadow and its lit faces into its vertices.
TEST(SmallModelLevel, TheLevelsPropsInOneVertexBakeAreAsMonteCarloVertexByVertex)
{
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    for (const char* mesh : {"room.qtm", "shortBox.qtm"}) {
        dir.write(mesh, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + mesh));
    }
    const Level level = exampleLevel(0.1, true);
    dir.write("level.xml", level.scene);
    const auto config = [&](bool monteCarlo) {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig><FrameSettings>"
                           "<renderType>VertexBake</renderType><autoThreads>false</autoThreads><renderThreads>1"
                           "</renderThreads><cameraName>camera</cameraName></FrameSettings>\n"
            + giSettings(monteCarlo, 1024) + "<VertexBakeSettings><VertexBakeComponents><illumination>true"
            "</illumination></VertexBakeComponents><targetSurfaces>";
        for (const std::string& prop : level.props) {
            text += "<element>" + prop + "</element>";
        }
        return text + "</targetSurfaces></VertexBakeSettings></ZRConfig>\n";
    };
    bakeLevel(dir, "reference", config(true), "-vb");
    bakeLevel(dir, "baked", config(false), "-vb");
    FloatArrayPointCloud reference(27), baked(27);
    ASSERT_TRUE(loadPointCloud(dir.file("out/reference_targets_tpIllumination.pc"), reference));
    ASSERT_TRUE(loadPointCloud(dir.file("out/baked_targets_tpIllumination.pc"), baked));
    ASSERT_EQ(reference.samples.size(), baked.samples.size());
    ASSERT_GE(reference.samples.size(), 25u * 12u);
    std::vector<double> off;
    double worst = 0.0;
    for (size_t i = 0; i < reference.samples.size(); ++i) {
        const auto& r = *static_cast<const FloatArrayPointSample*>(reference.samples[i]);
        const auto& b = *static_cast<const FloatArrayPointSample*>(baked.samples[i]);
        ASSERT_NEAR(r.position.x, b.position.x, 1e-6f);
        ASSERT_NEAR(r.position.z, b.position.z, 1e-6f);
        // A vertex on the floor's plane is a corner where a prop meets the
        // floor, whose gathers start on one side or the other of the floor
        // as its last bit falls, in either bake.
        if (r.position.y < 1e-4f) {
            continue;
        }
        const double want = placedroom::pointLight(r, placedroom::Bake::Vertex);
        const double got = placedroom::pointLight(b, placedroom::Bake::Vertex);
        ASSERT_GT(want, 0.0);
        off.push_back(std::fabs(got / want - 1.0));
        if (off.back() > std::fabs(worst)) {
            worst = got / want - 1.0;
        }
    }
    ASSERT_GE(off.size(), 25u * 8u);
    std::sort(off.begin(), off.end());
    const double median = off[off.size() / 2], ninetieth = off[off.size() * 9 / 10];
    std::printf("25 props, vertex bake against MonteCarlo, %zu vertices: median %.2f %%, 90th percentile %.2f %%, "
                "worst %+.1f %%\n",
        off.size(), 100.0 * median, 100.0 * ninetieth, 100.0 * worst);
    EXPECT_LE(median, 0.015);
    EXPECT_LE(ninetieth, 0.05);
}

class SmallModelInLevel : public testing::TestWithParam<std::tuple<double, bool>> {};

// A prop drawn at 0.03, 0.1 or 0.3 of the short box, baked with its ground
// (the room) as a second target, alone in the room or among the level's
// props (every one a target), within 5 % of a cache-free MonteCarlo bake.
TEST_P(SmallModelInLevel, APropWithItsGroundBakesAsMonteCarloAloneOrInALevel)
{
    const double drawn = std::get<0>(GetParam());
    const bool inLevel = std::get<1>(GetParam());
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    for (const char* mesh : {"room.qtm", "shortBox.qtm"}) {
        dir.write(mesh, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + mesh));
    }
    const Level level = exampleLevel(drawn, inLevel);
    dir.write("level.xml", level.scene);
    const std::string prop = "p2_2";
    const auto config = [&](bool monteCarlo, double bias) {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig><FrameSettings>"
                           "<renderType>TextureBake</renderType><resolution><x>48</x><y>48</y></resolution>"
                           "<autoThreads>false</autoThreads><renderThreads>1</renderThreads><imageFormat>EXR"
                           "</imageFormat></FrameSettings>\n";
        if (bias >= 0.0) {
            text += "<RenderSettings><bias>" + number(bias) + "</bias></RenderSettings>\n";
        }
        text += giSettings(monteCarlo, 64) + "<TextureBakeSettings><uvSet>lightmap</uvSet><RenderComponents>"
            "<illumination>true</illumination></RenderComponents><targets>";
        std::vector<std::string> targets = {prop};
        if (!monteCarlo) {
            for (const std::string& other : level.props) {
                if (other != prop) {
                    targets.push_back(other);
                }
            }
            targets.push_back("room");
        }
        for (const std::string& t : targets) {
            text += "<BakeTextureTarget><textureName>" + t + "</textureName><targetSurfaces><BakeShape><target>" + t
                + "</target></BakeShape></targetSurfaces></BakeTextureTarget>";
        }
        return text + "</targets></TextureBakeSettings></ZRConfig>\n";
    };
    bakeLevel(dir, "reference", config(true, 0.0), "-b");
    const double reference = imageMean(dir.file("out/reference_" + prop + "_tpIllumination.exr"), false);
    ASSERT_GT(reference, 0.0);
    std::string said = bakeLevel(dir, "baked", config(false, -1.0), "-b");
    // Where the run says the bias is large against the prop, at the figure
    // it gives.
    const size_t line = said.find("The render bias");
    if (line != std::string::npos) {
        const size_t at = said.find("to at most ", line);
        ASSERT_NE(at, std::string::npos) << said;
        bakeLevel(dir, "baked", config(false, std::strtod(said.c_str() + at + std::strlen("to at most "), nullptr)),
            "-b");
    }
    const double baked = imageMean(dir.file("out/baked_" + prop + "_tpIllumination.exr"), false);
    std::printf("a prop drawn at %g, %s, with its ground: MonteCarlo %.5f, default GI %.5f (%+.1f %%)\n", drawn,
        inLevel ? "in a level" : "alone", reference, baked, 100.0 * (baked / reference - 1.0));
    EXPECT_NEAR(baked, reference, 0.05 * reference);
}

INSTANTIATE_TEST_SUITE_P(Props, SmallModelInLevel,
    testing::Combine(testing::Values(0.03, 0.1, 0.3), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<double, bool>>& info) {
        const double drawn = std::get<0>(info.param);
        return std::string(drawn < 0.05 ? "drawn_0_03" : drawn < 0.2 ? "drawn_0_1" : "drawn_0_3")
            + (std::get<1>(info.param) ? "_in_a_level" : "_alone");
    });

} // namespace
} // namespace zr
