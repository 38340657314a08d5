// Every hit of fixed seeded scenes and rays, bit for bit, against digests
// recorded from the structure as first built: changes to how the grids are
// stored and walked must not move a single hit. The scenes are made with
// exactly rounded arithmetic only (no sin or cos), so they are the same on
// every machine.
//
// To find which rays moved, set THEQUARN_PINNED_HITS_DUMP to a directory:
// every configuration then writes one line per ray there, to compare with
// the files written by the recording commit.
#include "intersect/completegrid.h"
#include "intersecttest.h"
#include "platform/raycounter.h"
#include "scene/triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

using namespace zr;
using namespace intersecttest;

namespace {

// One generator feeds every helper, and makeScene seeds it. A call to uni added, dropped or moved
// changes what is drawn after it, in the scene and the rays, and so the digests.
std::mt19937& rng()
{
    static std::mt19937 r;
    return r;
}

float uni(float a, float b)
{
    return std::uniform_real_distribution<float>(a, b)(rng());
}

Vec3<float> unitVector(float x, float y, float z)
{
    // Needs a vector of nonzero length; cubeSphere's points have one coordinate at 1 or -1, so
    // theirs is at least 1.
    const float l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}

Vec3<float> randomDirection()
{
    for (;;) {
        const Vec3<float> d(uni(-1, 1), uni(-1, 1), uni(-1, 1));
        const float l = d.x * d.x + d.y * d.y + d.z * d.z;
        // Rejects points outside the unit ball, which would favour the cube's corners, and those
        // near zero. The result is not normalised: its length lies between 0.1 and 1.
        if (l > 0.01f && l <= 1.0f) {
            return d;
        }
    }
}

// A sphere from a cube whose faces are n x n grids, pushed out to radius r:
// 12 n^2 triangles, outward facing.
std::vector<Tri> cubeSphere(const Vec3<float>& c, float r, int n)
{
    std::vector<Tri> out;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = -1; side <= 1; side += 2) {
            const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
            // Maps grid position (i, j) to the cube face and projects it onto the sphere. Grid
            // ends come out at exactly -1 and 1, so neighbouring faces compute the same points
            // along a shared edge and leave no crack.
            auto corner = [&](int i, int j) {
                float p[3];
                p[axis] = float(side);
                p[a1] = -1.0f + 2.0f * float(i) / float(n);
                p[a2] = -1.0f + 2.0f * float(j) / float(n);
                const Vec3<float> u = unitVector(p[0], p[1], p[2]);
                return Vec3<float>(c.x + r * u.x, c.y + r * u.y, c.z + r * u.z);
            };
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const Vec3<float> q0 = corner(i, j), q1 = corner(i + 1, j), q2 = corner(i + 1, j + 1),
                                      q3 = corner(i, j + 1);
                    if (side > 0) {
                        out.push_back(Tri{q0, q1, q2});
                        out.push_back(Tri{q0, q2, q3});
                    } else {
                        out.push_back(Tri{q0, q2, q1});
                        out.push_back(Tri{q0, q3, q2});
                    }
                }
            }
        }
    }
    return out;
}

// A closed box facing inwards, each face an n x n grid of quads.
std::vector<Tri> room(const Vec3<float>& lo, const Vec3<float>& hi, int n)
{
    std::vector<Tri> out;
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
            // Blends between the low and high bounds, so i = 0 and j = 0 sit on the low ones. With
            // n = 12 the six faces give 12 * 144 = 1728 triangles.
            auto corner = [&](int i, int j) {
                float p[3];
                p[axis] = side ? h[axis] : l[axis];
                p[a1] = l[a1] + (h[a1] - l[a1]) * float(i) / float(n);
                p[a2] = l[a2] + (h[a2] - l[a2]) * float(j) / float(n);
                return Vec3<float>(p[0], p[1], p[2]);
            };
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const Vec3<float> q0 = corner(i, j), q1 = corner(i + 1, j), q2 = corner(i + 1, j + 1),
                                      q3 = corner(i, j + 1);
                    if (side) {
                        out.push_back(Tri{q0, q1, q2});
                        out.push_back(Tri{q0, q2, q3});
                    } else {
                        out.push_back(Tri{q0, q2, q1});
                        out.push_back(Tri{q0, q3, q2});
                    }
                }
            }
        }
    }
    return out;
}

Mtx4<float> randomTransform(bool mirror)
{
    float q[4];
    float l = 0;
    // Draws until the squared length of the four numbers lies between 0.1 and 1, which keeps the
    // rotation unbiased and the division below well away from zero.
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
            // Scaling is uniform. Negating the first column makes the determinant negative, so a
            // mirrored instance reverses the winding of its triangles.
            m(row, col) = r[row][col] * s * ((mirror && col == 0) ? -1.0f : 1.0f);
        }
    }
    m.m[12] = uni(-6, 6);
    m.m[13] = uni(0, 8);
    m.m[14] = uni(-6, 6);
    return m;
}

// Flags drawn so that most instances are seen by most rays, with one-sided,
// flipped and two-sided surfaces mixed.
uint32_t randomFlags()
{
    const uint32_t bits[] = {0x1, 0x2, 0x20, 0x40, 0x80, 0x400, 0x800, 0x4000, 0x10000, 0x20000};
    uint32_t flags = 0;
    for (uint32_t b : bits) {
        // Each bit costs one call to uni whether it is set or not, so changing a probability
        // alters the flags but does not shift the draws that follow.
        if (uni(0, 1) < 0.85f) flags |= b;
    }
    if (uni(0, 1) < 0.5f) flags |= 0x100;
    if (uni(0, 1) < 0.3f) flags |= 0x200;
    return flags;
}

// The value is added to the random seed and is the first key in PINNED, so reordering these gives
// other scenes.
enum SceneKind { ROOM, INSTANCED, SOUP };

// Line segments joining consecutive corners of the first triangles, with
// radii carried in the vertices' u coordinate.
void addSegments(Shape* shape, int count, float radius)
{
    // makeShape gives each triangle three vertices of its own, so 3i and 3i + 1 are the ends of
    // triangle i's first edge. With radius 0.05 a segment widens from 0.05 to 0.075. The count is
    // cut to the number of triangles.
    for (int i = 0; i < count && size_t(i) < shape->triangles.size(); ++i) {
        const uint32_t a = uint32_t(3 * i), b = uint32_t(3 * i + 1);
        const Vec3<float> none(0, 0, 0);
        shape->vertexList->setUVFrame(a, 0, Vec2<float>(radius, 0.0f), none, none);
        shape->vertexList->setUVFrame(b, 0, Vec2<float>(radius * 1.5f, 1.0f), none, none);
        shape->extraPrimitives.emplace_back(a, b, radius, radius * 1.5f, nullptr, shape);
    }
}

void fillScene(Scene& scene, SceneKind kind)
{
    // Makes a shape, registers it with the scene and places it once. The shape is returned so that
    // segments can still be added before the structure is built.
    auto add = [&](const std::vector<Tri>& tris, const Mtx4<float>& m, const std::string& name, uint32_t flags) {
        Shape* s = makeShape(name, tris);
        scene.addShape(s);
        addInstance(scene, name, s, m, flags);
        return s;
    };
    switch (kind) {
    case ROOM: {
        // Spheres of uneven tessellation in a closed room; one dense small
        // sphere crowds its voxels so that nested grids are built.
        add(room(Vec3<float>(-10, 0, -10), Vec3<float>(10, 8, 10), 12), Mtx4<float>::identity(), "room",
            ALL_VISIBLE | 0x100);
        for (int i = 0; i < 14; ++i) {
            const float r = uni(0.4f, 2.0f);
            // The limits keep each sphere inside the room: y stays a radius away from floor and
            // ceiling, and 8 plus the largest radius of 2 just reaches the walls at 10.
            const Vec3<float> c(uni(-8, 8), uni(r, 8 - r), uni(-8, 8));
            // Multiplying two draws favours coarse spheres. n runs from 2 to 15; draws of 0.5 and
            // 0.5 give 3.5, hence n = 5.
            const int n = 2 + int(uni(0, 1) * uni(0, 1) * 14.0f);
            add(cubeSphere(c, r, n), Mtx4<float>::identity(), "sphere" + std::to_string(i), randomFlags());
        }
        Shape* dense = add(cubeSphere(Vec3<float>(2, 3, 1), 0.3f, 24), Mtx4<float>::identity(), "dense",
            ALL_VISIBLE | 0x100);
        addSegments(dense, 6, 0.05f);
        break;
    }
    case INSTANCED: {
        // A shape used six times (instanced under AutoDetect), one use a
        // mirror, and a small copied one used twice.
        Shape* shared = makeShape("shared", cubeSphere(Vec3<float>(0, 0, 0), 1.0f, 8));
        scene.addShape(shared);
        addSegments(shared, 4, 0.03f);
        // Offsets of at most 6 sideways and scales up to 2 keep all copies inside the walls added
        // below.
        for (int i = 0; i < 6; ++i) {
            addInstance(scene, "copy" + std::to_string(i), shared, randomTransform(i == 2), randomFlags());
        }
        Shape* small = makeShape("small", cubeSphere(Vec3<float>(0, 0, 0), 0.5f, 3));
        scene.addShape(small);
        for (int i = 0; i < 2; ++i) {
            addInstance(scene, "small" + std::to_string(i), small, randomTransform(false), randomFlags());
        }
        add(room(Vec3<float>(-12, -4, -12), Vec3<float>(12, 14, 12), 4), Mtx4<float>::identity(), "walls",
            ALL_VISIBLE | 0x100);
        break;
    }
    case SOUP: {
        std::vector<Tri> tris;
        for (int i = 0; i < 1500; ++i) {
            const Vec3<float> c(uni(-8, 8), uni(0, 8), uni(-8, 8));
            const float size = uni(0.05f, 1.2f);
            Tri t;
            for (auto& p : t) {
                const Vec3<float> d = randomDirection();
                // A direction's length is at most 1, so each corner lies within size of the
                // centre.
                p = Vec3<float>(c.x + d.x * size, c.y + d.y * size, c.z + d.z * size);
            }
            tris.push_back(t);
        }
        for (int part = 0; part < 3; ++part) {
            std::vector<Tri> mine;
            // Deals the triangles out in turn, 500 to each shape, so the three shapes overlap
            // throughout the volume.
            for (size_t i = size_t(part); i < tris.size(); i += 3) mine.push_back(tris[i]);
            add(mine, Mtx4<float>::identity(), "soup" + std::to_string(part), randomFlags());
        }
        break;
    }
    }
}

// One query with its inputs fixed in advance, so that every configuration answers the same rays.
// maxT is drawn for each ray but has no effect when entry is 1.
struct QueryRay {
    Vec3<float> origin, direction;
    uint8_t type;
    float maxT;
    // 0 intersect, 1 intersectUnbounded, 2 intersectSecondary.
    int entry;
};

std::vector<QueryRay> randomRays(const Scene& scene, int n)
{
    std::vector<QueryRay> rays;
    const Vec3<float> axisDirs[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
        {0.6f, 0.8f, 0}, {0, -0.6f, 0.8f}, {-0.8f, 0, 0.6f}};
    for (int i = 0; i < n; ++i) {
        QueryRay q;
        // About four fifths start within the area where the objects are placed, the rest in a much
        // larger cube, where many start outside the scene and have to enter it.
        const float where = uni(0, 1);
        q.origin = where < 0.8f ? Vec3<float>(uni(-9, 9), uni(0.5f, 7.5f), uni(-9, 9))
                                : Vec3<float>(uni(-30, 30), uni(-30, 30), uni(-30, 30));
        const float pick = uni(0, 1);
        if (pick < 0.15f) {
            // These directions have at least one component of zero, a special case when stepping
            // through a grid. The upper limit of 8.999 keeps the truncated index within 0 to 8.
            q.direction = axisDirs[size_t(uni(0, 8.999f))];
        } else if (pick < 0.7f) {
            // Aimed at a point of a random triangle, so that many rays hit.
            const Instance* inst = scene.getInstance(uint32_t(uni(0, float(scene.getInstanceCount()) - 0.001f)));
            const auto& tris = inst->shape->triangles;
            const Triangle& tri = tris[size_t(uni(0, float(tris.size()) - 0.001f))];
            float a = uni(0, 1), b = uni(0, 1);
            // Folds the unit square onto the triangle: 0.8 and 0.7 become 0.2 and 0.3.
            if (a + b > 1) {
                a = 1 - a;
                b = 1 - b;
            }
            const Vec3<float> p = applyPoint(inst->matrix, tri.interpolatePosition(a, b));
            q.direction = Vec3<float>(p.x - q.origin.x, p.y - q.origin.y, p.z - q.origin.z);
            // The negated comparison also holds for NaN, so such a direction is replaced along
            // with one whose target is almost at the ray's origin.
            if (!(q.direction.x * q.direction.x + q.direction.y * q.direction.y + q.direction.z * q.direction.z >
                    1e-6f)) {
                q.direction = randomDirection();
            }
        } else {
            q.direction = randomDirection();
        }
        // Directions reach the structure without unit length, so the answers are pinned for those
        // too.
        const float scale = uni(0.25f, 3.0f);
        q.direction = Vec3<float>(q.direction.x * scale, q.direction.y * scale, q.direction.z * scale);
        const float r = uni(0, 1);
        // Types 0 to 10 make up about 92 percent; 11 and 200 get about 4 percent each.
        q.type = r < 0.92f ? uint8_t(uni(0, 10.999f)) : (r < 0.96f ? 11 : 200);
        q.maxT = uni(0, 1) < 0.5f ? FLT_MAX : uni(0.05f, 20.0f);
        q.entry = int(uni(0, 2.999f));
        rays.push_back(q);
    }
    return rays;
}

uint32_t bits(float f)
{
    uint32_t b;
    // Works on the bit pattern, so 0 and -0 count as different and a NaN can still match itself.
    std::memcpy(&b, &f, 4);
    return b;
}

// Indexes every primitive of the scene: instance number, then the number of
// the triangle (or, past the triangles, of the segment) in its shape.
struct PrimitiveIndex {
    explicit PrimitiveIndex(const Scene& scene)
    {
        // Addresses differ from run to run, so hits are recorded as these numbers. Segments follow
        // the triangles: segment 0 of a shape with 6912 triangles is 6912. A shape used by several
        // instances is entered again with the same numbers. The shapes' vectors must not grow
        // while the index is in use, as the addresses of their elements are the keys.
        for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
            const Instance* inst = scene.getInstance(i);
            instances[inst] = i;
            const Shape* s = inst->shape;
            for (size_t k = 0; k < s->triangles.size(); ++k) primitives[&s->triangles[k]] = uint32_t(k);
            for (size_t k = 0; k < s->extraPrimitives.size(); ++k) {
                primitives[&s->extraPrimitives[k]] = uint32_t(s->triangles.size() + k);
            }
        }
    }
    uint32_t of(const Primitive* p) const
    {
        const auto it = primitives.find(p);
        // Pointers that are not in the scene, null among them, all map to this one value.
        return it == primitives.end() ? 0xFFFFFFFFu : it->second;
    }
    uint32_t of(const Instance* i) const
    {
        const auto it = instances.find(i);
        return it == instances.end() ? 0xFFFFFFFFu : it->second;
    }
    std::unordered_map<const Primitive*, uint32_t> primitives;
    std::unordered_map<const Instance*, uint32_t> instances;
};

struct Digest {
    uint64_t hash = 1469598103934665603ull;
    uint32_t hits = 0;

    void add(uint32_t word)
    {
        // Shifting takes the low byte first whatever the machine's byte order. Each step also
        // multiplies, so the order of the words matters as well as their values.
        for (int k = 0; k < 4; ++k) {
            hash ^= (word >> (8 * k)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
};

// Traces every ray and folds its answer into a digest: found, t, u, v, the
// explicit-normal flag, the instance and the primitive.
Digest trace(ADSInterface& ads, const Scene& scene, const std::vector<QueryRay>& rays, FILE* dump)
{
    // Index, digest and counter are local, so concurrent calls without a dump file share only the
    // structure, the scene and the rays.
    const PrimitiveIndex index(scene);
    Digest d;
    RayCounter counter;
    for (size_t i = 0; i < rays.size(); ++i) {
        const QueryRay& q = rays[i];
        Ray r = makeRay(q.origin, q.direction, q.type);
        // Each ray gets a new hit: its fields are folded in on a miss too, so values left from the
        // ray before would change the digest.
        Intersection hit;
        bool found;
        if (q.entry == 1) {
            found = ads.intersectUnbounded(r, hit, counter);
        } else if (q.entry == 2) {
            found = ads.intersectSecondary(r, hit, q.maxT, counter);
        } else {
            found = ads.intersect(r, hit, q.maxT, counter);
        }
        // The order of these words is part of the recorded hashes. The dump writes the same words,
        // so differing lines show which field moved.
        const uint32_t words[] = {found ? 1u : 0u, bits(hit.t), bits(hit.u), bits(hit.v), hit.hasNormal,
            index.of(hit.instance), index.of(hit.primitive)};
        for (uint32_t w : words) d.add(w);
        d.hits += found;
        if (dump) {
            std::fprintf(dump, "%zu %u %08x %08x %08x %u %u %u\n", i, words[0], words[1], words[2], words[3], words[4],
                words[5], words[6]);
        }
    }
    counter.reset();
    return d;
}

// The first four fields identify a configuration, the last two are its expected answer. Three
// scenes, two SSE settings, three instancing modes and two depths make 36 rows. The hit count is
// the same in all twelve rows of a scene, but the hash can differ between configurations, so each
// has its own row.
struct Pinned {
    SceneKind scene;
    int sse;
    uint32_t instancing;
    uint32_t depth;
    uint32_t hits;
    uint64_t hash;
};

// Recorded from the structure before its storage and walk were reworked.
const Pinned PINNED[] = {
    {ROOM, 0, 0, 0, 1851, 0x83e478a05cf58156ull},
    {ROOM, 0, 0, 4, 1851, 0x83e478a05cf58156ull},
    {ROOM, 0, 1, 0, 1851, 0x83e478a05cf58156ull},
    {ROOM, 0, 1, 4, 1851, 0x83e478a05cf58156ull},
    {ROOM, 0, 2, 0, 1851, 0x8bd21ad0b0e58929ull},
    {ROOM, 0, 2, 4, 1851, 0x8bd21ad0b0e58929ull},
    {ROOM, 1, 0, 0, 1851, 0x83e478a05cf58156ull},
    {ROOM, 1, 0, 4, 1851, 0x83e478a05cf58156ull},
    {ROOM, 1, 1, 0, 1851, 0x83e478a05cf58156ull},
    {ROOM, 1, 1, 4, 1851, 0x83e478a05cf58156ull},
    {ROOM, 1, 2, 0, 1851, 0x8bd21ad0b0e58929ull},
    {ROOM, 1, 2, 4, 1851, 0x8bd21ad0b0e58929ull},
    {INSTANCED, 0, 0, 0, 1792, 0x38bb6da4f329d6c9ull},
    {INSTANCED, 0, 0, 4, 1792, 0xcf92b445453ab701ull},
    {INSTANCED, 0, 1, 0, 1792, 0xa0f1ec0d72374ec7ull},
    {INSTANCED, 0, 1, 4, 1792, 0xa0f1ec0d72374ec7ull},
    {INSTANCED, 0, 2, 0, 1792, 0xbdf6141b3ea30082ull},
    {INSTANCED, 0, 2, 4, 1792, 0xbdf6141b3ea30082ull},
    {INSTANCED, 1, 0, 0, 1792, 0x4ac9e24313d1b750ull},
    {INSTANCED, 1, 0, 4, 1792, 0x4ac9e24313d1b750ull},
    {INSTANCED, 1, 1, 0, 1792, 0xa0f1ec0d72374ec7ull},
    {INSTANCED, 1, 1, 4, 1792, 0xa0f1ec0d72374ec7ull},
    {INSTANCED, 1, 2, 0, 1792, 0xbdf6141b3ea30082ull},
    {INSTANCED, 1, 2, 4, 1792, 0xbdf6141b3ea30082ull},
    {SOUP, 0, 0, 0, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 0, 0, 4, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 0, 1, 0, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 0, 1, 4, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 0, 2, 0, 795, 0x3fb0f92bc524eaf0ull},
    {SOUP, 0, 2, 4, 795, 0x3fb0f92bc524eaf0ull},
    {SOUP, 1, 0, 0, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 1, 0, 4, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 1, 1, 0, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 1, 1, 4, 795, 0xd48a42207e0e0b93ull},
    {SOUP, 1, 2, 0, 795, 0x3fb0f92bc524eaf0ull},
    {SOUP, 1, 2, 4, 795, 0x3fb0f92bc524eaf0ull},
};

const char* sceneName(SceneKind k)
{
    return k == ROOM ? "room" : k == INSTANCED ? "instanced" : "soup";
}

std::unique_ptr<ADSInterface> buildFor(const Scene& scene, SceneKind kind, int sse, uint32_t instancing,
    uint32_t depth)
{
    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
    settings.useSSE.value = sse != 0;
    settings.useInstancing.setValue(instancing);
    settings.gridMaxDepth.value = depth;
    if (kind == SOUP) {
        // The soup is built with this threshold in every configuration, so changing it can affect
        // all twelve of its rows.
        settings.gridThreshold.value = 2;
    }
    return std::unique_ptr<ADSInterface>(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
}

std::vector<QueryRay> makeScene(Scene& scene, SceneKind kind)
{
    // Seeding first makes each scene independent of the tests or scenes that ran before it. The
    // rays come after the scene because many are aimed at its triangles, and they continue the
    // same random sequence.
    rng().seed(4711u + unsigned(kind));
    fillScene(scene, kind);
    return randomRays(scene, 2500);
}

} // namespace

TEST(PinnedHits, EveryConfigurationAnswersAsRecorded)
{
    // Set before any scene arithmetic, since keeping or flushing a denormal could change bits in
    // the digest.
    flushDenormals();
    const char* dumpDir = std::getenv("THEQUARN_PINNED_HITS_DUMP");
    const bool print = std::getenv("THEQUARN_PINNED_HITS_PRINT") != nullptr;
    size_t compared = 0;
    for (SceneKind kind : {ROOM, INSTANCED, SOUP}) {
        Scene scene;
        const std::vector<QueryRay> rays = makeScene(scene, kind);
        for (int sse = 0; sse < 2; ++sse) {
            for (uint32_t mode : {InstancingType::Never, InstancingType::AutoDetect, InstancingType::Always}) {
                for (uint32_t depth : {0u, 4u}) {
                    std::unique_ptr<ADSInterface> ads = buildFor(scene, kind, sse, mode, depth);
                    FILE* dump = nullptr;
                    if (dumpDir) {
                        const std::string path = std::string(dumpDir) + "/" + sceneName(kind) + "-sse" +
                                                 std::to_string(sse) + "-inst" + std::to_string(mode) + "-depth" +
                                                 std::to_string(depth) + ".txt";
                        // The directory must already exist. If the file cannot be opened, the null
                        // handle makes trace skip the dump and the comparison still runs. A name
                        // looks like room-sse0-inst2-depth4.txt.
                        dump = std::fopen(path.c_str(), "w");
                    }
                    const Digest d = trace(*ads, scene, rays, dump);
                    if (dump) {
                        std::fclose(dump);
                    }
                    if (print) {
                        // Prints a row in the form of the PINNED table, ahead of the checks, so it
                        // appears even for a configuration that fails them.
                        std::printf("    {%s, %d, %u, %u, %u, 0x%016" PRIx64 "ull},\n",
                            kind == ROOM ? "ROOM" : kind == INSTANCED ? "INSTANCED" : "SOUP", sse, mode, depth,
                            d.hits, d.hash);
                    }
                    SCOPED_TRACE(std::string(sceneName(kind)) + " sse " + std::to_string(sse) + " instancing " +
                                 std::to_string(mode) + " depth " + std::to_string(depth));
                    const Pinned* p = std::find_if(std::begin(PINNED), std::end(PINNED), [&](const Pinned& e) {
                        return e.scene == kind && e.sse == sse && e.instancing == mode && e.depth == depth;
                    });
                    // Counted before the lookup result is tested, so a configuration without a row
                    // does not also lower the final count.
                    ++compared;
                    if (p == std::end(PINNED)) {
                        ADD_FAILURE() << "no recorded digest";
                        continue;
                    }
                    EXPECT_EQ(d.hits, p->hits);
                    EXPECT_EQ(d.hash, p->hash);
                    // Enough rays hit for the digest to mean something.
                    EXPECT_GT(d.hits, 700u);
                }
            }
        }
    }
    // Catches rows that no configuration reaches, such as those left behind when a loop loses a
    // value: 3 * 2 * 3 * 2 must equal the 36 rows.
    EXPECT_EQ(compared, std::size(PINNED));
}

// The default configuration traced from several threads at once on one
// structure answers as from one thread.
TEST(PinnedHits, ThreadsAnswerAsOne)
{
    flushDenormals();
    Scene scene;
    const std::vector<QueryRay> rays = makeScene(scene, ROOM);
    std::unique_ptr<ADSInterface> ads = buildFor(scene, ROOM, 1, InstancingType::AutoDetect, 4);
    const Digest one = trace(*ads, scene, rays, nullptr);
    Digest results[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs; each
        // thread writes only its own slot.
        threads.emplace_back([&, i] {
            // The flush mode belongs to a thread, so each one sets it before tracing to get the
            // same bits as the main thread.
            flushDenormals();
            results[i] = trace(*ads, scene, rays, nullptr);
        });
    }
    for (auto& t : threads) {
        // The results may be read only after the join, which also has to come before ads and scene
        // go out of scope.
        t.join();
    }
    for (const Digest& d : results) {
        EXPECT_EQ(d.hash, one.hash);
        EXPECT_EQ(d.hits, one.hits);
    }
}
