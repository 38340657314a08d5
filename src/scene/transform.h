// A named object-to-world placement with its derived matrices, the base of
// instances and cameras. Header-only: the platform layer reads instances
// without linking the scene library.
#pragma once

#include "platform/log.h"
#include "platform/mtx4.h"
#include "platform/vec.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace zr {

// p through m, with the translation.
inline Vec3<float> applyPoint(const Mtx4<float>& m, const Vec3<float>& p)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
            p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// v through the upper 3x3 of m.
inline Vec3<float> applyVector(const Mtx4<float>& m, const Vec3<float>& v)
{
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8],
            v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

inline Mtx4<float> transposed(const Mtx4<float>& m);

// Inverts m in place. When Mtx4::invert refuses (its absolute determinant
// threshold also rejects small but perfectly invertible scales) or leaves an
// element that is not finite (huge scales overflow its cofactors), the three
// linear columns are scaled to unit length, that matrix is inverted and the
// scales are put back. False, with m unchanged, when an element is not
// finite or the matrix is singular after that (a zero column).
inline bool invertWithScaleOut(Mtx4<float>& m);

class Transform {
public:
    Transform(const std::string& name, const Mtx4<float>& objectToWorld);
    virtual ~Transform() = default;

    const std::string& getName() const { return name; }

    // The identity flag skips all arithmetic; nothing is normalised.
    Vec3<float> transformPoint(const Vec3<float>& p) const { return isIdentity ? p : applyPoint(matrix, p); }
    Vec3<float> transformVector(const Vec3<float>& v) const { return isIdentity ? v : applyVector(matrix, v); }
    Vec3<float> transformNormal(const Vec3<float>& n) const { return isIdentity ? n : applyVector(normalMatrix, n); }

    // True when the matrix could not be inverted and serves as its own
    // inverse.
    bool isSingular() const { return singular; }

    std::string name;
    Mtx4<float> matrix;
    // Transpose of the inverse of `matrix`.
    Mtx4<float> normalMatrix;
    Mtx4<float> inverseMatrix;
    Mtx4<float> inverseNormalMatrix;
    // Motion samples 1 to N; element k - 1 holds sample k.
    std::vector<Mtx4<float>> samples;
    // `matrix` is within 1e-5 of the identity in every element.
    bool isIdentity = false;

private:
    bool singular = false;
};

inline Mtx4<float> transposed(const Mtx4<float>& m)
{
    Mtx4<float> t;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            t(r, c) = m(c, r);
        }
    }
    return t;
}

inline bool invertWithScaleOut(Mtx4<float>& m)
{
    for (float e : m.m) {
        if (!std::isfinite(e)) {
            return false; // a NaN determinant would pass the threshold test
        }
    }
    // The cofactors are single precision: huge scales overflow them and
    // leave infinities or NaNs in an inverse that passed the test.
    Mtx4<float> attempt = m;
    if (attempt.invert() && std::all_of(std::begin(attempt.m), std::end(attempt.m),
                                [](float e) { return std::isfinite(e); })) {
        m = attempt;
        return true;
    }
    // m = n * diag(d0, d1, d2, 1), so m^-1 = diag(1/d0, 1/d1, 1/d2, 1) * n^-1.
    double lengths[3];
    Mtx4<float> n = m;
    for (int c = 0; c < 3; ++c) {
        const double x = m(0, c), y = m(1, c), z = m(2, c);
        lengths[c] = std::sqrt(x * x + y * y + z * z);
        if (!(lengths[c] > 0.0) || !std::isfinite(lengths[c])) {
            return false;
        }
        for (int r = 0; r < 4; ++r) {
            n(r, c) = float(double(m(r, c)) / lengths[c]);
        }
    }
    if (!n.invert()) {
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float e = float(double(n(r, c)) / lengths[r]);
            if (!std::isfinite(e)) {
                return false;
            }
            n(r, c) = e;
        }
    }
    m = n;
    return true;
}

namespace transformdetail {

inline bool nearIdentity(const Mtx4<float>& m)
{
    for (int i = 0; i < 16; ++i) {
        const double target = (i % 5 == 0) ? 1.0 : 0.0;
        if (std::fabs(double(m.m[i]) - target) > 1e-5) {
            return false;
        }
    }
    return true;
}

} // namespace transformdetail

inline Transform::Transform(const std::string& name_, const Mtx4<float>& objectToWorld)
    : name(name_), matrix(objectToWorld)
{
    if (transformdetail::nearIdentity(matrix)) {
        isIdentity = true;
        normalMatrix = inverseMatrix = inverseNormalMatrix = Mtx4<float>::identity();
        return;
    }
    inverseMatrix = matrix;
    if (!invertWithScaleOut(inverseMatrix)) {
        // Keep going with the matrix as its own inverse, so rendering still
        // runs; the placement is reported because rays and normals through
        // it are wrong.
        singular = true;
        inverseMatrix = matrix;
        normalMatrix = transposed(matrix);
        inverseNormalMatrix = normalMatrix;
        logMessage(LOG_WARNING, 6, "Transform of %s is singular, using it as its own inverse", name.c_str());
        return;
    }
    normalMatrix = transposed(inverseMatrix);
    inverseNormalMatrix = normalMatrix;
    if (!invertWithScaleOut(inverseNormalMatrix)) {
        inverseNormalMatrix = transposed(matrix);
    }
}

} // namespace zr
