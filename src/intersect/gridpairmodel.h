// The model that foretells the (voxel, element) pairs a layout lists; the
// build and the judging of nested grids share it.
#pragma once

#include "intersect/grid.h"

namespace zr {

// A convex element meets, on average over where the grid lies, as many
// cells of extents c as the volume of the element swept by a cell divides
// by a cell's: 1 + sum w_a / c_a + sum A_a / (c_b c_c) + V / (c_x c_y c_z),
// for its widths w along each axis a, the areas A of its shadows along
// each axis and its volume V. Summed over the elements, the same formula
// foretells their (voxel, element) pairs.
struct Grid::PairModel {
    double count = 0.0;
    double width[3] = {0.0, 0.0, 0.0};
    double area[3] = {0.0, 0.0, 0.0};
    double volume = 0.0;

    void add(const PairModel& other, double times = 1.0)
    {
        count += other.count * times;
        for (int a = 0; a < 3; ++a) {
            width[a] += other.width[a] * times;
            area[a] += other.area[a] * times;
        }
        volume += other.volume * times;
    }
    double pairs(const double* c) const
    {
        return count + width[0] / c[0] + width[1] / c[1] + width[2] / c[2] + area[0] / (c[1] * c[2]) +
               area[1] / (c[0] * c[2]) + area[2] / (c[0] * c[1]) + volume / (c[0] * c[1] * c[2]);
    }
};

} // namespace zr
