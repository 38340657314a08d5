// Photon paths: the frame, the outcome operations and the trace step.
#include "photontest.h"

#include "photon/photontracing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace photontest;
using namespace zr;

// A map that only counts and records what is stored.
class CountingMap : public PhotonMap {
public:
    CountingMap() : PhotonMap("Counting") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    // Black for every lookup; the tests here look only at what was stored.
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    float getMaxPhotonLuminance() const override { return 0.0f; }
    bool load(const std::string&) override { return false; }
    void storePhoton(const float*, const Vec3<float>& position, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
        positions.push_back(position);
    }
    // In the order of the hits, so the index is the number of the bounce. Grows until a test
    // clears it.
    std::vector<Vec3<float>> positions;
};

void expectVec(const Vec3<float>& a, const Vec3<float>& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The tangent is the normalised cross product of the chosen axis and the normal. The first of x,
// y, z whose component of the normal is below 0.6 is taken. For (0.59, 0.8, 0.1) that is x, giving
// (0, -0.1, 0.8) / sqrt(0.65); for (0.6, 0.6, 0.529) x and y both fail and z gives (-s, s, 0).
TEST(PhotonFrame, FirstAxisStrictlyInsideTheBandBuildsIt)
{
    const float s = std::sqrt(0.5f);
    const struct {
        Vec3<float> n;
        Vec3<float> tangent;
    } rows[] = {
        {{1, 0, 0}, {0, 0, -1}},                       // x fails, y builds it
        {{0.6f, 0.6f, 0.529f}, {-s, s, 0}},            // 0.6 is not strictly inside
        {{0, 0, 1}, {0, -1, 0}},                       // x builds it
        {{0.59f, 0.8f, 0.1f}, {0, -0.1f / std::sqrt(0.65f), 0.8f / std::sqrt(0.65f)}},
    };
    for (const auto& row : rows) {
        Vec3<float> t, b;
        photonFrame(row.n, t, b);
        expectVec(t, row.tangent);
        EXPECT_NEAR(vecops::dot(t, b), 0.0f, 1e-5f);
        EXPECT_NEAR(vecops::dot(b, row.n), 0.0f, 1e-5f);
    }
}

// The second number sets the tilt from the normal: 0 is the normal itself, 1 lies in the tangent
// plane. Both must hold whatever the first number is.
TEST(PhotonFrame, CosineDirectionEnds)
{
    const Vec3<float> n = vecops::normalized(Vec3<float>(0.3f, -0.5f, 0.8f));
    for (float u1 : {0.0f, 0.25f, 0.7f}) {
        EXPECT_NEAR(vecops::dot(cosineDirection(n, u1, 1.0f), n), 0.0f, 1e-5f) << u1; // tangent plane
        expectVec(cosineDirection(n, u1, 0.0f), n);                                   // the normal
    }
}

TEST(PhotonRayImpl, EmitStartsAFreshPhotonRay)
{
    PhotonRayImpl path(5, 0.01f);
    // Leftovers of an earlier path, which emit() must clear: depth back to 0, index to 1, flags to
    // 0.
    path.ray.rayDepth = 9;
    path.ray.weight = 1.5f;
    path.ray.flags = 1;
    const float power[3] = {1, 2, 3};
    path.emit(PhotonRay::CAUSTIC, Vec3<float>(1, 2, 3), Vec3<float>(0, 0, -1), power);
    EXPECT_EQ(path.kind, PhotonRay::CAUSTIC);
    EXPECT_EQ(path.ray.type, RAY_PHOTON);
    EXPECT_EQ(path.ray.rayDepth, 0);
    EXPECT_EQ(path.ray.weight, 1.0f);
    EXPECT_EQ(path.ray.flags, 0);
    EXPECT_EQ(path.ray.origin, Vec3<float>(1, 2, 3));
    EXPECT_EQ(path.emissionDirection, Vec3<float>(0, 0, -1));
    EXPECT_EQ(path.power[2], 3.0f);
}

TEST(PhotonRayImpl, OutcomesMoveCountAndTint)
{
    // The normal faces the incoming photon.
    const Vec3<float> P(0, 0, 0), N(0, 0, 1);
    const float bias = 0.01f;
    const Vec3<float> grazing = vecops::normalized(Vec3<float>(1, 0, -0.1f));
    struct Row {
        const char* name;
        Vec3<float> direction;
        // The ray's weight carries the index of the medium the photon is in, so entering glass
        // turns 1.0 into 1.5 and leaving turns it back.
        float weight;   // medium index before
        uint8_t flags;  // inside flag before
        char outcome;   // 'd' diffuse, 's' mirror, 't' refraction
        float ior;
        uint8_t state;
        // 1 puts the new origin on the normal's side, -1 behind the surface, always one bias away
        // so that the next ray does not hit the same surface again.
        float side;     // origin z / bias
        float weightAfter;
        uint8_t flagsAfter;
        // Every outcome adds one to the ray depth and one to the counter of its own kind.
        int depths[4];  // ray, gi, reflection, refraction
    };
    // In the last row the cosine to the normal is 0.1 / sqrt(1.01), so the sine is 0.995 and 1.5 x
    // 0.995 = 1.49 exceeds 1: no refracted direction exists. The photon is mirrored, yet its state
    // and depths still count as a refraction. A mirror clears the inside flag, as the second row
    // shows.
    const Row rows[] = {
        {"diffuse", {0, 0, -1}, 1.0f, 0, 'd', 0, 2, 1, 1.0f, 0, {1, 1, 0, 0}},
        {"mirror from the front", {0, 0, -1}, 1.0f, 1, 's', 0, 4, 1, 1.0f, 0, {1, 0, 1, 0}},
        {"mirror from the back", {0, 0, 1}, 1.0f, 0, 's', 0, 4, -1, 1.0f, 0, {1, 0, 1, 0}},
        {"entering glass", {0, 0, -1}, 1.0f, 0, 't', 1.5f, 7, -1, 1.5f, 1, {1, 0, 0, 1}},
        {"leaving glass", {0, 0, -1}, 1.5f, 1, 't', 1.5f, 7, -1, 1.0f, 0, {1, 0, 0, 1}},
        // Totally reflected: back on the incoming side, index and flag kept.
        {"grazing exit from glass", grazing, 1.5f, 1, 't', 1.5f, 7, 1, 1.5f, 1, {1, 0, 0, 1}},
    };
    for (const Row& row : rows) {
        PhotonRayImpl path(3, bias);
        const float power[3] = {1, 1, 1};
        path.emit(PhotonRay::GLOBAL, Vec3<float>(0, 0, 0), row.direction, power);
        // Must follow emit(), which resets both the weight and the flags.
        path.ray.weight = row.weight;
        path.ray.flags = row.flags;
        const Color colour(0.5f, 0.25f, 1.0f, 1.0f);
        if (row.outcome == 'd') {
            path.reflectDiffuse(P, N, colour);
        } else if (row.outcome == 's') {
            path.reflectSpecular(P, N, colour);
        } else {
            path.refract(P, N, colour, row.ior);
        }
        SCOPED_TRACE(row.name);
        EXPECT_EQ(path.state, row.state);
        EXPECT_NEAR(path.ray.origin.z, row.side * bias, 1e-7f);
        EXPECT_EQ(path.ray.weight, row.weightAfter);
        // Only the lowest bit, the inside flag, is compared.
        EXPECT_EQ(path.ray.flags & 1, row.flagsAfter);
        EXPECT_EQ(path.ray.rayDepth, row.depths[0]);
        EXPECT_EQ(path.ray.giDepth, row.depths[1]);
        EXPECT_EQ(path.ray.reflectionDepth, row.depths[2]);
        EXPECT_EQ(path.ray.refractionDepth, row.depths[3]);
        EXPECT_NEAR(vecops::lengthSquared(path.ray.direction), 1.0f, 1e-5f);
        // The new direction leaves on the side the origin was moved to.
        EXPECT_GE(vecops::dot(path.ray.direction, N) * row.side, 0.0f);
        // The power starts at 1 in each channel, so after one outcome it equals the tint.
        EXPECT_EQ(path.power[0], 0.5f);
        EXPECT_EQ(path.power[1], 0.25f);
    }
    PhotonRayImpl path(3, bias);
    path.absorb();
    EXPECT_EQ(path.state, PhotonRay::STATE_ABSORBED);
}

// Two mirrors facing each other with a photon bouncing between them.
class MirrorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MaterialInterface* m = scene.material("mirror", giscenes::grey(0.5f));
        m->photonShader = &shader;
        scene.addQuad("low", Vec3<float>(-2, -2, 0), Vec3<float>(4, 0, 0), Vec3<float>(0, 4, 0), m);
        // The edges are swapped against the lower quad, which turns the normal to -z, so the
        // mirrors face each other.
        scene.addQuad("high", Vec3<float>(-2, -2, 1), Vec3<float>(0, 4, 0), Vec3<float>(4, 0, 0), m);
        scene.setSky(Color::BLACK);
        scene.build();
    }
    // Sends one photon from halfway between the mirrors, by default straight up, and returns how
    // many hits were stored. The start is off both diagonals of the quads, and the final ray depth
    // is left in depth.
    uint32_t trace(uint32_t maxDepth, const Vec3<float>& direction = Vec3<float>(0, 0, 1))
    {
        PhotonRayImpl path(1, 0.001f);
        const float power[3] = {1, 1, 1};
        path.emit(PhotonRay::GLOBAL, Vec3<float>(0.1f, 0.2f, 0.5f), direction, power);
        PassThreadData& pass = *scene.passes[0];
        // The extra data pushed for this path is popped again after the trace, keeping the stack
        // balanced over many calls.
        pass.extraDataManager->push();
        const uint32_t stored = tracePhoton(pass, map, path, maxDepth);
        pass.extraDataManager->pop();
        depth = path.ray.rayDepth;
        return stored;
    }
    giscenes::GIScene scene;
    FixedPhotonShader shader{FixedPhotonShader::Mirror};
    CountingMap map;
    int depth = -1;
};

// A limit of 0 still stores one photon, so the depth is tested after a hit has been handled, not
// before. Above 255 the limit no longer counts: 1000 also ends at 255.
TEST_F(MirrorsTest, PathStopsAtTheMaximumDepth)
{
    const struct {
        uint32_t maxDepth;
        uint32_t stored;
    } rows[] = {{0, 1}, {1, 1}, {5, 5}, {40, 40}, {255, 255}, {1000, 255}};
    for (const auto& row : rows) {
        // The map is shared by all rows and would otherwise add up their hits.
        map.positions.clear();
        EXPECT_EQ(trace(row.maxDepth), row.stored) << row.maxDepth;
        EXPECT_EQ(map.positions.size(), row.stored);
        EXPECT_EQ(uint32_t(depth), std::min(std::max(row.maxDepth, 1u), 255u));
    }
    // These are the hits of the last row: the photon goes up first, so it meets the mirror at z =
    // 1 and then the one at z = 0.
    EXPECT_NEAR(map.positions[0].z, 1.0f, 1e-4f);
    EXPECT_NEAR(map.positions[1].z, 0.0f, 1e-4f);
}

TEST_F(MirrorsTest, MissesAndShaderlessSurfacesStoreNothing)
{
    // Parallel to both mirrors, so the photon leaves the gap without a hit.
    EXPECT_EQ(trace(10, Vec3<float>(1, 0, 0)), 0u);
    // Both quads share this material, so neither has a shader now. The photon still flies up into
    // a mirror, which makes the zero come from the missing shader and not from a miss.
    scene.materials[0]->photonShader = nullptr;
    EXPECT_EQ(trace(10), 0u);
}

} // namespace
