// Sampling tables: near-square grid factors for a sample count, and the
// stratifier that gives neighbouring pixels well-spread strata.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zr {

// (Re)builds the process-wide table of near-square factors for the counts
// 1 to 8192. Every high-level render calls it before any lookup.
void initNearSquareFactorTable();

// out = (a, b) with a = floor(sqrt n) and b = floor(n / a): the grid of
// a x b cells, a*b <= n, closest to square. Counts beyond the table are
// computed directly; n = 0 gives (0, 0).
void getNearSquareFactors(uint32_t n, std::pair<uint32_t, uint32_t>& out);

// out = P_0 .. P_N; P_n is a permutation of 0 .. n-1 that, for powers of two,
// is the bit-reversal permutation, and spreads other counts alike.
void buildStratumPermutations(uint32_t N, std::vector<std::vector<uint32_t>>& out);

namespace sampletools {

class Stratifier {
public:
    virtual ~Stratifier() = default;
    // The stratum of pixel (x, y) and the offset within it.
    virtual void getSample(uint32_t x, uint32_t y, Vec2<float>* offset, uint32_t* index) = 0;
};

// 2^k x 2^k strata; rows follow the bit-reversal order of 2^k.
class SimpleStratifier : public Stratifier {
public:
    // k is taken modulo 32; above 16 it is clamped to 16 with a warning, so
    // that the stratum index fits 32 bits.
    explicit SimpleStratifier(int k);

    void getSample(uint32_t x, uint32_t y, Vec2<float>* offset, uint32_t* index) override;

private:
    uint32_t size;
    std::vector<uint32_t> order;
};

} // namespace sampletools
} // namespace zr
