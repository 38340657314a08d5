/*
 * Turns points of the image plane into rays for a pinhole camera, a parallel one and one that sees
 * the whole sphere. The constructors reduce the placement matrix to a few world vectors, and
 * generateRay combines those with the image point, so a matrix changed after construction does not
 * reach the rays. Each ray also gets derivatives per unit of image, exact for the first two
 * cameras and finite differences for the third. The environment lookup stands apart from this and
 * is indexed by the type stored in a ray.
 */
#include "scene/camera.h"

#include "platform/vecops.h"
#include "scene/ray.h"

#include <cmath>

namespace zr {

using namespace vecops;

namespace {

// Ray types double as indices into the environment's shader and weight tables, so a changed value
// selects another entry.
constexpr uint8_t PRIMARY_RAY = 0;
constexpr uint8_t FINAL_GATHER_RAY = 5;
constexpr uint8_t ENVIRONMENT_RAY = 7;

const Vec3<float> ZERO(0.0f, 0.0f, 0.0f);

Vec3<float> column(const Mtx4<float>& m, int c)
{
    // Columns lie one after another, four floats each: column 3 starts at m[12] and holds the
    // translation.
    return {m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]};
}

// The vertical cross of 3 x 4 cells: false outside it.
bool cubeCross(float s, float t, float ds, float dt, Vec3<float>& out)
{
    // The cell comes from the unshifted point and ds, dt enter only afterwards, so a derivative
    // sample just past a cell's edge continues on the same face's plane instead of jumping to
    // another. With s = 0.5, t = 0.375 the cell is c = 1, r = 1, a and b are 0, and the direction
    // is +z. At s = 1, c is 3 and the point falls outside.
    const int c = int(s * 3.0f);
    const int r = int(t * 4.0f);
    const float a = (s + ds) * 3.0f - float(c) - 0.5f;
    const float b = (t + dt) * 4.0f - float(r) - 0.5f;
    if (c == 0 && r == 1) {
        // Signs are chosen so that neighbouring cells agree on their common edge: here a = 0.5
        // gives (-0.5, -b, 0.5), the same as the centre cell at a = -0.5.
        out = Vec3<float>(-0.5f, -b, a);
    } else if (c == 1 && r == 0) {
        out = Vec3<float>(a, 0.5f, b);
    } else if (c == 1 && r == 1) {
        out = Vec3<float>(a, -b, 0.5f);
    } else if (c == 1 && r == 2) {
        out = Vec3<float>(a, -0.5f, -b);
    } else if (c == 1 && r == 3) {
        out = Vec3<float>(a, b, -0.5f);
    } else if (c == 2 && r == 1) {
        out = Vec3<float>(0.5f, -b, -a);
    } else {
        return false;
    }
    out = normalized(out);
    return true;
}

// The mirror ball inscribed in the unit square: false outside its disc.
bool mirrorBall(float s, float t, float ds, float dt, Vec3<float>& out)
{
    // This is 0.25 - (s - 0.5)^2 - (t - 0.5)^2: 0.25 at the ball's centre, 0 on its rim.
    const float w = -0.25f - s * s + s - t * t + t;
    if (w < 0.0f) {
        return false;
    }
    // Formed from the unshifted point's term, not recomputed.
    const float shifted = w + ds + dt - ds * ds - dt * dt;
    const float a = 2.0f * (s + ds) - 1.0f;
    const float b = 2.0f * (t + dt) - 1.0f;
    const float root = std::sqrt(shifted);
    // The view axis +z mirrored about the ball's normal (a, -b, 2 * root). The centre gives +z,
    // the rim -z.
    out = normalized(Vec3<float>(4.0f * a * root, -4.0f * b * root, 8.0f * shifted - 1.0f));
    return true;
}

Vec3<float> latLong(float s, float t)
{
    // Row t = 0 is straight up (+y) and t = 1 straight down. Along the middle row, s = 0 looks to
    // -z, 0.25 to -x and 0.5 to +z.
    const double pi = 3.141592653589793;
    const double theta = double(t) * pi;
    const double phi = (2.0 * double(s) + 0.5) * pi;
    return normalized(Vec3<float>(float(std::cos(phi) * std::sin(theta)), float(std::cos(theta)),
        float(-std::sin(theta) * std::sin(phi))));
}

} // namespace

Camera::Camera(const std::string& name_, const Mtx4<float>& objectToWorld, const CameraEnvironment& environment_)
    : Transform(name_, objectToWorld), environment(environment_)
{
}

Camera::~Camera()
{
    for (OutputShader* shader : outputShaders) {
        delete shader;
    }
}

EnvironmentShaderInterface* lookupByRayType(const Camera& camera, const Ray& ray, float& weight)
{
    const size_t type = ray.type;
    // Only the weight moves to entry 11 for deep bounces; the shader is still taken by the type
    // itself.
    const size_t weightIndex = (type == FINAL_GATHER_RAY && ray.giDepth > 1) ? 11 : type;
    if (type >= camera.environment.shaders.size()) {
        return nullptr;
    }
    // A weight table too short for the index leaves the caller's value while a shader is still
    // returned, so the caller must set weight beforehand.
    if (weightIndex < camera.environment.weights.size()) {
        weight = camera.environment.weights[weightIndex];
    }
    return camera.environment.shaders[type];
}

PerspectiveCamera::PerspectiveCamera(const std::string& name_, const Mtx4<float>& objectToWorld,
    const CameraEnvironment& environment_, float fovX_, float fovY_, const float shift[2], int lensMode_,
    int depthOfField_, float fStop_, float focusDistance_)
    : Camera(name_, objectToWorld, environment_), fovY(fovY_), fovX(fovX_), lensMode(lensMode_),
      depthOfField(depthOfField_), fStop(fStop_), focusDistance(focusDistance_)
{
    const Vec3<float> X = column(matrix, 0), Y = column(matrix, 1), Z = column(matrix, 2);
    // The angles are full angles in radians and the plane lies at distance 1. For fovX = pi / 2
    // the vector is 2 X long, and u from -0.5 to 0.5 spans -1 to 1 across the view.
    planeX = mul(X, 2.0f * std::tan(fovX / 2.0f));
    planeY = mul(Y, 2.0f * std::tan(fovY / 2.0f));
    // The shift is measured in X and Y at that distance, not in fractions of the image.
    planeCenter = sub(add(mul(X, shift[0]), mul(Y, shift[1])), Z);
    position = column(matrix, 3);
}

void PerspectiveCamera::generateRay(const float image[2], const float[2], Ray& out) const
{
    const float u = image[0] - 0.5f, v = image[1] - 0.5f;
    const Vec3<float> d = add(add(mul(planeX, u), mul(planeY, v)), planeCenter);
    const float L2 = dot(d, d);
    const float s = std::sqrt(1.0f / L2);
    // k is 1 / |d|^3, the factor shared by both derivatives: (planeX |d|^2 - d (planeX . d)) /
    // |d|^3.
    const float k = (1.0f / L2) * s;
    // The derivatives of d / |d| with respect to u and v.
    out.differential.dDdx = mul(sub(mul(planeX, L2), mul(d, dot(planeX, d))), k);
    out.differential.dDdy = mul(sub(mul(planeY, L2), mul(d, dot(planeY, d))), k);
    // The rays share one origin, so it does not change across the image.
    out.differential.dPdx = ZERO;
    out.differential.dPdy = ZERO;
    out.origin = position;
    out.direction = mul(d, s);
}

OrthoCamera::OrthoCamera(const std::string& name_, const Mtx4<float>& objectToWorld,
    const CameraEnvironment& environment_, const float size[2])
    : Camera(name_, objectToWorld, environment_)
{
    planeX = mul(column(matrix, 0), size[0]);
    planeY = mul(column(matrix, 1), size[1]);
    direction = normalized(neg(column(matrix, 2)));
    position = column(matrix, 3);
}

void OrthoCamera::generateRay(const float image[2], const float[2], Ray& out) const
{
    const float u = image[0] - 0.5f, v = image[1] - 0.5f;
    out.origin = add(add(mul(planeX, u), mul(planeY, v)), position);
    out.direction = direction;
    // Here the origin moves and the direction is fixed, the reverse of the perspective case.
    out.differential.dPdx = planeX;
    out.differential.dPdy = planeY;
    out.differential.dDdx = ZERO;
    out.differential.dDdy = ZERO;
}

EnvCamera::EnvCamera(const std::string& name_, const Mtx4<float>& objectToWorld,
    const CameraEnvironment& environment_, uint32_t type)
    : Camera(name_, objectToWorld, environment_), position(column(objectToWorld, 3)), environmentType(type)
{
}

void EnvCamera::generateRay(const float image[2], const float[2], Ray& out) const
{
    // The layouts count t from the top, image y from the bottom.
    const float s = image[0], t = 1.0f - image[1];
    out.differential.dPdx = ZERO;
    out.differential.dPdy = ZERO;
    if (environmentType == CUBEMAP || environmentType == BALL) {
        const auto map = environmentType == CUBEMAP ? cubeCross : mirrorBall;
        Vec3<float> dir0;
        out.origin = position;
        if (!map(s, t, 0.0f, 0.0f, dir0)) {
            // Outside the layout: a ray that sees only the background.
            out.type = ENVIRONMENT_RAY;
            out.direction = Vec3<float>(0.0f, 1.0f, 0.0f);
            out.differential.dDdx = ZERO;
            out.differential.dDdy = ZERO;
            return;
        }
        Vec3<float> dirX = ZERO, dirY = ZERO;
        // The results need no check: both layouts decide inside or outside from the unshifted s
        // and t, which have just passed.
        map(s, t, 0.001f, 0.0f, dirX);
        map(s, t, 0.0f, 0.001f, dirY);
        out.type = PRIMARY_RAY;
        out.direction = dir0;
        // The step of 0.001 is undone by the factor 1000, giving the change per unit of s.
        out.differential.dDdx = mul(sub(dirX, dir0), 1000.0f);
        out.differential.dDdy = mul(sub(dirY, dir0), 1000.0f);
    } else if (environmentType == LATLONG) {
        out.origin = position;
        // A camera within 1e-5 of the world origin shoots from x = 1e-5 instead; position, and so
        // getPosition, keeps its value.
        if (std::sqrt(dot(position, position)) < 1e-5f) {
            out.origin.x = 1e-5f;
        }
        out.direction = latLong(s, t);
        out.type = PRIMARY_RAY;
        out.differential.dDdx = mul(sub(latLong(s + 0.001f, t), out.direction), 1000.0f);
        out.differential.dDdy = mul(sub(latLong(s, t + 0.001f), out.direction), 1000.0f);
    }
}

} // namespace zr
