// Hilbert orders: the cells of a grid in curve order, and the position of an
// n-dimensional integer point along the curve.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <vector>

namespace zr {

class CurveInterface {
public:
    virtual void generate(int width, int height, std::vector<Vec2<float>>& cells) = 0;

protected:
    ~CurveInterface() = default;
};

class HilbertCurve : public CurveInterface {
public:
    // Lists every cell of the width x height grid once, in curve order,
    // starting at (0, 0). A grid without cells still yields (0, 0).
    void generate(int width, int height, std::vector<Vec2<float>>& cells) override;

private:
    void curve(int level, int direction, std::vector<Vec2<float>>& cells);
    void step(int direction, std::vector<Vec2<float>>& cells);

    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// Index of the point along the Hilbert curve. Requires dimensions x bits <= 32
// and every coordinate below 2^bits. With fewer than two dimensions the index
// is the coordinate itself.
uint32_t hilbertIndex(uint32_t dimensions, uint32_t bits, const uint32_t* coordinates);

// hilbertIndex(2, ceil(log2 size), {x, y}) for a size x size grid; size is
// 1 to 2^16.
uint32_t hilbertIndex2D(uint32_t x, uint32_t y, uint32_t size);

} // namespace zr
