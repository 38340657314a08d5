// Hilbert curves: the recursive grid walk of Hilbert (1891), and the
// n-dimensional index by the Gray-code construction of Butz (1971), in the
// form given by Hamilton, "Compact Hilbert Indices" (2006).
#include "platform/hilbert.h"

#include <cassert>
#include <cmath>

namespace zr {

namespace {

// Each row: sub-curve, step, sub-curve, step, sub-curve, step, sub-curve.
const int kCurveTable[4][7] = {
    { 1, 2, 0, 3, 0, 0, 3 },
    { 0, 3, 1, 2, 1, 1, 2 },
    { 3, 0, 2, 1, 2, 2, 1 },
    { 2, 1, 3, 0, 3, 3, 0 },
};

// Shifts that are defined for any count, so that inputs outside the stated
// preconditions give a wrong index rather than undefined behaviour.
inline uint32_t shl(uint32_t v, uint32_t s) { return s >= 32 ? 0u : v << s; }
inline uint32_t shr(uint32_t v, uint32_t s) { return s >= 32 ? 0u : v >> s; }
inline uint32_t ones(uint32_t k) { return k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1u; }

// Spreads the low ten bits of v three apart: bit j goes to bit 3j.
inline uint32_t spreadByThree(uint32_t v)
{
    v &= 0x3FFu;
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

// The steps of the general index below for three dimensions, as a state
// machine: the state is the rotation and the flip a digit starts with, and
// one step turns a digit of the Gray-coded bits into a digit of the index
// and the next state. Two steps at a time are looked up.
struct Hilbert3Steps {
    // [state][two digits]: the two index digits in bits 0-5, the state
    // after them in bits 8-11.
    uint16_t pair[12][64];
    // [state][one digit]: likewise for a single step.
    uint16_t single[12][8];
};

// The state of rotation r and flip f (0, 1, 2 or 4) is r * 4 + (0, 1, 2, 3).
constexpr uint32_t stateOf(uint32_t rotation, uint32_t flip)
{
    return rotation * 4 + (flip == 0 ? 0 : flip == 1 ? 1 : flip == 2 ? 2 : 3);
}

constexpr uint32_t flipOf(uint32_t state)
{
    return (state & 3) == 0 ? 0u : 1u << ((state & 3) - 1);
}

constexpr Hilbert3Steps makeHilbert3Steps()
{
    Hilbert3Steps steps{};
    for (uint32_t state = 0; state < 12; ++state) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t rotation = state / 4;
            const uint32_t v = flipOf(state) ^ x;
            const uint32_t g = ((v >> rotation) | (v << (3 - rotation))) & 7u;
            // The lowest set bit of g among its two low bits, 0, 1 or 2,
            // is how many places the rotation moves besides the one step.
            uint32_t next = rotation + (g & (0u - g) & 3u) + 1u;
            if (next >= 3)
                next -= 3;
            steps.single[state][x] = uint16_t(g | (stateOf(next, 1u << rotation) << 8));
        }
    }
    for (uint32_t state = 0; state < 12; ++state) {
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t first = steps.single[state][x >> 3];
            const uint32_t second = steps.single[first >> 8][x & 7];
            steps.pair[state][x] = uint16_t(((first & 7u) << 3) | (second & 0xFFu) | (second & 0xF00u));
        }
    }
    return steps;
}

constexpr Hilbert3Steps HILBERT3_STEPS = makeHilbert3Steps();

// The general index below for three dimensions of 2 to 10 bits, the scene's
// corner sort: the bits interleaved at once and the digits' steps looked
// up, several times as fast.
uint32_t hilbertIndex3(uint32_t b, const uint32_t* c)
{
    const uint32_t total = 3 * b;
    const uint32_t t = spreadByThree(c[0]) | (spreadByThree(c[1]) << 1) | (spreadByThree(c[2]) << 2);
    const uint32_t xr = t ^ (t >> 3);
    uint32_t index = 0;
    uint32_t state = 0; // rotation 0, flip 0
    uint32_t s = total;
    if (b & 1u) {
        s -= 3;
        const uint32_t step = HILBERT3_STEPS.single[state][(xr >> s) & 7u];
        index = step & 7u;
        state = step >> 8;
    }
    while (s > 0) {
        s -= 6;
        const uint32_t step = HILBERT3_STEPS.pair[state][(xr >> s) & 63u];
        index = (index << 6) | (step & 63u);
        state = step >> 8;
    }
    index ^= (ones(total) / 7u) >> 1;
    for (uint32_t d = 1; d < total; d <<= 1)
        index ^= index >> d;
    return index;
}

} // namespace

void HilbertCurve::generate(int w, int h, std::vector<Vec2<float>>& cells)
{
    width = float(w);
    height = float(h);
    x = 0.0f;
    y = 0.0f;
    cells.clear();
    cells.emplace_back(0.0f, 0.0f);

    const int s = w > h ? w : h;
    int order = 1;
    if (s > 2) {
        order = 2;
        while (order < 31 && (1 << order) < s)
            ++order;
    }
    curve(order, 0, cells);
}

void HilbertCurve::curve(int level, int direction, std::vector<Vec2<float>>& cells)
{
    const int* row = kCurveTable[direction];
    const bool sub = level > 1;
    if (sub)
        curve(level - 1, row[0], cells);
    step(row[1], cells);
    if (sub)
        curve(level - 1, row[2], cells);
    step(row[3], cells);
    if (sub)
        curve(level - 1, row[4], cells);
    step(row[5], cells);
    if (sub)
        curve(level - 1, row[6], cells);
}

void HilbertCurve::step(int direction, std::vector<Vec2<float>>& cells)
{
    switch (direction) {
    case 0: y -= 1.0f; break;
    case 1: x -= 1.0f; break;
    case 2: y += 1.0f; break;
    default: x += 1.0f; break;
    }
    if (x < width && y < height)
        cells.emplace_back(x, y);
}

uint32_t hilbertIndex(uint32_t n, uint32_t b, const uint32_t* c)
{
    if (n < 2)
        return c[0];
    assert(n * b <= 32);
#ifndef NDEBUG
    for (uint32_t d = 0; d < n; ++d)
        assert(b >= 32 || c[d] < (1u << b));
#endif
    if (n == 3 && b >= 2 && b <= 10)
        return hilbertIndex3(b, c);
    const uint32_t total = n * b;

    uint32_t index = 0;
    if (b < 2) {
        for (uint32_t d = n; d-- > 0;)
            index = shl(index, b) | c[d];
    } else {
        uint32_t t = 0;
        for (uint32_t j = 0; j < b; ++j)
            for (uint32_t d = 0; d < n; ++d)
                t |= shl((c[d] >> j) & 1u, j * n + d);
        const uint32_t xr = t ^ shr(t, n);

        const uint32_t mask = ones(n);
        uint32_t rotation = 0;
        uint32_t flip = 0;
        for (uint32_t s = total - n;; s -= n) {
            uint32_t g = shr(xr, s) & mask;
            const uint32_t v = flip ^ g;
            g = (shr(v, rotation) | shl(v, n - rotation)) & mask;
            index = shl(index, n) | g;
            flip = shl(1u, rotation);
            uint32_t low = g & (0u - g) & (mask >> 1);
            while (low) {
                low >>= 1;
                ++rotation;
            }
            ++rotation;
            if (rotation >= n)
                rotation -= n;
            if (s < n)
                break;
        }
        index ^= (ones(total) / mask) >> 1;
    }

    for (uint32_t d = 1; d < total; d <<= 1)
        index ^= shr(index, d);
    return index;
}

uint32_t hilbertIndex2D(uint32_t x, uint32_t y, uint32_t size)
{
    assert(size >= 1 && size <= 65536u);
    uint32_t bits = 0;
    if (size > 1)
        bits = uint32_t(std::ceil(std::log(double(size)) / double(std::log(2.0f))));
    const uint32_t c[2] = { x, y };
    return hilbertIndex(2, bits, c);
}

} // namespace zr
