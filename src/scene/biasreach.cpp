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
#include <unordered_map>

namespace zr {

namespace {

// Points spread over an instance's area, and how many of them must find
// something within the bias: a hundredth of its area, so that a corner
// where a wall meets the floor, or a box resting on it, does not count.
constexpr int SAMPLES = 256;
constexpr int HITS_NEEDED = 3;
// Nearer than this share of the bias, or of the instance's diagonal where
// that is less, is a surface the instance rests on.
constexpr double TOUCHING_SHARE = 0.05;
constexpr double TOUCHING_SIZE_SHARE = 0.001;
// Cells along each axis of the index of the triangles near an instance.
constexpr int CELLS = 16;

struct Vec {
    double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec toVec(const Vec3<float>& v) { return {double(v.x), double(v.y), double(v.z)}; }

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

// The triangles of the scene near the instances judged, found once for all
// of them: a hashed grid of cells a quarter of the largest judged instance
// across holds, in the cells that some judged instance's box meets, the
// triangles that meet them; a triangle over more cells than MOST_CELLS is
// listed apart. A room of many triangles under many props is walked once.
class NearTriangles {
public:
    NearTriangles(const Scene& scene, const std::vector<BoundingBox>& boxes, double cellSize)
        : inverse(cellSize > 0.0 && std::isfinite(cellSize) ? 1.0 / cellSize : 0.0)
    {
        BoundingBox all;
        for (const BoundingBox& box : boxes) {
            all.extend(box);
            forCells(toVec(box.min), toVec(box.max), [this](uint64_t key) {
                cells.emplace(key, std::vector<uint32_t>());
                return false;
            });
        }
        for (const Instance* instance : scene.instances) {
            if (!instance || !instance->shape || !overlaps(instance->worldBox, all)) {
                continue;
            }
            const std::vector<Triangle>& triangles = instance->shape->triangles;
            for (uint32_t i = 0; i < triangles.size(); ++i) {
                WorldTriangle t;
                if (!worldTriangle(*instance, triangles[i], i, t)) {
                    continue;
                }
                Vec lo = t.p[0], hi = t.p[0];
                for (const Vec& q : t.p) {
                    lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
                    hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
                }
                const uint32_t at = uint32_t(kept.size());
                bool listed = false;
                if (cellCount(lo, hi) > MOST_CELLS) {
                    large.push_back(at);
                    listed = true;
                } else {
                    forCells(lo, hi, [&](uint64_t key) {
                        const auto cell = cells.find(key);
                        if (cell != cells.end()) {
                            cell->second.push_back(at);
                            listed = true;
                        }
                        return false;
                    });
                }
                if (listed) {
                    kept.push_back(t);
                }
            }
        }
    }

    // Calls `visit` with each kept triangle listed in a cell that the box
    // of `a` and `b` meets, and each listed apart (a triangle may come more
    // than once); true as soon as a visit is.
    template <typename Visit> bool any(const Vec& a, const Vec& b, Visit visit) const
    {
        for (uint32_t k : large) {
            if (visit(kept[k])) {
                return true;
            }
        }
        const Vec lo = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
        const Vec hi = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
        return forCells(lo, hi, [&](uint64_t key) {
            const auto cell = cells.find(key);
            if (cell == cells.end()) {
                return false;
            }
            for (uint32_t k : cell->second) {
                if (visit(kept[k])) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    static constexpr double MOST_CELLS = 512.0;
    // Cell coordinates stay within 21 bits each way.
    static constexpr double REACH = 1048575.0;

    static bool overlaps(const BoundingBox& a, const BoundingBox& b)
    {
        return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
            a.min.z <= b.max.z && a.max.z >= b.min.z;
    }
    double cellOf(double c) const { return std::max(-REACH, std::min(REACH, std::floor(c * inverse))); }
    double cellCount(const Vec& lo, const Vec& hi) const
    {
        return (cellOf(hi.x) - cellOf(lo.x) + 1.0) * (cellOf(hi.y) - cellOf(lo.y) + 1.0) *
            (cellOf(hi.z) - cellOf(lo.z) + 1.0);
    }
    // Calls `f` with the key of each cell the box meets, while it answers
    // false; what the last call answered.
    template <typename F> bool forCells(const Vec& lo, const Vec& hi, F f) const
    {
        if (!(cellCount(lo, hi) <= MOST_CELLS * 8.0)) {
            return false;
        }
        for (double z = cellOf(lo.z); z <= cellOf(hi.z); ++z) {
            for (double y = cellOf(lo.y); y <= cellOf(hi.y); ++y) {
                for (double x = cellOf(lo.x); x <= cellOf(hi.x); ++x) {
                    const uint64_t key = (uint64_t(int64_t(x + REACH + 1.0)) << 42) |
                        (uint64_t(int64_t(y + REACH + 1.0)) << 21) | uint64_t(int64_t(z + REACH + 1.0));
                    if (f(key)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    double inverse;
    std::vector<WorldTriangle> kept;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
    std::vector<uint32_t> large;
};

// A light of the scene that lies within `bias` of the instance's surface
// (past what touches it): a point light by its distance to the instance's
// triangles, a rectangle light by its distance to each of `points`, spread
// over the instance's area.
bool aLightWithin(const Scene& scene, const Instance& instance, const NearTriangles& near,
    const std::vector<Vec>& points, double bias, double touching)
{
    const LightSet* set = scene.getLightSet();
    if (!set) {
        return false;
    }
    const auto within = [&](double d) { return d >= touching && d <= bias; };
    for (const LightSource* light : set->lights) {
        const std::vector<Vec3<float>> corners = light ? light->emitterCorners() : std::vector<Vec3<float>>();
        if (corners.size() == 1) {
            const Vec at = toVec(corners[0]);
            const Vec reach = {bias, bias, bias};
            const bool found = near.any(at - reach, at + reach,
                [&](const WorldTriangle& t) { return t.owner == &instance && within(distanceTo(t, at)); });
            if (found) {
                return true;
            }
        } else if (corners.size() == 4) {
            WorldTriangle halves[2];
            halves[0].p[0] = toVec(corners[0]);
            halves[0].p[1] = toVec(corners[1]);
            halves[0].p[2] = toVec(corners[2]);
            halves[1].p[0] = toVec(corners[0]);
            halves[1].p[1] = toVec(corners[2]);
            halves[1].p[2] = toVec(corners[3]);
            for (const Vec& p : points) {
                if (within(std::min(distanceTo(halves[0], p), distanceTo(halves[1], p)))) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Whether the bias passes something from the instance's surface: points
// spread over its area by a fixed sequence look along their normal, both
// ways, from what touches it to the bias.
bool passesSomething(const Scene& scene, const Instance& instance, const NearTriangles& near, double bias)
{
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
        return false;
    }
    const double touching = std::min(TOUCHING_SHARE * bias, TOUCHING_SIZE_SHARE * boxDiagonal(instance.worldBox));
    // The points: a triangle by area (stratified), then a point within it.
    struct Sample {
        Vec p, n;
        uint32_t triangle;
    };
    std::vector<Sample> samples;
    std::vector<Vec> points;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    };
    for (int s = 0; s < SAMPLES; ++s) {
        const double pick = (double(s) + next()) / double(SAMPLES) * total;
        const size_t k = size_t(std::lower_bound(areas.begin(), areas.end(), pick) - areas.begin());
        const WorldTriangle& t = world[std::min(k, world.size() - 1)];
        double u = next(), v = next();
        if (u + v > 1.0) {
            u = 1.0 - u;
            v = 1.0 - v;
        }
        const Vec n = cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
        samples.push_back({t.p[0] + (t.p[1] - t.p[0]) * u + (t.p[2] - t.p[0]) * v, n * (1.0 / std::sqrt(dot(n, n))),
            t.index});
        points.push_back(samples.back().p);
    }
    if (aLightWithin(scene, instance, near, points, bias, touching)) {
        return true;
    }
    int hits = 0;
    for (const Sample& sample : samples) {
        bool found = false;
        for (const double side : {1.0, -1.0}) {
            const Vec d = sample.n * side;
            found = found || near.any(sample.p, sample.p + d * bias, [&](const WorldTriangle& other) {
                if (other.owner == &instance && other.index == sample.triangle) {
                    return false;
                }
                return meets(other, sample.p, d, touching, bias);
            });
        }
        if (found && ++hits >= HITS_NEEDED) {
            return true;
        }
    }
    return false;
}

} // namespace

double advisedBias(double across)
{
    const double advised = ADVISED_BIAS_SHARE * across;
    if (!(advised > 0.0) || !std::isfinite(advised)) {
        return advised;
    }
    const double digits = std::pow(10.0, std::floor(std::log10(advised)) - 1.0);
    return std::floor(advised / digits) * digits;
}

std::vector<const Instance*> instancesTheBiasPasses(
    const Scene& scene, const std::vector<const Instance*>& candidates, float bias)
{
    std::vector<const Instance*> passed, judged;
    std::vector<BoundingBox> boxes;
    std::vector<double> sizes;
    const float widen = bias;
    for (const Instance* instance : candidates) {
        if (!instance || !instance->shape || std::find(judged.begin(), judged.end(), instance) != judged.end()) {
            continue;
        }
        const double across = boxDiagonal(instance->worldBox);
        if (!(double(bias) > LARGE_BIAS_SHARE * across)) {
            continue;
        }
        judged.push_back(instance);
        const BoundingBox& b = instance->worldBox;
        boxes.emplace_back(Vec3<float>(b.min.x - widen, b.min.y - widen, b.min.z - widen),
            Vec3<float>(b.max.x + widen, b.max.y + widen, b.max.z + widen));
        sizes.push_back(boxDiagonal(boxes.back()));
    }
    if (judged.empty()) {
        return passed;
    }
    // Cells a quarter of the largest judged box, so that each box meets
    // few of them.
    const NearTriangles near(scene, boxes, 0.25 * *std::max_element(sizes.begin(), sizes.end()));
    for (const Instance* instance : judged) {
        if (passesSomething(scene, *instance, near, double(bias))) {
            passed.push_back(instance);
        }
    }
    return passed;
}

} // namespace zr
