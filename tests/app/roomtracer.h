// A path tracer written apart from the renderer, to hold the renderer's own
// reference (MonteCarlo alone) to an answer it had no part in: the example
// room's 15 faces, and any added, as parallelograms, each Lambertian of one
// reflectance (the red channel of its material) and of one emission, seen
// from either side (DoubleSided, the default), lit by rectangle
// (area), point, spot and window lights and a sky of one radiance, with
// random numbers of its own. Light is counted in the renderer's units: a
// light's share at a point is what tpIllumination holds there (colour times
// cosine, no 1/pi), the radiance leaving a surface is what it emits plus its
// reflectance times all the light at it, and the bounced light at a point is
// the mean over the cosine-weighted hemisphere of the radiance arriving
// there. A light may be linked away from instances: it lights none of their
// faces and none of them shadows it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace roomtracer {

struct V {
    double x = 0.0, y = 0.0, z = 0.0;
};

inline V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V operator*(V a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(V a) { return std::sqrt(dot(a, a)); }
inline V unit(V a) { return a * (1.0 / length(a)); }

// Rows of a 3 x 4 matrix: a point maps to the rows times (x, y, z, 1).
struct Matrix {
    double m[3][4];
    V point(V p) const
    {
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
    }
    V column(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
};

// The instances of examples/room.xml.
inline Matrix identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }
inline Matrix tallBoxMatrix()
{
    return {{{0.956305, 0, 0.292372, -0.4}, {0, 1, 0, 0}, {-0.292372, 0, 0.956305, -0.35}}};
}
inline Matrix shortBoxMatrix()
{
    return {{{0.956305, 0, -0.292372, 0.4}, {0, 1, 0, 0}, {0.292372, 0, 0.956305, 0.3}}};
}

// p + s e1 + t e2 for s and t in [0, 1], facing n; a face of the instance
// numbered `instance` (the room 0, the tall box 1, the short box 2, others
// on from 3), sending `emission` of its own: on both sides, or from its
// front alone where `frontOnly` (a one-sided material's emitter).
struct Face {
    V p, e1, e2, n;
    double albedo;
    int instance = 0;
    double emission = 0.0;
    bool frontOnly = false;
    V at(double s, double t) const { return p + e1 * s + e2 * t; }
};

namespace detail {

struct Quad {
    V c[4];
    double albedo;
};

inline void add(std::vector<Face>& faces, const Matrix& m, const Quad& q, int instance)
{
    const V p = m.point(q.c[0]);
    const V e1 = m.point(q.c[1]) - p, e2 = m.point(q.c[3]) - p;
    faces.push_back({p, e1, e2, unit(cross(e1, e2)), q.albedo, instance});
}

} // namespace detail

// A box mesh of the example (tallBox.qtm, shortBox.qtm): half width h,
// height t, standing on y = 0, white, without a bottom face; its top,
// front, back, left and right faces placed by m.
inline void addBoxFaces(std::vector<Face>& faces, const Matrix& m, double h, double t, int instance)
{
    constexpr double white = 0.75;
    const detail::Quad sides[] = {
        {{{-h, t, h}, {h, t, h}, {h, t, -h}, {-h, t, -h}}, white},
        {{{-h, 0, h}, {h, 0, h}, {h, t, h}, {-h, t, h}}, white},
        {{{h, 0, -h}, {-h, 0, -h}, {-h, t, -h}, {h, t, -h}}, white},
        {{{-h, 0, -h}, {-h, 0, h}, {-h, t, h}, {-h, t, -h}}, white},
        {{{h, 0, h}, {h, 0, -h}, {h, t, -h}, {h, t, h}}, white},
    };
    for (const detail::Quad& q : sides) {
        detail::add(faces, m, q, instance);
    }
}

// The example's faces in the order of their light-map charts: the room's
// floor, ceiling, back, left (red) and right (green) walls, then the tall
// and the short box's top, front, back, left and right faces. Corners as the
// meshes give them, counter-clockwise seen from the side they face.
inline std::vector<Face> exampleFaces(const Matrix& room = identity(), const Matrix& tall = tallBoxMatrix(),
    const Matrix& shortBox = shortBoxMatrix())
{
    constexpr double white = 0.75, red = 0.65, green = 0.12;
    std::vector<Face> faces;
    const detail::Quad walls[] = {
        {{{-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}}, white},
        {{{-1, 2, -1}, {1, 2, -1}, {1, 2, 1}, {-1, 2, 1}}, white},
        {{{-1, 0, -1}, {1, 0, -1}, {1, 2, -1}, {-1, 2, -1}}, white},
        {{{-1, 0, 1}, {-1, 0, -1}, {-1, 2, -1}, {-1, 2, 1}}, red},
        {{{1, 0, -1}, {1, 0, 1}, {1, 2, 1}, {1, 2, -1}}, green},
    };
    for (const detail::Quad& q : walls) {
        detail::add(faces, room, q, 0);
    }
    addBoxFaces(faces, tall, 0.3, 1.2, 1);
    addBoxFaces(faces, shortBox, 0.3, 0.6, 2);
    return faces;
}

// A light as a scene file gives it: the matrix's translation is its place,
// its first two columns a rectangle's half sides and its negated third
// column the way a rectangle shines; a spot light shines along its negated
// second column within a cone of `coneDegrees` (its full opening) and
// weakens as the inverse square, the others not at all (FalloffExponent
// 0). It lights no face of the instances in `unlinked`, and none of them
// hides it. The light it gives a path's vertices is under its
// `indirectScale`; its DirectLightScale scales only the light at the
// gathering point itself, which bounced light leaves out, so it has no
// place here.
struct Light {
    enum Kind { Area, Point, Spot, Window } kind;
    Matrix m;
    double colour;
    std::vector<int> unlinked = {};
    double indirectScale = 1.0;
    double coneDegrees = 0.0;

    bool lights(int instance) const
    {
        for (const int i : unlinked) {
            if (i == instance) {
                return false;
            }
        }
        return true;
    }
};

// What a ray that leaves the scene finds: a constant sky (the SkyLight), or
// an ENVIRONMENT light's blend of `upper` straight up and `lower` straight
// down, weighted (0.5 + 0.5 y)^2 and (0.5 - 0.5 y)^2 at a direction of y.
struct Sky {
    double upper = 0.0, lower = 0.0;
    bool blended = false;
    static Sky constant(double radiance) { return {radiance, radiance, false}; }
    static Sky environmentLight(double up, double down) { return {up, down, true}; }
    double along(V d) const
    {
        if (!blended) {
            return upper;
        }
        const double u = 0.5 + 0.5 * d.y, l = 0.5 - 0.5 * d.y;
        return upper * u * u + lower * l * l;
    }
};

// Its own generator: splitmix64.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    double next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t state;
};

class Tracer {
public:
    Tracer(std::vector<Face> faces_, std::vector<Light> lights_, Sky sky_)
        : faces(std::move(faces_)), lights(std::move(lights_)), sky(sky_)
    {
    }

    // The light at x of face f, on its side facing n, from the lights that
    // light f, unblocked by the faces that shadow them.
    double direct(const Face& f, V x, V n, Random& random) const
    {
        double sum = 0.0;
        for (const Light& l : lights) {
            if (!l.lights(f.instance)) {
                continue;
            }
            const V centre = l.m.column(3);
            if (l.kind == Light::Point || l.kind == Light::Spot) {
                const V d = centre - x;
                const double r = length(d);
                const double c = dot(n, d) / r;
                double k = 1.0;
                if (l.kind == Light::Spot) {
                    const V axis = unit(l.m.column(1)) * -1.0;
                    const double off = -dot(axis, d) / r;
                    k = off >= std::cos(0.5 * l.coneDegrees * M_PI / 180.0) ? 1.0 / (r * r) : 0.0;
                }
                if (c > 0.0 && k > 0.0 && visible(x, n, centre, l)) {
                    sum += l.indirectScale * l.colour * k * c;
                }
                continue;
            }
            const V a = l.m.column(0), b = l.m.column(1);
            const V shine = unit(l.m.column(2)) * -1.0;
            if (l.kind == Light::Window) {
                // Straight in front of the rectangle, as a directional light
                // along its normal.
                const double along = dot(x - centre, shine);
                const V foot = x - shine * along;
                const V off = foot - centre;
                const double c = -dot(n, shine);
                if (along > 0.0 && c > 0.0 && std::fabs(dot(off, unit(a))) <= length(a) &&
                    std::fabs(dot(off, unit(b))) <= length(b) && visible(x, n, foot, l)) {
                    sum += l.indirectScale * l.colour * c;
                }
                continue;
            }
            // 10 times the integral of cos t cos l / d^2 over the rectangle,
            // one point of it drawn evenly.
            const V q = centre + a * (2.0 * random.next() - 1.0) + b * (2.0 * random.next() - 1.0);
            const V d = q - x;
            const double r2 = dot(d, d), r = std::sqrt(r2);
            const double ct = dot(n, d) / r, cl = -dot(shine, d) / r;
            if (ct > 0.0 && cl > 0.0 && visible(x, n, q, l)) {
                sum += l.indirectScale * l.colour * 10.0 * 4.0 * length(a) * length(b) * ct * cl / r2;
            }
        }
        return sum;
    }

    // The radiance arriving at x from direction d: the sky, or what leaves
    // the face it meets, every bounce (Russian roulette past the third).
    double incoming(V x, V d, Random& random, int depth = 0) const
    {
        double t = 0.0;
        const Face* f = nearest(x, d, t);
        if (!f) {
            return sky.along(d);
        }
        // The instances are DoubleSided: a face met from behind (the slab's
        // open underside shows the backs of its top and sides) is shaded
        // on the side the ray meets.
        const V n = dot(f->n, d) < 0.0 ? f->n : f->n * -1.0;
        const V y = x + d * t;
        const double emitted = f->frontOnly && dot(f->n, d) > 0.0 ? 0.0 : f->emission;
        double out = emitted + f->albedo * direct(*f, y, n, random);
        double survive = depth < 3 ? 1.0 : 0.75;
        if (depth < 200 && random.next() < survive) {
            out += f->albedo * incoming(y, cosineAbout(n, random), random, depth + 1) / survive;
        }
        return out;
    }

    // The bounced light at x: the mean over `paths` cosine-weighted
    // directions about n of the radiance arriving along them.
    double bounced(V x, V n, int paths, Random& random) const
    {
        double sum = 0.0;
        for (int i = 0; i < paths; ++i) {
            sum += incoming(x, cosineAbout(n, random), random);
        }
        return sum / paths;
    }

    static V cosineAbout(V n, Random& random)
    {
        const V helper = std::fabs(n.x) < 0.5 ? V{1, 0, 0} : V{0, 1, 0};
        const V u = unit(cross(helper, n)), v = cross(n, u);
        const double r = std::sqrt(random.next()), phi = 2.0 * M_PI * random.next();
        return unit(u * (r * std::cos(phi)) + v * (r * std::sin(phi)) + n * std::sqrt(std::max(0.0, 1.0 - r * r)));
    }

    std::vector<Face> faces;
    std::vector<Light> lights;
    Sky sky;

private:
    static constexpr double EPSILON = 1e-6;

    const Face* nearest(V x, V d, double& tNearest) const
    {
        const Face* best = nullptr;
        tNearest = 1e30;
        for (const Face& f : faces) {
            double t;
            if (hits(f, x, d, t) && t < tNearest) {
                tNearest = t;
                best = &f;
            }
        }
        return best;
    }

    static bool hits(const Face& f, V x, V d, double& t)
    {
        const V q = cross(d, f.e2);
        const double det = dot(f.e1, q);
        if (std::fabs(det) < 1e-14) {
            return false;
        }
        const V s0 = x - f.p;
        const double s = dot(s0, q) / det;
        if (s < 0.0 || s > 1.0) {
            return false;
        }
        const V r = cross(s0, f.e1);
        const double tt = dot(d, r) / det;
        if (tt < 0.0 || tt > 1.0) {
            return false;
        }
        t = dot(f.e2, r) / det;
        return t > EPSILON;
    }

    bool visible(V x, V n, V to, const Light& l) const
    {
        const V from = x + n * 1e-7;
        const V d = to - from;
        const double r = length(d);
        const V u = d * (1.0 / r);
        for (const Face& f : faces) {
            double t;
            if (l.lights(f.instance) && hits(f, from, u, t) && t < r - 1e-7) {
                return false;
            }
        }
        return true;
    }
};

} // namespace roomtracer
