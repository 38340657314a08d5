/*
 * Checks a float matrix stored by columns: element order, resizing, inversion and a pseudo-inverse
 * meant for least-squares fits. Most inverses are checked by multiplying back and comparing with
 * the identity, so no inverse has to be listed by hand. The pseudo-inverse has the shape of its
 * input: with one row per basis function and one column per sample, multiplying it by the sample
 * values gives the coefficients.
 */
#include "platform/densematrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using zr::DenseMatrix;

// Fills through m(r, c), so the test data does not depend on the storage order. The list must hold
// at least rows * cols values, since the iterator is not checked against its end.
DenseMatrix fromRows(uint32_t rows, uint32_t cols, std::initializer_list<float> byRow)
{
    DenseMatrix m(rows, cols);
    auto it = byRow.begin();
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            m(r, c) = *it++;
    return m;
}

TEST(DenseMatrixTest, ElementsAreStoredByColumns)
{
    const DenseMatrix m = fromRows(2, 3, { 1, 2, 3, 4, 5, 6 });
    // Element (r, c) lies at c * rows + r: the 3 at (0, 2) is at index 4.
    const std::vector<float> expected = { 1, 4, 2, 5, 3, 6 };
    EXPECT_EQ(m.getElements(), expected);
    uint32_t rows = 0, cols = 0;
    m.getSize(rows, cols);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(cols, 3u);
}

TEST(DenseMatrixTest, ResizeKeepsVectorPositionsAndAppendsZeros)
{
    DenseMatrix m = fromRows(2, 2, { 1, 2, 3, 4 });
    // The vector stays as it is while the positions change meaning: the 2 at index 2 was element
    // (0, 1) with two rows and is (2, 0) with three.
    m.resize(3, 3);
    const std::vector<float> expected = { 1, 3, 2, 4, 0, 0, 0, 0, 0 };
    EXPECT_EQ(m.getElements(), expected);
    m.resize(1, 2);
    EXPECT_EQ(m.getElements(), std::vector<float>({ 1, 3 }));
}

TEST(DenseMatrixTest, InvertNeedsPivotingWhenTheFirstPivotIsZero)
{
    const DenseMatrix cases[] = {
        fromRows(2, 2, { 0, 1, 1, 0 }),
        fromRows(3, 3, { 0, 2, 1, 1, 1, 0, 3, 0, 1 }),
        fromRows(3, 3, { 4, -2, 1, -2, 4, -2, 1, -2, 4 }),
    };
    for (const DenseMatrix& a : cases) {
        DenseMatrix inv;
        DenseMatrix::invert(a, inv);
        uint32_t n = 0, unused = 0;
        a.getSize(n, unused);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) {
                float sum = 0;
                for (uint32_t k = 0; k < n; ++k)
                    sum += a(i, k) * inv(k, j);
                EXPECT_NEAR(sum, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
            }
    }
}

TEST(DenseMatrixTest, InvertingASingularMatrixGivesNonFiniteValues)
{
    DenseMatrix inv;
    // The determinant is 1 * 4 - 2 * 2 = 0. One non-finite element is enough, so the test does not
    // fix where it appears.
    DenseMatrix::invert(fromRows(2, 2, { 1, 2, 2, 4 }), inv);
    bool nonFinite = false;
    for (float v : inv.getElements())
        nonFinite = nonFinite || !std::isfinite(v);
    EXPECT_TRUE(nonFinite);
}

TEST(DenseMatrixTest, PseudoInverseOfOneRowIsTheLeastSquaresAverage)
{
    DenseMatrix out;
    // With a = (1, 1), a * aT is 2, and its inverse times a gives 0.5 for each sample, which is
    // the mean.
    DenseMatrix::pseudoInverse(fromRows(1, 2, { 1, 1 }), out);
    uint32_t rows = 0, cols = 0;
    out.getSize(rows, cols);
    ASSERT_EQ(rows, 1u);
    ASSERT_EQ(cols, 2u);
    EXPECT_FLOAT_EQ(out(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(out(0, 1), 0.5f);
}

TEST(DenseMatrixTest, PseudoInverseOfSquareMatrixIsInverseTranspose)
{
    const DenseMatrix a = fromRows(3, 3, { 2, 0, 1, 1, 3, 0, 0, 1, 4 });
    DenseMatrix p;
    DenseMatrix::pseudoInverse(a, p);
    // p * aT is the identity.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            float sum = 0;
            for (uint32_t k = 0; k < 3; ++k)
                sum += p(i, k) * a(j, k);
            EXPECT_NEAR(sum, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
        }
}

TEST(DenseMatrixTest, PseudoInverseRecoversLeastSquaresCoefficients)
{
    // Basis {1, x} sampled at x = 0..4; values of 2 + 3x come back as (2, 3).
    DenseMatrix basis(2, 5);
    for (uint32_t k = 0; k < 5; ++k) {
        basis(0, k) = 1.0f;
        basis(1, k) = float(k);
    }
    DenseMatrix p;
    DenseMatrix::pseudoInverse(basis, p);
    float coeff[2] = { 0, 0 };
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t k = 0; k < 5; ++k)
            coeff[j] += p(j, k) * (2.0f + 3.0f * float(k));
    EXPECT_NEAR(coeff[0], 2.0f, 1e-4f);
    EXPECT_NEAR(coeff[1], 3.0f, 1e-4f);
}

} // namespace
