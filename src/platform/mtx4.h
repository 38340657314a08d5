// The 4x4 matrix of transforms, stored by columns.
#pragma once

#include <cmath>

namespace zr {

// Element (row r, column c) is m[4c + r]; the translation is m[12], m[13],
// m[14]. A point (x, y, z) maps to x*m[0..2] + y*m[4..6] + z*m[8..10] +
// m[12..14]; a direction leaves out the translation.
template <typename T>
struct Mtx4 {
    T m[16];

    static constexpr Mtx4 identity()
    {
        return Mtx4{{T(1), T(0), T(0), T(0), T(0), T(1), T(0), T(0),
                     T(0), T(0), T(1), T(0), T(0), T(0), T(0), T(1)}};
    }

    T& operator()(int row, int column) { return m[4 * column + row]; }
    const T& operator()(int row, int column) const { return m[4 * column + row]; }

    // Inverts in place by cofactors and returns true. Returns false and
    // leaves the matrix unchanged when the determinant's magnitude is below
    // 1e-7. The cofactors are computed in T, the determinant is widened to
    // double and the adjugate is scaled by its reciprocal in double.
    bool invert()
    {
        T cofactor[16]; // cofactor[4c + r] belongs to element (r, c)
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                int rows[3], columns[3];
                for (int i = 0, k = 0; i < 4; ++i) {
                    if (i != r) {
                        rows[k++] = i;
                    }
                }
                for (int i = 0, k = 0; i < 4; ++i) {
                    if (i != c) {
                        columns[k++] = i;
                    }
                }
                const auto e = [&](int i, int j) { return (*this)(rows[i], columns[j]); };
                const T minor = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1))
                              - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0))
                              + e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
                cofactor[4 * c + r] = ((r + c) % 2 == 0) ? minor : -minor;
            }
        }
        T det = T(0);
        for (int c = 0; c < 4; ++c) {
            det += (*this)(0, c) * cofactor[4 * c];
        }
        const double wideDet = static_cast<double>(det);
        if (std::fabs(wideDet) < static_cast<double>(1e-7f)) {
            return false;
        }
        const double scale = 1.0 / wideDet;
        // The inverse is the transposed cofactor matrix over the determinant.
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                (*this)(r, c) = static_cast<T>(static_cast<double>(cofactor[4 * r + c]) * scale);
            }
        }
        return true;
    }
};

template <typename T>
bool operator==(const Mtx4<T>& a, const Mtx4<T>& b)
{
    for (int i = 0; i < 16; ++i) {
        if (a.m[i] != b.m[i]) {
            return false;
        }
    }
    return true;
}

template <typename T>
bool operator!=(const Mtx4<T>& a, const Mtx4<T>& b)
{
    return !(a == b);
}

} // namespace zr
