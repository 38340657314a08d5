// A reference for the light of a rectangular area light that shares no
// code with the renderer: 10 x the integral of cos t cos l / d^2 over the
// rectangle (t the angle of incidence at the receiver, l the angle off the
// light's normal), by the midpoint rule in double precision.
#pragma once

#include <cmath>

namespace zrtest {

struct Point3 {
    double x, y, z;
};

inline Point3 operator+(const Point3& a, const Point3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

inline Point3 operator-(const Point3& a, const Point3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline Point3 operator*(const Point3& a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}

inline double dot(const Point3& a, const Point3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline Point3 cross(const Point3& a, const Point3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The rectangle centre + s u + t v, s and t in [-1, 1], lighting the side
// its unit normal points to.
struct RectangleLamp {
    Point3 centre, u, v, normal;
};

// The example's lamp: 0.5 x 0.5 at y = 1.99, x and z in [-0.25, 0.25],
// facing down.
inline RectangleLamp exampleLamp()
{
    return {{0.0, 1.99, 0.0}, {0.25, 0.0, 0.0}, {0.0, 0.0, 0.25}, {0.0, -1.0, 0.0}};
}

// 10 x the integral over the lamp of cos t cos l / d^2 at the point p with
// unit normal n, on cells x cells midpoints, counting only the lamp points
// `visible` accepts. With `clipped` the receiver's cosine is held at 0 or
// above (what the point sees), else it is signed (the part behind the
// point's horizon subtracts).
template <typename Visible>
double rectangleLight(const RectangleLamp& lamp, const Point3& p, const Point3& n, int cells, bool clipped,
    Visible visible)
{
    const double area = std::sqrt(dot(cross(lamp.u, lamp.v), cross(lamp.u, lamp.v))) * 4.0;
    double sum = 0.0;
    for (int i = 0; i < cells; ++i) {
        const double s = -1.0 + (2.0 * i + 1.0) / cells;
        for (int j = 0; j < cells; ++j) {
            const double t = -1.0 + (2.0 * j + 1.0) / cells;
            const Point3 q = lamp.centre + lamp.u * s + lamp.v * t;
            const Point3 d = q - p;
            const double d2 = dot(d, d);
            const double cosLight = -dot(d, lamp.normal);
            double cosReceiver = dot(d, n);
            if (clipped && cosReceiver < 0.0) {
                cosReceiver = 0.0;
            }
            if (cosLight <= 0.0 || !visible(q)) {
                continue;
            }
            sum += cosReceiver * cosLight / (d2 * d2);
        }
    }
    return 10.0 * sum * area / (double(cells) * cells);
}

inline double rectangleLight(const RectangleLamp& lamp, const Point3& p, const Point3& n, int cells, bool clipped)
{
    return rectangleLight(lamp, p, n, cells, clipped, [](const Point3&) { return true; });
}

} // namespace zrtest
