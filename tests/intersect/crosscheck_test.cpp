// The acceleration structure against a linear scan of every triangle, on
// random scenes and rays, under every combination of the settings that
// change its layout.
#include "intersect/completegrid.h"
#include "intersect/grid.h"
#include "intersecttest.h"
#include "platform/raycounter.h"
#include "scene/triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace zr;
using namespace intersecttest;

namespace {

struct RefHit {
    double t = -1.0;
    const Triangle* triangle = nullptr;
    const Instance* instance = nullptr;
    // The bound on the single-precision rounding of t.
    double err = 0.0;
};

struct Expectation {
    // The ray lies within the stated tolerance of a decision: not compared.
    bool ambiguous = false;
    RefHit hit;
};

struct QueryRay {
    Vec3<float> origin, direction;
    uint8_t type;
    float maxT;
};

struct D3 {
    double x, y, z;
};
inline D3 d3(const Vec3<float>& v) { return {v.x, v.y, v.z}; }
inline D3 sub(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double len(const D3& a) { return std::sqrt(dot(a, a)); }

// Tolerances: barycentric coordinates within 1e-5 of an edge, t within
// 1e-5 relative of the minimum distance or maxT, each widened by a bound
// on the single-precision rounding of the structure's own arithmetic (the
// cancellation in u, v and t grows as det shrinks); two hits closer than
// 0.01 (above the grids' eps); and the two culling rules kept for
// mirrored copies disagreeing.
constexpr double EDGE = 1e-5;
constexpr double NEAR_HITS = 0.01;

Expectation reference(const Scene& scene, const QueryRay& q, double nearHits = NEAR_HITS)
{
    Expectation out;
    const D3 o = d3(q.origin), d = d3(q.direction);
    const uint32_t mask = rayTypeMask(q.type);
    // Nearest two valid hits under each culling rule: world edges (0) and
    // object normal through the normal matrix (1).
    RefHit best[2][2];
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
        const Instance* inst = scene.getInstance(i);
        const uint32_t flags = inst->renderStats.mask;
        if (!(flags & mask)) {
            continue;
        }
        for (const Triangle& tri : inst->shape->triangles) {
            Vec3<float> w[3];
            for (int k = 0; k < 3; ++k) {
                const float* p = tri.getVertexPosition(k);
                w[k] = applyPoint(inst->matrix, Vec3<float>(p[0], p[1], p[2]));
            }
            const D3 p0 = d3(w[0]);
            const D3 e1 = sub(d3(w[1]), p0), e2 = sub(d3(w[2]), p0);
            const D3 pv = cross(d, e2);
            const double det = dot(e1, pv);
            if (det == 0.0) {
                continue;
            }
            const D3 tv = sub(o, p0);
            const D3 qv = cross(tv, e1);
            const double u = dot(tv, pv) / det, v = dot(d, qv) / det, t = dot(e2, qv) / det;
            const double ad = std::fabs(det);
            const double errU = 1e-6 * len(tv) * len(pv) / ad;
            const double errV = 1e-6 * len(d) * len(qv) / ad;
            const double errT = 1e-6 * len(e2) * len(qv) / ad + 1e-6 * std::fabs(t);
            const double errW = errU + errV;
            const bool nearInside = u > -EDGE - errU && v > -EDGE - errV && u + v < 1 + EDGE + errW;
            if (!nearInside || t < -errT) {
                continue;
            }
            const double maxT = q.maxT;
            if (std::fabs(u) < EDGE + errU || std::fabs(v) < EDGE + errV || std::fabs(1 - u - v) < EDGE + errW ||
                t < 1e-5 + errT || std::fabs(t - maxT) < EDGE * maxT + errT) {
                out.ambiguous = true;
                return out;
            }
            if (u < 0 || v < 0 || u + v > 1 || !(t < maxT)) {
                continue;
            }
            bool culled[2] = {false, false};
            if (!(flags & 0x100)) {
                const double s = (flags & 0x200) ? -1.0 : 1.0;
                culled[0] = s * dot(d, cross(e1, e2)) > 0.0;
                Vec3<float> n = tri.getGeometricNormal();
                n = inst->transformNormal(n);
                culled[1] = !(s * dot(d, d3(n)) < 0.0);
            }
            for (int rule = 0; rule < 2; ++rule) {
                if (culled[rule]) {
                    continue;
                }
                RefHit h{t, &tri, inst, errT};
                RefHit* b = best[rule];
                if (!b[0].triangle || t < b[0].t) {
                    b[1] = b[0];
                    b[0] = h;
                } else if (!b[1].triangle || t < b[1].t) {
                    b[1] = h;
                }
            }
        }
    }
    for (int rule = 0; rule < 2; ++rule) {
        if (best[rule][0].triangle && best[rule][1].triangle && best[rule][1].t - best[rule][0].t < nearHits) {
            out.ambiguous = true;
        }
    }
    if (best[0][0].triangle != best[1][0].triangle || best[0][0].instance != best[1][0].instance) {
        out.ambiguous = true;
    }
    out.hit = best[0][0];
    return out;
}

std::mt19937& rng()
{
    static std::mt19937 r;
    return r;
}

float uni(float a, float b)
{
    return std::uniform_real_distribution<float>(a, b)(rng());
}

Vec3<float> randomPoint(float lo, float hi)
{
    return {uni(lo, hi), uni(lo, hi), uni(lo, hi)};
}

Vec3<float> randomDirection()
{
    for (;;) {
        const Vec3<float> d = randomPoint(-1, 1);
        const float l = d.x * d.x + d.y * d.y + d.z * d.z;
        if (l > 0.01f && l <= 1.0f) {
            return d;
        }
    }
}

Tri randomTriangle(const Vec3<float>& c, float size)
{
    Tri t;
    for (auto& p : t) {
        const Vec3<float> d = randomDirection();
        p = Vec3<float>(c.x + d.x * size, c.y + d.y * size, c.z + d.z * size);
    }
    return t;
}

uint32_t randomFlags()
{
    const uint32_t bits[] = {0x1, 0x2, 0x20, 0x40, 0x80, 0x400, 0x800, 0x4000, 0x10000, 0x20000};
    uint32_t flags = 0;
    for (uint32_t b : bits) {
        if (uni(0, 1) < 0.8f) flags |= b;
    }
    if (uni(0, 1) < 0.4f) flags |= 0x100;
    if (uni(0, 1) < 0.3f) flags |= 0x200;
    return flags;
}

Mtx4<float> randomTransform(bool mirror)
{
    // Rotation from a random unit quaternion, a scale and a translation.
    float q[4];
    float l = 0;
    do {
        for (float& c : q) c = uni(-1, 1);
        l = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    } while (l < 0.1f || l > 1.0f);
    for (float& c : q) c /= std::sqrt(l);
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const float s = uni(0.5f, 2.0f);
    Mtx4<float> m = Mtx4<float>::identity();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            m(row, col) = r[row][col] * s * ((mirror && col == 0) ? -1.0f : 1.0f);
        }
    }
    m.m[12] = uni(0, 10);
    m.m[13] = uni(0, 10);
    m.m[14] = uni(0, 10);
    return m;
}

enum SceneKind {
    SOUP,
    CLUSTERED,
    THIN,
    INSTANCED,
    NESTED,
    HUGE_VERTEX,
    SLIVERS,
    COINCIDENT,
    HUGE_INSTANCE,
    CLUSTERED_1E6,
    CLUSTERED_1E7,
    NEAR_COPIES,
    COINCIDENT_INSTANCES,
    MOVED_CORNERS,
    TURNED_CORNERS
};

// How far along x a scene and its rays lie.
float offsetOf(SceneKind kind)
{
    return kind == CLUSTERED_1E6 ? 1e6f : kind == CLUSTERED_1E7 ? 1e7f : 0.0f;
}

// The clustered scene at x = `offset`, its lengths times `scale`, with
// triangles of 0.1 instead of 0.02: at 1e6 (scale 1) they are wider than
// the spacing of 0.0625, which flattens the clustered scene's own onto
// planes of constant x, and at 1e7 and 1e8 (scales 16 and 128) the cells
// span as many spacings as at 1e6.
void fillFarClusters(Scene& scene, float offset, float scale)
{
    std::vector<Tri> tris;
    for (int c = 0; c < 5; ++c) {
        const Vec3<float> p = randomPoint(0, 10);
        const Vec3<float> centre(p.x * scale + offset, p.y * scale, p.z * scale);
        for (int i = 0; i < 300; ++i) {
            const Vec3<float> d = randomDirection();
            const float r = 0.3f * scale;
            tris.push_back(randomTriangle(
                Vec3<float>(centre.x + r * d.x, centre.y + r * d.y, centre.z + r * d.z), 0.1f * scale));
        }
    }
    for (int part = 0; part < 3; ++part) {
        std::vector<Tri> mine;
        for (size_t i = size_t(part); i < tris.size(); i += 3) {
            mine.push_back(tris[i]);
        }
        Shape* s = makeShape("clusters" + std::to_string(part), mine);
        scene.addShape(s);
        addInstance(scene, "clusters" + std::to_string(part), s, Mtx4<float>::identity(), randomFlags());
    }
}

// SLIVERS: 50 x 50 pipes of this many sides, each triangle as long as its
// pipe and the box, in a grid of this many voxels per triangle.
constexpr int PIPE_SIDES = 4;
constexpr float SLIVER_DENSITY = 8.0f;

void fillScene(Scene& scene, SceneKind kind)
{
    // Three instances with their own render flags.
    auto add = [&](const std::vector<Tri>& tris, const Mtx4<float>& m, const std::string& name) {
        for (int part = 0; part < 3; ++part) {
            std::vector<Tri> mine;
            for (size_t i = size_t(part); i < tris.size(); i += 3) {
                mine.push_back(tris[i]);
            }
            Shape* s = makeShape(name + std::to_string(part), mine);
            scene.addShape(s);
            addInstance(scene, name + std::to_string(part), s, m, randomFlags());
        }
    };
    std::vector<Tri> tris;
    switch (kind) {
    case SOUP:
    case NESTED:
    case HUGE_VERTEX:
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        if (kind == HUGE_VERTEX) {
            tris.push_back(Tri{Vec3<float>(5, 5, 5), Vec3<float>(1e20f, 1e20f, 1e20f), Vec3<float>(5, 6, 5)});
        }
        add(tris, Mtx4<float>::identity(), "soup");
        break;
    case COINCIDENT: {
        // Soup through crowds of copies of two triangles: the crowded
        // voxels' nested grids are judged from one of each.
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        const Tri a = randomTriangle(Vec3<float>(5, 5, 5), 2.0f), b = randomTriangle(Vec3<float>(3, 6, 4), 1.0f);
        for (int i = 0; i < 150; ++i) {
            tris.push_back(a);
            tris.push_back(b);
        }
        add(tris, Mtx4<float>::identity(), "copies");
        break;
    }
    case NEAR_COPIES: {
        // Soup through crowds of near-copies of two triangles, moved by up
        // to 1e-7 or a few ulps, and of four more, each moved by up to
        // 1e-5, 1e-4, 1e-3 or 1e-2 of its extent: judged from one of each
        // where they are grouped.
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        const Tri a = randomTriangle(Vec3<float>(5, 5, 5), 2.0f), b = randomTriangle(Vec3<float>(3, 6, 4), 1.0f);
        for (int i = 0; i < 150; ++i) {
            Tri near = a, ulps = b;
            for (Vec3<float>& p : near) {
                p = Vec3<float>(p.x + uni(0, 1e-7f), p.y + uni(0, 1e-7f), p.z + uni(0, 1e-7f));
            }
            for (Vec3<float>& p : ulps) {
                p = Vec3<float>(std::nextafter(p.x, 20.0f), p.y, std::nextafter(std::nextafter(p.z, 20.0f), 20.0f));
            }
            tris.push_back(near);
            tris.push_back(i % 2 ? ulps : b);
        }
        const Vec3<float> centres[] = {Vec3<float>(6, 4, 5), Vec3<float>(4, 5, 6), Vec3<float>(7, 6, 3), Vec3<float>(5, 3, 7)};
        float offset = 1e-5f;
        for (const Vec3<float>& centre : centres) {
            const Tri t = randomTriangle(centre, 2.0f);
            for (int i = 0; i < 100; ++i) {
                const Vec3<float> d(uni(0, 2.0f * offset), uni(0, 2.0f * offset), uni(0, 2.0f * offset));
                tris.push_back(Tri{Vec3<float>(t[0].x + d.x, t[0].y + d.y, t[0].z + d.z),
                    Vec3<float>(t[1].x + d.x, t[1].y + d.y, t[1].z + d.z),
                    Vec3<float>(t[2].x + d.x, t[2].y + d.y, t[2].z + d.z)});
            }
            offset *= 10.0f;
        }
        add(tris, Mtx4<float>::identity(), "near");
        break;
    }
    case COINCIDENT_INSTANCES: {
        // Soup beside 120 instances of one ball at one place (a crowd of
        // instance grids under Always, of copies otherwise), and 40 more
        // placed at random.
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        add(tris, Mtx4<float>::identity(), "soup");
        std::vector<Tri> ball;
        for (int i = 0; i < 60; ++i) ball.push_back(randomTriangle(Vec3<float>(5, 5, 5), 1.0f));
        Shape* shared = makeShape("ball", ball);
        scene.addShape(shared);
        for (int i = 0; i < 120; ++i) {
            addInstance(scene, "ball" + std::to_string(i), shared, translation(1, 0, 0), randomFlags());
        }
        for (int i = 0; i < 40; ++i) {
            const Vec3<float> at = randomPoint(-4, 4);
            addInstance(scene, "placed" + std::to_string(i), shared, translation(at.x, at.y, at.z), randomFlags());
        }
        break;
    }
    case MOVED_CORNERS: {
        // Soup through crowds of copies of three triangles with each corner
        // moved on its own by up to 1e-3, 1e-2 or 3e-2 of their extent (a
        // doubled face exported again), beside a triangle of side 30 that
        // sizes the root grid's cells: grouped as near-copies.
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        const Vec3<float> centres[] = {Vec3<float>(3, 4, 4), Vec3<float>(6, 6, 6), Vec3<float>(4, 7, 5)};
        float offset = 1e-3f;
        for (const Vec3<float>& centre : centres) {
            const Tri t = randomTriangle(centre, 2.0f);
            for (int i = 0; i < 150; ++i) {
                Tri moved = t;
                for (Vec3<float>& p : moved) {
                    p = Vec3<float>(
                        p.x + uni(0, 2.0f * offset), p.y + uni(0, 2.0f * offset), p.z + uni(0, 2.0f * offset));
                }
                tris.push_back(moved);
            }
            offset *= offset < 5e-3f ? 10.0f : 3.0f;
        }
        tris.push_back(Tri{Vec3<float>(-10, -5, -10), Vec3<float>(-10, 25, 20), Vec3<float>(20, 10, -10)});
        add(tris, Mtx4<float>::identity(), "corners");
        break;
    }
    case TURNED_CORNERS: {
        // Soup through crowds of copies of a fan of six triangles, each
        // triangle listing its corners from a corner picked at random, as
        // they are or with each corner moved on its own by up to 1e-3 or
        // 3e-2, beside a triangle of side 30 that sizes the root grid's
        // cells: grouped whichever corner they start from.
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        const Vec3<float> centres[] = {Vec3<float>(3, 4, 4), Vec3<float>(6, 6, 6), Vec3<float>(4, 7, 5)};
        const float offsets[] = {0.0f, 1e-3f, 3e-2f};
        for (int c = 0; c < 3; ++c) {
            std::vector<Tri> fan;
            const Vec3<float> tilt = randomDirection();
            for (int k = 0; k < 6; ++k) {
                const float a0 = 1.0471976f * float(k), a1 = 1.0471976f * float(k + 1);
                auto rim = [&](float a) {
                    return Vec3<float>(centres[c].x + 1.5f * std::cos(a), centres[c].y + 1.5f * std::sin(a) * tilt.y,
                        centres[c].z + 1.5f * std::sin(a) + 0.3f * tilt.z * std::cos(a));
                };
                fan.push_back(Tri{centres[c], rim(a0), rim(a1)});
            }
            for (int i = 0; i < 50; ++i) {
                for (const Tri& t : fan) {
                    const int from = int(uni(0, 2.999f));
                    Tri copy;
                    for (int k = 0; k < 3; ++k) {
                        const Vec3<float>& p = t[size_t((from + k) % 3)];
                        const float o = offsets[c];
                        copy[size_t(k)] = Vec3<float>(p.x + uni(0, o), p.y + uni(0, o), p.z + uni(0, o));
                    }
                    tris.push_back(copy);
                }
            }
        }
        tris.push_back(Tri{Vec3<float>(-10, -5, -10), Vec3<float>(-10, 25, 20), Vec3<float>(20, 10, -10)});
        add(tris, Mtx4<float>::identity(), "turned");
        break;
    }
    case HUGE_INSTANCE: {
        // The soup beside a triangle scaled by 10^6 that sizes the root
        // grid's cells: the soup crowds one of them.
        for (int i = 0; i < 1200; ++i) tris.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.5f)));
        add(tris, Mtx4<float>::identity(), "soup");
        Shape* one = makeShape("far", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0.5f, 0), Vec3<float>(0, 1, 1)}});
        scene.addShape(one);
        Mtx4<float> m = Mtx4<float>::identity();
        m(0, 0) = m(1, 1) = m(2, 2) = 1e6f;
        m.m[12] = 2e6f;
        addInstance(scene, "far", one, m, randomFlags());
        break;
    }
    case CLUSTERED:
    case CLUSTERED_1E6:
    case CLUSTERED_1E7:
        // Far from the origin the corners themselves lie there, so that
        // every instancing mode tests the same triangles.
        for (int c = 0; c < 5; ++c) {
            Vec3<float> centre = randomPoint(0, 10);
            centre.x += offsetOf(kind);
            for (int i = 0; i < 300; ++i) {
                const Vec3<float> d = randomDirection();
                tris.push_back(randomTriangle(
                    Vec3<float>(centre.x + 0.3f * d.x, centre.y + 0.3f * d.y, centre.z + 0.3f * d.z), 0.02f));
            }
        }
        add(tris, Mtx4<float>::identity(), "clusters");
        break;
    case THIN:
        for (int i = 0; i < 300; ++i) {
            const Vec3<float> a = randomPoint(0, 10), b = randomPoint(0, 10);
            const Vec3<float> d = randomDirection();
            tris.push_back(Tri{a, b, Vec3<float>(a.x + 0.05f * d.x, a.y + 0.05f * d.y, a.z + 0.05f * d.z)});
        }
        add(tris, Mtx4<float>::identity(), "thin");
        break;
    case SLIVERS:
        // Pipes leaning a little, across the box from bottom to top:
        // every triangle crosses a column of voxels, too many (voxel,
        // triangle) pairs at the density asked.
        for (int i = 0; i < 50; ++i) {
            for (int j = 0; j < 50; ++j) {
                const Vec3<float> base(0.2f * float(i) + 0.1f, 0.0f, 0.2f * float(j) + 0.1f);
                const Vec3<float> top(base.x + uni(-0.02f, 0.02f), 10.0f, base.z + uni(-0.02f, 0.02f));
                for (int k = 0; k < PIPE_SIDES; ++k) {
                    const float a0 = 6.2831853f * float(k) / PIPE_SIDES, a1 = 6.2831853f * float(k + 1) / PIPE_SIDES;
                    const Vec3<float> o0(0.01f * std::cos(a0), 0.0f, 0.01f * std::sin(a0));
                    const Vec3<float> o1(0.01f * std::cos(a1), 0.0f, 0.01f * std::sin(a1));
                    const Vec3<float> b0(base.x + o0.x, 0.0f, base.z + o0.z), b1(base.x + o1.x, 0.0f, base.z + o1.z);
                    const Vec3<float> t0(top.x + o0.x, 10.0f, top.z + o0.z), t1(top.x + o1.x, 10.0f, top.z + o1.z);
                    tris.push_back(Tri{b0, t0, b1});
                    tris.push_back(Tri{b1, t0, t1});
                }
            }
        }
        add(tris, Mtx4<float>::identity(), "pipes");
        break;
    case INSTANCED: {
        for (int i = 0; i < 600; ++i) tris.push_back(randomTriangle(randomPoint(-1, 1), uni(0.05f, 0.4f)));
        Shape* shared = makeShape("shared", tris);
        scene.addShape(shared);
        for (int i = 0; i < 6; ++i) {
            addInstance(scene, "copy" + std::to_string(i), shared, randomTransform(i == 2), randomFlags());
        }
        std::vector<Tri> few;
        for (int i = 0; i < 100; ++i) few.push_back(randomTriangle(randomPoint(0, 10), uni(0.1f, 1.0f)));
        add(few, Mtx4<float>::identity(), "few");
        break;
    }
    }
}

// Rays about the box from -5 to 15, its lengths times `unit`, moved by
// `offset` along x.
std::vector<QueryRay> randomRays(const Scene& scene, int n, float offset = 0.0f, float unit = 1.0f)
{
    std::vector<QueryRay> rays;
    const Vec3<float> axisDirs[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
        {0.7f, 0.7f, 0}, {0, -0.6f, 0.8f}, {-0.8f, 0, 0.6f}};
    for (int i = 0; i < n; ++i) {
        QueryRay q;
        q.origin = randomPoint(-5, 15);
        q.origin = Vec3<float>(q.origin.x * unit + offset, q.origin.y * unit, q.origin.z * unit);
        const float pick = uni(0, 1);
        if (pick < 0.25f) {
            q.direction = axisDirs[size_t(uni(0, 8.999f))];
        } else if (pick < 0.75f) {
            // Aimed at a point of a random triangle, so that many rays hit.
            const Instance* inst = scene.getInstance(uint32_t(uni(0, float(scene.getInstanceCount()) - 0.001f)));
            const auto& tris = inst->shape->triangles;
            const Triangle& tri = tris[size_t(uni(0, float(tris.size()) - 0.001f))];
            float a = uni(0, 1), b = uni(0, 1);
            if (a + b > 1) {
                a = 1 - a;
                b = 1 - b;
            }
            const Vec3<float> p = applyPoint(inst->matrix, tri.interpolatePosition(a, b));
            q.direction = Vec3<float>(p.x - q.origin.x, p.y - q.origin.y, p.z - q.origin.z);
            const float l = std::sqrt(q.direction.x * q.direction.x + q.direction.y * q.direction.y +
                                      q.direction.z * q.direction.z);
            if (!(l > 1e-3f * std::min(unit, 1.0f))) {
                q.direction = randomDirection();
            } else {
                q.direction = Vec3<float>(q.direction.x / l, q.direction.y / l, q.direction.z / l);
            }
        } else {
            q.direction = randomDirection();
        }
        const float scale = uni(0.5f, 2.0f);
        q.direction = Vec3<float>(q.direction.x * scale, q.direction.y * scale, q.direction.z * scale);
        const float r = uni(0, 1);
        q.type = r < 0.9f ? uint8_t(uni(0, 10.999f)) : (r < 0.95f ? 11 : 200);
        q.maxT = uni(0, 1) < 0.5f ? FLT_MAX : uni(0.5f, 25.0f) * unit;
        rays.push_back(q);
    }
    return rays;
}

struct Counts {
    int compared = 0, skipped = 0, hits = 0, failures = 0;
};

// Queries every ray and compares with its expectation; ruleOf selects
// which culling rule the path follows (all paths agree where it matters).
Counts check(ADSInterface& ads, const std::vector<QueryRay>& rays, const std::vector<Expectation>& expected,
    bool report)
{
    Counts c;
    RayCounter counter;
    for (size_t i = 0; i < rays.size(); ++i) {
        const QueryRay& q = rays[i];
        const Expectation& e = expected[i];
        if (e.ambiguous) {
            ++c.skipped;
            continue;
        }
        ++c.compared;
        Ray r = makeRay(q.origin, q.direction, q.type);
        Intersection hit;
        const bool found = q.maxT == FLT_MAX && (i & 1) ? ads.intersectUnbounded(r, hit, counter)
                                                        : ads.intersect(r, hit, q.maxT, counter);
        const bool want = e.hit.triangle != nullptr;
        bool ok = found == want;
        if (ok && found) {
            ok = hit.primitive == e.hit.triangle && hit.instance == e.hit.instance &&
                 std::fabs(hit.t - e.hit.t) <= 1e-4 * e.hit.t + 1e-5 + e.hit.err;
            ++c.hits;
        }
        if (!ok) {
            ++c.failures;
            if (report && c.failures <= 5) {
                ADD_FAILURE() << "ray " << i << " type " << int(q.type) << " maxT " << q.maxT << ": found " << found
                              << " t " << hit.t << ", expected " << want << " t " << e.hit.t;
            }
        }
    }
    counter.reset();
    return c;
}

} // namespace

TEST(CrossCheck, GridAgreesWithLinearScan)
{
    flushDenormals();
    const SceneKind kinds[] = {SOUP, CLUSTERED, THIN, INSTANCED, NESTED, HUGE_VERTEX, SLIVERS, COINCIDENT, HUGE_INSTANCE,
        NEAR_COPIES, COINCIDENT_INSTANCES, MOVED_CORNERS, TURNED_CORNERS};
    const char* names[] = {"soup", "clustered", "thin", "instanced", "nested", "huge vertex", "slivers", "coincident",
        "huge instance", "clustered 1e6", "clustered 1e7", "near copies", "coincident instances", "moved corners",
        "turned corners"};
    for (SceneKind kind : kinds) {
        rng().seed(1234u + unsigned(kind));
        Scene scene;
        fillScene(scene, kind);
        const std::vector<QueryRay> rays = randomRays(scene, 1500);
        std::vector<Expectation> expected;
        for (const QueryRay& q : rays) {
            expected.push_back(reference(scene, q));
        }
        for (int sse = 0; sse < 2; ++sse) {
            for (uint32_t mode : {InstancingType::Never, InstancingType::AutoDetect, InstancingType::Always}) {
                if (kind == SLIVERS && mode != InstancingType::Never) {
                    // Its shapes, used once each, go into the root grid
                    // alike; forced instancing sizes its grids below the
                    // bound. Kept cheap.
                    continue;
                }
                for (uint32_t depth : {0u, 4u}) {
                    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
                    settings.useSSE.value = sse != 0;
                    settings.useInstancing.setValue(mode);
                    settings.gridMaxDepth.value = depth;
                    if (kind == NESTED) {
                        settings.gridThreshold.value = 2;
                    }
                    if (kind == SLIVERS) {
                        settings.gridDensity.value = SLIVER_DENSITY;
                    }
                    std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
                    SCOPED_TRACE(std::string(names[kind]) + " sse " + std::to_string(sse) + " instancing " +
                                 std::to_string(mode) + " depth " + std::to_string(depth));
                    if (kind == SLIVERS) {
                        // Laid out again within the bound on (voxel,
                        // triangle) pairs, the root grid keeps most of the
                        // voxels the density asks for: the pipes' columns
                        // get longer cells, not the whole grid.
                        const Grid& root = *static_cast<CompleteGrid&>(*ads).root;
                        const uint64_t triangles = root.getPrimitiveCount();
                        uint64_t entries = 0;
                        for (int64_t v = 0; v < int64_t(root.voxelCount); ++v) {
                            entries += root.voxelElementCount(v);
                        }
                        EXPECT_LE(entries, std::max<uint64_t>(16 * triangles, uint64_t(1) << 20));
                        EXPECT_GE(root.voxelCount, uint64_t(SLIVER_DENSITY * 3 / 4) * triangles);
                    }
                    if ((kind == COINCIDENT || kind == HUGE_INSTANCE) && depth > 0 && mode == InstancingType::Never) {
                        // The crowded voxels hold nested grids, each over
                        // the part of its cell the soup and copies take up
                        // (within 0 to 10, widened by the triangles' sizes).
                        const Grid& root = *static_cast<CompleteGrid&>(*ads).root;
                        int nested = 0;
                        for (int64_t v = 0; v < int64_t(root.voxelCount); ++v) {
                            if (root.voxelElementCount(v) == 1 && root.voxelElement(v, 0)->getType() == KIND_GRID) {
                                const BoundingBox& b = static_cast<const Grid*>(root.voxelElement(v, 0))->box;
                                EXPECT_GT(b.min.x, -4.0f);
                                EXPECT_LT(b.max.x, 14.0f);
                                ++nested;
                            }
                        }
                        EXPECT_GT(nested, 0);
                    }
                    const Counts c = check(*ads, rays, expected, true);
                    EXPECT_EQ(c.failures, 0);
                    // Most rays aimed at the balls meet their copies at one
                    // distance: no nearest one to compare.
                    EXPECT_GT(c.compared, kind == COINCIDENT_INSTANCES ? 600 : 1300) << "skipped " << c.skipped;
                    EXPECT_GT(c.hits, 200);
                }
            }
        }
    }
}

TEST(CrossCheck, ManyThreadsShareOneStructure)
{
    flushDenormals();
    rng().seed(99);
    Scene scene;
    fillScene(scene, INSTANCED);
    const std::vector<QueryRay> rays = randomRays(scene, 1500);
    std::vector<Expectation> expected;
    for (const QueryRay& q : rays) {
        expected.push_back(reference(scene, q));
    }
    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
    std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
    Counts results[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            flushDenormals();
            results[i] = check(*ads, rays, expected, false);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const Counts& c : results) {
        EXPECT_EQ(c.failures, 0);
        EXPECT_GT(c.hits, 100);
    }
}

namespace {

// The far scenes' rays against the linear scan's hits under every setting
// of the walk (SSE or not), the instancing and the nesting: none may miss or
// find a farther hit, at least `minCompared` of the 4,000 rays must be
// clear of every tolerance and at least `minHits` must hit.
void checkEveryNesting(Scene& scene, const std::vector<QueryRay>& rays, const std::vector<Expectation>& expected,
    const std::string& label, int minHits, int minCompared = 3800)
{
    struct Nesting {
        uint32_t depth, threshold;
    };
    for (int sse = 0; sse < 2; ++sse) {
        for (uint32_t mode : {InstancingType::Never, InstancingType::AutoDetect, InstancingType::Always}) {
            for (const Nesting nesting : {Nesting{0, 25}, Nesting{4, 25}, Nesting{4, 2}}) {
                ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
                settings.useSSE.value = sse != 0;
                settings.useInstancing.setValue(mode);
                settings.gridMaxDepth.value = nesting.depth;
                settings.gridThreshold.value = nesting.threshold;
                std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
                SCOPED_TRACE(label + " sse " + std::to_string(sse) + " instancing " + std::to_string(mode) +
                             " depth " + std::to_string(nesting.depth) + " threshold " +
                             std::to_string(nesting.threshold));
                const Counts c = check(*ads, rays, expected, true);
                EXPECT_EQ(c.failures, 0);
                EXPECT_GT(c.compared, minCompared) << "skipped " << c.skipped;
                EXPECT_GT(c.hits, minHits);
            }
        }
    }
}

} // namespace

// The clusters moved to x = 10^6 and 10^7, where floats lie 0.0625 and 1
// apart (as wide as a nested grid's cells): each grid must walk the ray
// through the voxels that list its hits.
TEST(CrossCheck, FarFromTheOriginTheGridFindsTheNearestHit)
{
    flushDenormals();
    for (SceneKind kind : {CLUSTERED_1E6, CLUSTERED_1E7}) {
        rng().seed(4321u + unsigned(kind));
        Scene scene;
        fillScene(scene, kind);
        const std::vector<QueryRay> rays = randomRays(scene, 4000, offsetOf(kind));
        std::vector<Expectation> expected;
        for (const QueryRay& q : rays) {
            expected.push_back(reference(scene, q));
        }
        checkEveryNesting(scene, rays, expected, std::to_string(offsetOf(kind)), 300);
    }
}

// Far from the origin each grid walks its voxels from its own corner, and a
// nested grid's box, laid out in the world's floats, must still hold every
// hit its voxel is handed: the clusters with triangles wider than the
// spacing, at 1e6, 1e7 and 1e8, under every setting of the nesting.
TEST(CrossCheck, FarFromTheOriginNestedGridsHoldTheHitsOfTheirVoxels)
{
    flushDenormals();
    struct Row {
        float offset, scale;
    };
    for (const Row row : {Row{1e6f, 1.0f}, Row{1e7f, 16.0f}, Row{1e8f, 128.0f}}) {
        rng().seed(4321u);
        Scene scene;
        fillFarClusters(scene, row.offset, row.scale);
        const std::vector<QueryRay> rays = randomRays(scene, 4000, row.offset, row.scale);
        std::vector<Expectation> expected;
        for (const QueryRay& q : rays) {
            expected.push_back(reference(scene, q));
        }
        checkEveryNesting(scene, rays, expected, std::to_string(row.offset), 500);
    }
}

// The clusters drawn small about the origin (lengths times 10^-3 and 10^-4:
// a scene 0.01 and 0.001 across): the walk's tolerance, like every length
// the grid picks for itself, shrinks with the scene, so no grid may take a
// farther hit than the nearest by more than the unit scene's margin scaled
// alike. A tolerance fixed at 0.001 took a farther triangle (by up to
// 0.00009 at 10^-3) in 128 of the checks here.
TEST(CrossCheck, InASceneDrawnSmallTheGridFindsTheNearestHit)
{
    flushDenormals();
    for (const float scale : {1e-3f, 1e-4f}) {
        rng().seed(4321u);
        Scene scene;
        fillFarClusters(scene, 0.0f, scale);
        const std::vector<QueryRay> rays = randomRays(scene, 4000, 0.0f, scale);
        std::vector<Expectation> expected;
        for (const QueryRay& q : rays) {
            expected.push_back(reference(scene, q, NEAR_HITS * scale));
        }
        // The reference's least distance, 1e-5, leaves rays that start
        // near a triangle of the smaller scene uncompared.
        checkEveryNesting(scene, rays, expected, "scale " + std::to_string(scale), 500, 3400);
    }
}
