/*
 * Provides near-square grids for sample counts and orders that spread strata. Grid factors come
 * from a shared table once it is filled and are otherwise computed to the same result. The
 * stratifier builds its order once, then maps pixels to stratum indices that repeat every size
 * pixels in x and y.
 */
#include "platform/sampling.h"

#include "platform/log.h"

#include <cmath>

namespace zr {

namespace {

const uint32_t kTableCounts = 8192;

std::vector<std::pair<uint32_t, uint32_t>>& nearSquareTable()
{
    static std::vector<std::pair<uint32_t, uint32_t>> table;
    return table;
}

const int kMaxStratifierBits = 16;

} // namespace

void initNearSquareFactorTable()
{
    std::vector<std::pair<uint32_t, uint32_t>>& table = nearSquareTable();
    // Entries are zero until refilled, so no lookup may run during a rebuild; entry 0 stays (0,
    // 0).
    table.assign(kTableCounts + 1, std::make_pair(0u, 0u));
    uint32_t a = 1;
    uint32_t b = 1;
    for (uint32_t n = 1; n <= kTableCounts; ++n) {
        const double s = std::sqrt(double(n));
        // A square restarts the grid; in between a holds and b grows when it fits: 4 gives (2, 2),
        // 6 (2, 3), 8 (2, 4), 9 (3, 3).
        if (s - std::floor(s) < 1e-9) {
            a = b = uint32_t(std::floor(s));
        } else if (n >= a * (b + 1)) {
            ++b;
        }
        table[n] = std::make_pair(a, b);
    }
}

void getNearSquareFactors(uint32_t n, std::pair<uint32_t, uint32_t>& out)
{
    const std::vector<std::pair<uint32_t, uint32_t>>& table = nearSquareTable();
    if (n < table.size()) {
        out = table[n];
        return;
    }
    // Beyond the table (or before it was built): the same factors, computed.
    if (n == 0) {
        out = std::make_pair(0u, 0u);
        return;
    }
    const uint32_t a = uint32_t(std::floor(std::sqrt(double(n))));
    out = std::make_pair(a, n / a);
}

void buildStratumPermutations(uint32_t N, std::vector<std::vector<uint32_t>>& out)
{
    out.clear();
    out.resize(size_t(N) + 1);
    if (N >= 1)
        out[1] = { 0 };
    if (N >= 2)
        out[2] = { 0, 1 };
    for (uint32_t n = 3; n <= N; ++n) {
        std::vector<uint32_t>& p = out[n];
        p.resize(n);
        if (n & 1) {
            // Insert the middle value in the middle of P_(n-1).
            const uint32_t m = (n - 1) / 2;
            const std::vector<uint32_t>& prev = out[n - 1];
            // Makes room for m: P_4 = 0 2 1 3 with m = 2 gives P_5 = 0 3 2 1 4.
            auto bump = [m](uint32_t v) { return v >= m ? v + 1 : v; };
            for (uint32_t i = 0; i < m; ++i)
                p[i] = bump(prev[i]);
            p[m] = m;
            for (uint32_t i = m; i < n - 1; ++i)
                p[i + 1] = bump(prev[i]);
        } else {
            const uint32_t h = n / 2;
            const std::vector<uint32_t>& half = out[h];
            // Even values come first, then odd: P_3 = 0 1 2 gives P_6 = 0 2 4 1 3 5.
            for (uint32_t i = 0; i < h; ++i) {
                p[i] = 2 * half[i];
                p[h + i] = 2 * half[i] + 1;
            }
        }
    }
}

namespace sampletools {

SimpleStratifier::SimpleStratifier(int k)
{
    // A negative k wraps too: -1 becomes 31 and is then clamped.
    int bits = k & 31;
    if (bits > kMaxStratifierBits) {
        logMessage(LOG_WARNING, 6, "SimpleStratifier: %d stratum bits requested, using %d", bits,
            kMaxStratifierBits);
        bits = kMaxStratifierBits;
    }
    size = 1u << bits;
    // The bit-reversal permutation, which is what the stratum permutations
    // give for a power of two, built without the smaller ones.
    order.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        order[i] = r;
    }
}

// With k = 2 the order is 0 2 1 3, so pixel (5, 2) gets 2 * 4 + order[1] = 10.
void SimpleStratifier::getSample(uint32_t x, uint32_t y, Vec2<float>* offset, uint32_t* index)
{
    offset->x = 0.5f;
    offset->y = 0.5f;
    // size is a power of two, so the modulo is a mask.
    const uint32_t mask = size - 1;
    *index = (y & mask) * size + order[x & mask];
}

} // namespace sampletools
} // namespace zr
