/*
 * Inverts square matrices and builds the pseudo-inverse for least-squares fits. pseudoInverse
 * multiplies a by its own transpose, passes the product to invert, and multiplies the result by a.
 * invert copies its input before touching out, so both may be one object; pseudoInverse still
 * reads a while it writes out, so there they must differ.
 */
#include "platform/densematrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zr {

DenseMatrix::DenseMatrix(uint32_t rows, uint32_t cols)
    : m_rows(rows)
    , m_cols(cols)
    , m_elements(size_t(rows) * cols, 0.0f)
{
}

void DenseMatrix::resize(uint32_t rows, uint32_t cols)
{
    m_rows = rows;
    m_cols = cols;
    m_elements.resize(size_t(rows) * cols, 0.0f);
}

void DenseMatrix::invert(const DenseMatrix& in, DenseMatrix& out)
{
    const uint32_t n = in.m_rows;
    DenseMatrix work = in;
    work.resize(n, n);
    out.resize(n, n);
    // resize keeps old elements, so out is cleared before it becomes the identity.
    std::fill(out.m_elements.begin(), out.m_elements.end(), 0.0f);
    for (uint32_t i = 0; i < n; ++i)
        out(i, i) = 1.0f;

    auto swapRows = [n](DenseMatrix& m, uint32_t a, uint32_t b) {
        for (uint32_t c = 0; c < n; ++c)
            std::swap(m(a, c), m(b, c));
    };

    // Forward elimination with partial pivoting (first row wins on ties).
    for (uint32_t col = 0; col < n; ++col) {
        uint32_t pivot = col;
        float best = std::fabs(work(col, col));
        for (uint32_t r = col + 1; r < n; ++r) {
            const float v = std::fabs(work(r, col));
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        if (pivot != col) {
            swapRows(work, pivot, col);
            // out takes the same row operations as work, which turns the identity into the
            // inverse.
            swapRows(out, pivot, col);
        }
        const float p = work(col, col);
        for (uint32_t r = col + 1; r < n; ++r) {
            const float factor = work(r, col) / p;
            if (factor == 0.0f)
                continue;
            // Columns left of col are already eliminated in work's lower rows, but out has no such
            // zeros and needs the whole row.
            for (uint32_t c = col; c < n; ++c)
                work(r, c) -= factor * work(col, c);
            for (uint32_t c = 0; c < n; ++c)
                out(r, c) -= factor * out(col, c);
        }
    }

    // Back substitution; no singularity test, a zero pivot yields inf/NaN.
    for (uint32_t k = n; k-- > 0;) {
        // Rows are finished from the bottom up, so only out needs updating; work's entries above
        // the diagonal just serve as factors.
        const float p = work(k, k);
        for (uint32_t c = 0; c < n; ++c)
            out(k, c) /= p;
        for (uint32_t r = 0; r < k; ++r) {
            const float factor = work(r, k);
            if (factor == 0.0f)
                continue;
            for (uint32_t c = 0; c < n; ++c)
                out(r, c) -= factor * out(k, c);
        }
    }
}

void DenseMatrix::pseudoInverse(const DenseMatrix& a, DenseMatrix& out)
{
    const uint32_t R = a.m_rows;
    const uint32_t C = a.m_cols;

    DenseMatrix m(R, R);
    for (uint32_t i = 0; i < R; ++i)
        for (uint32_t j = 0; j < R; ++j) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < C; ++k)
                sum += a(j, k) * a(i, k);
            m(i, j) = sum;
        }

    DenseMatrix inv;
    invert(m, inv);

    // For one row of four ones, m is 4 and inv is 0.25, so out holds four times 0.25 and the
    // fitted coefficient is the mean of the samples.
    out.resize(R, C);
    for (uint32_t k = 0; k < C; ++k)
        for (uint32_t j = 0; j < R; ++j) {
            float sum = 0.0f;
            for (uint32_t l = 0; l < R; ++l)
                sum += inv(j, l) * a(l, k);
            out(j, k) = sum;
        }
}

} // namespace zr
