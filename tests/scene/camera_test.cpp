/*
 * Shoots single rays through the perspective, orthographic and environment cameras and compares
 * origin, direction and differentials with values worked out by hand. The shoot helper gives every
 * ray a start type of 3, so a test can tell whether the camera wrote the type. Image positions run
 * from 0 to 1, and differentials are per unit of that range, that is, per whole image and not per
 * pixel. The last test builds no ray through a camera; it checks how a ray's type and depth select
 * an environment shader and weight.
 */
#include "scene/camera.h"
#include "scene/ray.h"
#include "scenetest.h"

#include <memory>

using namespace zr;
using scenetest::expectVec;

namespace {

Ray shoot(const Camera& camera, float x, float y)
{
    Ray ray;
    ray.type = 3; // a camera other than the environment camera leaves it
    const float image[2] = {x, y};
    const float lens[2] = {0.5f, 0.5f};
    camera.generateRay(image, lens, ray);
    return ray;
}

// The loader's default camera.
std::unique_ptr<PerspectiveCamera> camera1(float shiftX = 0.0f)
{
    const float shift[2] = {shiftX, 0.0f};
    return std::unique_ptr<PerspectiveCamera>(new PerspectiveCamera("camera1", scenetest::translation(0, 2, 10),
        CameraEnvironment(), 1.0471976f, 1.0471976f, shift, 0, 0, 0.0f, 0.0f));
}

} // namespace

TEST(PerspectiveCamera, PinholeRays)
{
    auto camera = camera1();
    const Ray centre = shoot(*camera, 0.5f, 0.5f);
    expectVec(centre.origin, 0, 2, 10, 0);
    expectVec(centre.direction, 0, 0, -1);
    // The field of view of 1.0471976 is 60 degrees, so at distance 1 the image is 2 * tan(30°) =
    // 1.1547 wide, and that is the change of direction across a whole image at its centre.
    expectVec(centre.differential.dDdx, 1.1547f, 0, 0, 1e-4f);
    expectVec(centre.differential.dDdy, 0, 1.1547f, 0, 1e-4f);
    // All rays of a pinhole start at one point, so the origin has no differential.
    expectVec(centre.differential.dPdx, 0, 0, 0, 0);
    EXPECT_EQ(centre.type, 3);

    const Ray edge = shoot(*camera, 1.0f, 0.5f);
    // Half the image width at distance 1 is tan(30°) = 0.57735; the sign is negative because the
    // camera looks along -z.
    EXPECT_NEAR(edge.direction.x / edge.direction.z, -0.57735f, 1e-5f);
    EXPECT_NEAR(edge.direction.x * edge.direction.x + edge.direction.z * edge.direction.z, 1.0f, 1e-6f);

    // The differential matches a finite difference of the direction.
    const Ray a = shoot(*camera, 0.7f, 0.3f);
    // The step of 0.0001 is divided out again below. Rounding of the float directions is magnified
    // by the same division, hence the loose tolerance of 0.02.
    const Ray b = shoot(*camera, 0.7001f, 0.3f);
    expectVec(a.differential.dDdx, (b.direction.x - a.direction.x) / 1e-4f, (b.direction.y - a.direction.y) / 1e-4f,
        (b.direction.z - a.direction.z) / 1e-4f, 2e-2f);

    // A shift of 0.5 turns the centre ray from (0, 0, -1) to (0.5, 0, -1), whose length is the
    // square root of 1.25.
    const Ray shifted = shoot(*camera1(0.5f), 0.5f, 0.5f);
    expectVec(shifted.direction, 0.5f / std::sqrt(1.25f), 0, -1.0f / std::sqrt(1.25f));

    EXPECT_FLOAT_EQ(camera->getHorizontalFieldOfView(), 1.0471976f);
    EXPECT_EQ(camera->getLensSetting(), 0);
}

TEST(OrthoCamera, ParallelRays)
{
    const float size[2] = {4.0f, 2.0f};
    OrthoCamera camera("ortho", scenetest::translation(0, 0, 5), CameraEnvironment(), size);
    const Ray corner = shoot(camera, 0.0f, 0.0f);
    // The image is 4 by 2 and centred on the camera, so its corner lies at (-2, -1). Rays differ
    // in origin and not in direction, which is why dPdx holds the full width and dDdx is zero.
    expectVec(corner.origin, -2, -1, 5, 0);
    expectVec(corner.direction, 0, 0, -1, 0);
    expectVec(corner.differential.dPdx, 4, 0, 0, 0);
    expectVec(corner.differential.dPdy, 0, 2, 0, 0);
    expectVec(corner.differential.dDdx, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(camera.getFStop(), 1.0f);
    EXPECT_FLOAT_EQ(camera.getVerticalFieldOfView(), 1.0f);
}

TEST(EnvCamera, Layouts)
{
    struct Case {
        const char* what;
        uint32_t type;
        float x, y;
        uint8_t rayType;
        Vec3<float> direction;
    };
    // The cross has three columns and four rows, so face centres lie at x = 1/6, 1/2, 5/6 and y =
    // 1/8, 3/8, 5/8, 7/8. In the lat-long rows a quarter of the width is a quarter turn, from -z
    // at x = 0 to -x at x = 0.25; at the top and bottom rows x no longer matters.
    const Case cases[] = {
        {"cube cross down", EnvCamera::CUBEMAP, 0.5f, 0.375f, 0, {0, -1, 0}},
        {"cube cross front", EnvCamera::CUBEMAP, 0.5f, 0.625f, 0, {0, 0, 1}},
        {"cube cross left", EnvCamera::CUBEMAP, 1.0f / 6.0f, 0.625f, 0, {-1, 0, 0}},
        {"cube cross right", EnvCamera::CUBEMAP, 5.0f / 6.0f, 0.625f, 0, {1, 0, 0}},
        {"cube cross up", EnvCamera::CUBEMAP, 0.5f, 0.875f, 0, {0, 1, 0}},
        {"cube cross back", EnvCamera::CUBEMAP, 0.5f, 0.125f, 0, {0, 0, -1}},
        {"outside the cross", EnvCamera::CUBEMAP, 0.1f, 0.1f, 7, {0, 1, 0}},
        {"x = 1 is outside", EnvCamera::CUBEMAP, 1.0f, 0.625f, 7, {0, 1, 0}},
        {"ball centre", EnvCamera::BALL, 0.5f, 0.5f, 0, {0, 0, 1}},
        {"outside the ball", EnvCamera::BALL, 0.0f, 0.0f, 7, {0, 1, 0}},
        {"lat-long", EnvCamera::LATLONG, 0.25f, 0.5f, 0, {-1, 0, 0}},
        {"lat-long top row", EnvCamera::LATLONG, 0.6f, 1.0f, 0, {0, 1, 0}},
        {"lat-long bottom row", EnvCamera::LATLONG, 0.6f, 0.0f, 0, {0, -1, 0}},
        {"lat-long horizon start", EnvCamera::LATLONG, 0.0f, 0.5f, 0, {0, 0, -1}},
    };
    // A rotation of the matrix changes nothing: directions are world ones.
    for (double degrees : {0.0, 90.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EnvCamera camera("env", scenetest::rotationZ(degrees, 1, 2, 3), CameraEnvironment(), c.type);
            const Ray ray = shoot(camera, c.x, c.y);
            // Type 0 marks a position inside the layout and 7 one outside it. Both differ from the
            // 3 set by shoot, so the camera must have written them.
            EXPECT_EQ(ray.type, c.rayType);
            expectVec(ray.direction, c.direction.x, c.direction.y, c.direction.z);
            expectVec(ray.origin, 1, 2, 3);
            if (c.rayType == 7) {
                expectVec(ray.differential.dDdx, 0, 0, 0, 0);
            }
        }
    }
}

TEST(EnvCamera, DifferentialsAndOriginNudge)
{
    EnvCamera camera("env", Mtx4<float>::identity(), CameraEnvironment(), EnvCamera::LATLONG);
    const Ray ray = shoot(camera, 0.25f, 0.5f);
    // The identity matrix puts the camera exactly at the origin, and x is then moved to 1e-5. The
    // tolerance of 0 demands exactly that value.
    expectVec(ray.origin, 1e-5f, 0, 0, 0);
    // d/ds of the lat-long direction at phi = pi, theta = pi/2: (0, 0, 2 pi).
    expectVec(ray.differential.dDdx, 0, 0, 6.2832f, 5e-2f);
    // d/dt (a forward difference of 0.001): the ray turns towards -y.
    expectVec(ray.differential.dDdy, 0, -3.1416f, 0, 5e-2f);

    EnvCamera cube("cube", Mtx4<float>::identity(), CameraEnvironment(), EnvCamera::CUBEMAP);
    const Ray front = shoot(cube, 0.5f, 0.625f);
    // One image unit of s is three face units: dD/dx = (6, 0, 0) at the
    // face centre (a = 3s - 1.5 over a direction of length 0.5).
    expectVec(front.differential.dDdx, 6, 0, 0, 5e-2f);
}

TEST(Camera, LookupByRayType)
{
    CameraEnvironment environment;
    for (int i = 0; i < 11; ++i) {
        // These are made-up addresses that serve as labels. They are compared and must not be
        // dereferenced.
        environment.shaders.push_back(reinterpret_cast<EnvironmentShaderInterface*>(uintptr_t(0x100 + i)));
    }
    // There is one weight more than there are shaders: slot 11, value 1.1, has no shader of its
    // own.
    for (int i = 0; i < 12; ++i) {
        environment.weights.push_back(float(i) / 10.0f);
    }
    const float shift[2] = {0, 0};
    PerspectiveCamera camera("cam", Mtx4<float>::identity(), environment, 1, 1, shift, 0, 0, 0, 0);
    struct Case {
        uint8_t type, giDepth;
        uintptr_t shader;
        float weight;
    };
    // Type 5 takes weight 5 at depth 1 but slot 11 at depth 2, with the same shader. Type 1 keeps
    // its own weight even at depth 3. Type 12 lies past the shaders, so the result is null and the
    // weight keeps its start value of -1.
    const Case cases[] = {{5, 1, 0x105, 0.5f}, {5, 2, 0x105, 1.1f}, {1, 3, 0x101, 0.1f}, {12, 0, 0, -1.0f}};
    for (const Case& c : cases) {
        Ray ray;
        ray.type = c.type;
        ray.giDepth = c.giDepth;
        float weight = -1.0f;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lookupByRayType(camera, ray, weight)), c.shader);
        EXPECT_FLOAT_EQ(weight, c.weight);
    }
}
