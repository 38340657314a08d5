#include "scene/biasreach.h"

#include "scene/floatreach.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"
#include "scene/scenelength.h"
#include "scene/shape.h"
#include "scene/transform.h"
#include "scene/triangle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace zr {

namespace {

// Points spread over an instance's area, and how many of them must find
// something within the bias: a hundredth of its area, so that a corner
// where a wall meets the floor, or a box resting on it, does not count.
constexpr int SAMPLES = 256;
// Points that look at the lights, each at one point of each light.
constexpr int LIGHT_SAMPLES = 1024;
constexpr int HITS_NEEDED = 3;
// Nearer than this share of the bias, or of the instance's diagonal where
// that is less, is a surface the instance rests on.
constexpr double TOUCHING_SHARE = 0.05;
constexpr double TOUCHING_SIZE_SHARE = 0.001;
// Directions each point looks in for a surface near the instance.
constexpr int DIRECTIONS = 4;
// The lights nearest an instance that its points look at.
constexpr size_t LIGHTS = 4;
// The share of a side's light the bias may change before the line speaks,
// and the share the figure it gives leaves. Boxes 0.01 and 0.02 across on
// a ground at the default bias (estimated 10 % and 5 % on their sides)
// baked their sides 9 to 11 % too bright; a box 0.3 across there (0.5 %)
// bakes within noise of its bake at 0.002. A prop drawn at 0.12 by the
// example's tall box, a point light beyond it, had a quarter of its sides'
// light moved across the shadow's edge at 0.005: those sides 25 % too
// bright, and at the figure as its scene drawn 100 times as large.
constexpr double CHANGED_SHARE = 0.01;
constexpr double LEFT_SHARE = 0.0025;
// The near surface's estimate counts what lies within the diagonal, not how
// much of it the bias moves into view: a face moves less than it says, the
// less the bias is against the instance. The short box drawn at 0.1 (0.12
// across, estimated 1.5 %) alone on the example's floor, or 25 of it on
// that floor at 0.1 (0.104, 1.6 %), bake within noise of their bake at a
// hundredth of the bias (direct light the same texels, with bounced light
// +0.03 % on the mean, as much as changing the thread count moves it); a
// box 0.04 across on a ground (2.6 %) bakes +3 %, the short box drawn at
// 0.03 (4.9 %) a face +10.9 %. The line speaks past 2 %.
constexpr double NEAR_CHANGED_SHARE = 0.02;
// A side holding fewer of the points than this share is not judged alone.
constexpr double SIDE_SHARE = 1.0 / 16.0;
constexpr double PI = 3.14159265358979323846;

struct Vec {
    double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec toVec(const Vec3<float>& v) { return {double(v.x), double(v.y), double(v.z)}; }
double component(const Vec& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

struct WorldTriangle {
    Vec p[3];
    const Instance* owner;
    uint32_t index;
};

// Where a segment from `o` along `d` (unit) meets the triangle, if it does
// between `near` and `far`.
bool meets(const WorldTriangle& t, const Vec& o, const Vec& d, double near, double far)
{
    const Vec e1 = t.p[1] - t.p[0], e2 = t.p[2] - t.p[0];
    const Vec q = cross(d, e2);
    const double det = dot(e1, q);
    if (!(std::fabs(det) > 0.0)) {
        return false;
    }
    const double inverse = 1.0 / det;
    const Vec s = o - t.p[0];
    const double u = dot(s, q) * inverse;
    if (u < 0.0 || u > 1.0) {
        return false;
    }
    const Vec r = cross(s, e1);
    const double v = dot(d, r) * inverse;
    if (v < 0.0 || u + v > 1.0) {
        return false;
    }
    const double at = dot(e2, r) * inverse;
    return at >= near && at <= far;
}

// The distance from `p` to the triangle.
double distanceTo(const WorldTriangle& t, const Vec& p)
{
    const double at[3] = {p.x, p.y, p.z};
    double corner[3][3];
    for (int k = 0; k < 3; ++k) {
        corner[k][0] = t.p[k].x;
        corner[k][1] = t.p[k].y;
        corner[k][2] = t.p[k].z;
    }
    return triangleDistance(at, corner[0], corner[1], corner[2]);
}

bool worldTriangle(const Instance& instance, const Triangle& triangle, uint32_t index, WorldTriangle& out)
{
    Vec3<float> p[3];
    if (!triangle.getVertices(p[0], p[1], p[2])) {
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        out.p[k] = toVec(applyPoint(instance.matrix, p[k]));
    }
    out.owner = &instance;
    out.index = index;
    return true;
}

// The scene's triangles in a bounding volume hierarchy, split at the median
// of the longest axis of their centres, built once for every instance
// judged: a ray from a model's point costs the depth of the tree, however
// large the ground or the level around it.
class SceneTriangles {
public:
    explicit SceneTriangles(const Scene& scene)
    {
        for (const Instance* instance : scene.instances) {
            if (!instance || !instance->shape) {
                continue;
            }
            const std::vector<Triangle>& triangles = instance->shape->triangles;
            for (uint32_t i = 0; i < triangles.size(); ++i) {
                WorldTriangle t;
                if (worldTriangle(*instance, triangles[i], i, t) && finite(t)) {
                    kept.push_back(t);
                }
            }
        }
        if (kept.empty()) {
            return;
        }
        nodes.reserve(2 * (kept.size() / LEAF + 1));
        struct Pending {
            uint32_t node, first, count;
        };
        std::vector<Pending> pending = {{0, 0, uint32_t(kept.size())}};
        nodes.emplace_back();
        while (!pending.empty()) {
            const Pending at = pending.back();
            pending.pop_back();
            Node& node = nodes[at.node];
            Vec lo = kept[at.first].p[0], hi = lo, clo = centre(kept[at.first]), chi = clo;
            for (uint32_t k = at.first; k < at.first + at.count; ++k) {
                for (const Vec& q : kept[k].p) {
                    lo = lower(lo, q);
                    hi = upper(hi, q);
                }
                clo = lower(clo, centre(kept[k]));
                chi = upper(chi, centre(kept[k]));
            }
            node.lo = lo;
            node.hi = hi;
            node.first = at.first;
            node.count = at.count;
            const Vec spread = chi - clo;
            if (at.count <= LEAF || !(spread.x > 0.0 || spread.y > 0.0 || spread.z > 0.0)) {
                continue;
            }
            const int axis = spread.x >= spread.y && spread.x >= spread.z ? 0 : spread.y >= spread.z ? 1 : 2;
            const uint32_t half = at.count / 2;
            std::nth_element(kept.begin() + at.first, kept.begin() + at.first + half,
                kept.begin() + at.first + at.count, [axis](const WorldTriangle& a, const WorldTriangle& b) {
                    return component(centre(a), axis) < component(centre(b), axis);
                });
            const uint32_t left = uint32_t(nodes.size());
            nodes.emplace_back();
            nodes.emplace_back();
            // `node` may have moved with the two just added.
            nodes[at.node].count = 0;
            nodes[at.node].first = left;
            pending.push_back({left, at.first, half});
            pending.push_back({left + 1, at.first + half, at.count - half});
        }
    }

    // Whether a triangle other than `skip` (of `skipOwner`, or any of it
    // where `skip` is UINT32_MAX) meets the segment from `o` along `d`
    // (unit) between `near` and `far`.
    bool any(const Vec& o, const Vec& d, double near, double far, const Instance* skipOwner, uint32_t skip) const
    {
        if (nodes.empty() || !(far >= near)) {
            return false;
        }
        const Vec inverse = {1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
        uint32_t stack[64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes[stack[--top]];
            if (!crosses(node, o, inverse, near, far)) {
                continue;
            }
            if (node.count == 0) {
                if (top + 2 > 64) {
                    return false;
                }
                stack[top++] = node.first;
                stack[top++] = node.first + 1;
                continue;
            }
            for (uint32_t k = node.first; k < node.first + node.count; ++k) {
                const WorldTriangle& t = kept[k];
                if (t.owner == skipOwner && (skip == UINT32_MAX || t.index == skip)) {
                    continue;
                }
                if (meets(t, o, d, near, far)) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr uint32_t LEAF = 4;

    struct Node {
        Vec lo, hi;
        // A leaf's triangles, or (count 0) the first of its two children.
        uint32_t first = 0, count = 0;
    };

    static Vec lower(const Vec& a, const Vec& b)
    {
        return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    }
    static Vec upper(const Vec& a, const Vec& b)
    {
        return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    }
    static Vec centre(const WorldTriangle& t) { return (t.p[0] + t.p[1] + t.p[2]) * (1.0 / 3.0); }
    static bool finite(const WorldTriangle& t)
    {
        for (const Vec& q : t.p) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
                return false;
            }
        }
        return true;
    }
    // Whether the segment's stretch between `near` and `far` meets the
    // node's box (widened by a hair of its size, for triangles lying in
    // one of its faces).
    static bool crosses(const Node& node, const Vec& o, const Vec& inverse, double near, double far)
    {
        double enter = near, leave = far;
        for (int axis = 0; axis < 3; ++axis) {
            const double lo = component(node.lo, axis), hi = component(node.hi, axis);
            const double pad = 1e-9 * (std::fabs(lo) + std::fabs(hi)) + 1e-300;
            const double origin = component(o, axis), step = component(inverse, axis);
            double a = (lo - pad - origin) * step, b = (hi + pad - origin) * step;
            if (std::isnan(a) || std::isnan(b)) {
                // Along the slab's plane: inside it or not at all.
                if (origin < lo - pad || origin > hi + pad) {
                    return false;
                }
                continue;
            }
            if (a > b) {
                std::swap(a, b);
            }
            enter = std::max(enter, a);
            leave = std::min(leave, b);
            if (enter > leave) {
                return false;
            }
        }
        return true;
    }

    std::vector<WorldTriangle> kept;
    std::vector<Node> nodes;
};

// A point spread over an instance's area, its unit normal, its triangle.
struct Sample {
    Vec p, n;
    uint32_t triangle;
};

// A light's points the instance's points look at: a point or spot
// light's position, a rectangle light's corners and centre.
struct LightPoint {
    Vec at;
    // A rectangle's unit normal; zero for a point.
    Vec facing;
};

// The lights of the scene nearest the instance's box, LIGHTS at most.
std::vector<std::vector<LightPoint>> nearestLights(const Scene& scene, const BoundingBox& box)
{
    std::vector<std::pair<double, std::vector<LightPoint>>> found;
    const LightSet* set = scene.getLightSet();
    if (!set) {
        return {};
    }
    const Vec middle = (toVec(box.min) + toVec(box.max)) * 0.5;
    for (const LightSource* light : set->lights) {
        const std::vector<Vec3<float>> corners = light ? light->emitterCorners() : std::vector<Vec3<float>>();
        std::vector<LightPoint> points;
        if (corners.size() == 1) {
            points.push_back({toVec(corners[0]), {0.0, 0.0, 0.0}});
        } else if (corners.size() == 4) {
            const Vec c[4] = {toVec(corners[0]), toVec(corners[1]), toVec(corners[2]), toVec(corners[3])};
            Vec n = cross(c[1] - c[0], c[3] - c[0]);
            const double length = std::sqrt(dot(n, n));
            n = length > 0.0 ? n * (1.0 / length) : Vec{0.0, 0.0, 0.0};
            for (const Vec& q : c) {
                points.push_back({q, n});
            }
            points.push_back({(c[0] + c[1] + c[2] + c[3]) * 0.25, n});
        }
        if (points.empty()) {
            continue;
        }
        const Vec to = points.back().at - middle;
        found.emplace_back(dot(to, to), std::move(points));
    }
    const size_t kept = std::min(found.size(), LIGHTS);
    std::partial_sort(found.begin(), found.begin() + ptrdiff_t(kept), found.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<LightPoint>> lights;
    for (size_t k = 0; k < kept; ++k) {
        lights.push_back(std::move(found[k].second));
    }
    return lights;
}

// A light of the scene that lies within `bias` of the instance's surface
// (past what touches it): a point light by its distance to the instance's
// triangles, a rectangle light by its distance to each of `samples`.
bool aLightWithin(const std::vector<std::vector<LightPoint>>& lights, const std::vector<WorldTriangle>& own,
    const std::vector<Sample>& samples, double bias, double touching)
{
    const auto within = [&](double d) { return d >= touching && d <= bias; };
    for (const std::vector<LightPoint>& light : lights) {
        if (light.size() == 1) {
            for (const WorldTriangle& t : own) {
                if (within(distanceTo(t, light[0].at))) {
                    return true;
                }
            }
        } else if (light.size() == 5) {
            WorldTriangle halves[2];
            halves[0].p[0] = light[0].at;
            halves[0].p[1] = light[1].at;
            halves[0].p[2] = light[2].at;
            halves[1].p[0] = light[0].at;
            halves[1].p[1] = light[2].at;
            halves[1].p[2] = light[3].at;
            for (const Sample& s : samples) {
                if (within(std::min(distanceTo(halves[0], s.p), distanceTo(halves[1], s.p)))) {
                    return true;
                }
            }
        }
    }
    return false;
}

// A unit vector and two more at right angles to it.
void frameOf(const Vec& n, Vec& a, Vec& b)
{
    const Vec other = std::fabs(n.x) > 0.5 ? Vec{0.0, 1.0, 0.0} : Vec{1.0, 0.0, 0.0};
    a = cross(n, other);
    a = a * (1.0 / std::sqrt(dot(a, a)));
    b = cross(n, a);
}

// The side of the instance a normal looks to: the axis it leans to most,
// and which way.
int sideOf(const Vec& n)
{
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    const int axis = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    return 2 * axis + (component(n, axis) < 0.0 ? 1 : 0);
}

// What the bias changes of what the instance's points see: whether it
// passes something (the advised figure then follows the diagonal), or the
// largest share of a side's light it moves (a shadow's edge crossed, a
// near surface seen from elsewhere); nothing where neither.
struct Change {
    bool passes = false;
    // Across a shadow's edge, and by a near surface.
    double edgeShare = 0.0;
    double nearShare = 0.0;
};

// A fixed sequence of numbers in [0, 1).
class Sequence {
public:
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t state = 0x9E3779B97F4A7C15ull;
};

// `count` points spread over the triangles by area (stratified), then a
// point within each; `areas` holds the triangles' areas summed.
std::vector<Sample> spread(const std::vector<WorldTriangle>& world, const std::vector<double>& areas, int count,
    Sequence& sequence)
{
    std::vector<Sample> samples;
    for (int s = 0; s < count; ++s) {
        const double pick = (double(s) + sequence.next()) / double(count) * areas.back();
        const size_t k = size_t(std::lower_bound(areas.begin(), areas.end(), pick) - areas.begin());
        const WorldTriangle& t = world[std::min(k, world.size() - 1)];
        double u = sequence.next(), v = sequence.next();
        if (u + v > 1.0) {
            u = 1.0 - u;
            v = 1.0 - v;
        }
        const Vec n = cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
        samples.push_back({t.p[0] + (t.p[1] - t.p[0]) * u + (t.p[2] - t.p[0]) * v, n * (1.0 / std::sqrt(dot(n, n))),
            t.index});
    }
    return samples;
}

// Whether another instance lies within `touching` of the point along its
// normal, either side: the point rests on it and sees nothing there at
// any bias.
bool rests(const SceneTriangles& index, const Instance& instance, const Sample& sample, double touching)
{
    return index.any(sample.p, sample.n, 0.0, touching, &instance, UINT32_MAX)
        || index.any(sample.p, sample.n * -1.0, 0.0, touching, &instance, UINT32_MAX);
}

Change changeAt(const Scene& scene, const Instance& instance, const SceneTriangles& index, double bias)
{
    Change change;
    const std::vector<Triangle>& triangles = instance.shape->triangles;
    std::vector<double> areas;
    std::vector<WorldTriangle> world;
    double total = 0.0;
    for (uint32_t i = 0; i < triangles.size(); ++i) {
        WorldTriangle t;
        if (!worldTriangle(instance, triangles[i], i, t)) {
            continue;
        }
        const Vec n = cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
        const double area = 0.5 * std::sqrt(dot(n, n));
        if (!(area > 0.0) || !std::isfinite(area)) {
            continue;
        }
        total += area;
        areas.push_back(total);
        world.push_back(t);
    }
    if (world.empty()) {
        return change;
    }
    const double across = boxDiagonal(instance.worldBox);
    const double touching = std::min(TOUCHING_SHARE * bias, TOUCHING_SIZE_SHARE * across);
    Sequence sequence;
    const std::vector<Sample> samples = spread(world, areas, SAMPLES, sequence);
    const std::vector<std::vector<LightPoint>> lights = nearestLights(scene, instance.worldBox);
    if (aLightWithin(lights, world, samples, bias, touching)) {
        change.passes = true;
        return change;
    }
    // Per side: the points, and their rays that met a near surface.
    double nearRays[6] = {}, rays[6] = {};
    int counted[6] = {};
    int hits = 0;
    for (const Sample& sample : samples) {
        bool found = false;
        for (const double side : {1.0, -1.0}) {
            found = found || index.any(sample.p, sample.n * side, touching, bias, &instance, sample.triangle);
        }
        if (found && ++hits >= HITS_NEEDED) {
            change.passes = true;
            return change;
        }
        if (rests(index, instance, sample, touching)) {
            continue;
        }
        const int s = sideOf(sample.n);
        ++counted[s];
        // Surfaces within the instance's diagonal: where the bias moves the
        // start along the normal, what such a ray meets moves by a share
        // bias / diagonal of the instance, over which what lies near it
        // (its shadow, its own light) changes.
        Vec a, b;
        frameOf(sample.n, a, b);
        const Vec near = sample.p + sample.n * touching;
        for (int k = 0; k < DIRECTIONS; ++k) {
            // Cosine-weighted, stratified in angle around the normal.
            const double r = std::sqrt(sequence.next());
            const double phi = 2.0 * PI * (double(k) + sequence.next()) / double(DIRECTIONS);
            const Vec d = a * (r * std::cos(phi)) + b * (r * std::sin(phi))
                + sample.n * std::sqrt(std::max(0.0, 1.0 - r * r));
            rays[s] += 1.0;
            if (index.any(near, d, 0.0, across, &instance, sample.triangle)) {
                nearRays[s] += 1.0;
            }
        }
    }
    // Lights seen from next to the surface and from the bias, from more
    // points: a shadow's edge crosses a side in a narrow band. Per side:
    // the light seen from next to it, and the light seen from one start
    // and not the other.
    double seen[6] = {}, flipped[6] = {};
    if (!lights.empty()) {
        for (const Sample& sample : spread(world, areas, LIGHT_SAMPLES, sequence)) {
            const int s = sideOf(sample.n);
            const Vec near = sample.p + sample.n * touching, far = sample.p + sample.n * bias;
            double seenHere = 0.0, flippedHere = 0.0;
            for (const std::vector<LightPoint>& points : lights) {
                // A rectangle's corners and centre taken in turn.
                const LightPoint& point = points[size_t(sequence.next() * double(points.size())) % points.size()];
                const Vec to = point.at - sample.p;
                const double distance2 = dot(to, to);
                const double facing = dot(to, sample.n);
                if (!(facing > 0.0) || !(distance2 > 0.0)) {
                    continue;
                }
                const double outward = dot(point.facing, point.facing) > 0.0 ? std::fabs(dot(point.facing, to))
                                                                              : std::sqrt(distance2);
                const double weight = facing * outward / (distance2 * distance2);
                const auto visible = [&](const Vec& from) {
                    Vec d = point.at - from;
                    const double length = std::sqrt(dot(d, d));
                    d = d * (1.0 / length);
                    return !index.any(from, d, 0.0, length * (1.0 - 1e-6), &instance, sample.triangle);
                };
                const bool fromNear = visible(near);
                seenHere += fromNear ? weight : 0.0;
                flippedHere += fromNear != visible(far) ? weight : 0.0;
            }
            // A point resting on another instance sees nothing there at any
            // bias; asked only where it would count.
            if (flippedHere > 0.0 && rests(index, instance, sample, touching)) {
                continue;
            }
            seen[s] += seenHere;
            flipped[s] += flippedHere;
        }
    }
    for (int s = 0; s < 6; ++s) {
        if (double(counted[s]) >= SIDE_SHARE * double(SAMPLES) && rays[s] > 0.0) {
            change.nearShare = std::max(change.nearShare, nearRays[s] / rays[s] * bias / across);
        }
        // A side in shadow that the bias lights: every bit of its light.
        if (flipped[s] > 0.0) {
            change.edgeShare = std::max(change.edgeShare, seen[s] > 0.0 ? flipped[s] / seen[s] : 1.0);
        }
    }
    return change;
}

// Two significant digits, rounded down.
double roundedDown(double figure)
{
    if (!(figure > 0.0) || !std::isfinite(figure)) {
        return figure;
    }
    const double digits = std::pow(10.0, std::floor(std::log10(figure)) - 1.0);
    // A figure on its second digit (5e-5) stays there despite the division's rounding.
    return std::floor(figure / digits * (1.0 + 1e-9)) * digits;
}

} // namespace

double advisedBias(double across) { return roundedDown(ADVISED_BIAS_SHARE * across); }

std::vector<BiasReach> instancesTheBiasPasses(
    const Scene& scene, const std::vector<const Instance*>& candidates, float bias)
{
    std::vector<BiasReach> passed;
    std::vector<const Instance*> judged;
    std::unordered_set<const Instance*> seen;
    for (const Instance* instance : candidates) {
        if (!instance || !instance->shape || !(double(bias) > LARGE_BIAS_SHARE * boxDiagonal(instance->worldBox))) {
            continue;
        }
        if (seen.insert(instance).second) {
            judged.push_back(instance);
        }
    }
    if (judged.empty()) {
        return passed;
    }
    const SceneTriangles index(scene);
    for (const Instance* instance : judged) {
        const Change change = changeAt(scene, *instance, index, double(bias));
        if (change.passes) {
            passed.push_back({instance, advisedBias(boxDiagonal(instance->worldBox))});
        } else if (change.edgeShare > CHANGED_SHARE || change.nearShare > NEAR_CHANGED_SHARE) {
            // What the bias changes shrinks with it; at a hundredth of it
            // the instance bakes as its scene drawn 100 times as large.
            const double share = std::max(change.edgeShare, change.nearShare);
            const double figure = std::max(double(bias) * LEFT_SHARE / share, 0.01 * double(bias));
            passed.push_back({instance, roundedDown(figure)});
        }
    }
    return passed;
}

} // namespace zr
