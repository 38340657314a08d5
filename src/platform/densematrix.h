// A small dense float matrix for least-squares fits of basis functions:
// one row per basis function, one column per sample.
#pragma once

#include <cstdint>
#include <vector>

namespace zr {

class DenseMatrix {
public:
    DenseMatrix() = default;
    DenseMatrix(uint32_t rows, uint32_t cols);

    // Sets the dimensions; the element vector is cut or zero-extended at its
    // end, so old elements keep their vector positions, not their places.
    void resize(uint32_t rows, uint32_t cols);
    void getSize(uint32_t& rows, uint32_t& cols) const
    {
        rows = m_rows;
        cols = m_cols;
    }

    // Elements are stored by columns.
    float& operator()(uint32_t r, uint32_t c) { return m_elements[r + m_rows * c]; }
    float operator()(uint32_t r, uint32_t c) const { return m_elements[r + m_rows * c]; }
    const std::vector<float>& getElements() const { return m_elements; }

    // out = inverse of the square matrix in, by Gaussian elimination with
    // partial pivoting. A singular matrix gives non-finite elements.
    static void invert(const DenseMatrix& in, DenseMatrix& out);
    // out = (a aT)^-1 a, of a's shape: applied to a column of sampled values
    // it yields the least-squares coefficients of a's rows.
    static void pseudoInverse(const DenseMatrix& a, DenseMatrix& out);

private:
    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    std::vector<float> m_elements;
};

} // namespace zr
