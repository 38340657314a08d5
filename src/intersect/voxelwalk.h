// Stepping a ray from cell to cell through a uniform grid: the 3-D digital
// differential analyser of Amanatides and Woo, "A Fast Voxel Traversal
// Algorithm for Ray Tracing" (1987).
#pragma once

#include "scene/ray.h"

#include <cstdint>

namespace zr {

// The cell of coordinate f (cells counted from 0) clamped into [0, n - 1];
// NaN gives cell 0.
inline int32_t clampCell(float f, int32_t n)
{
    if (!(f >= 1.0f)) {
        return 0;
    }
    if (f >= float(n)) {
        return n - 1;
    }
    return int32_t(f);
}

struct VoxelWalk {
    int32_t cell[3];
    // +1 or -1 per axis.
    int32_t stepDir[3];
    // The cell from which a further step leaves the grid.
    int32_t last[3];
    // Distance from the walk's start to the next cell boundary per axis.
    float tMax[3];
    float tDelta[3];

    void setup(const float* gridMin, const float* cellSize, const int32_t* counts, const float* start,
        const Ray& ray)
    {
        const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        for (int a = 0; a < 3; ++a) {
            cell[a] = clampCell((start[a] - gridMin[a]) / cellSize[a], counts[a]);
            if (d[a] < 0.0f) {
                stepDir[a] = -1;
                tMax[a] = (float(cell[a]) * cellSize[a] + gridMin[a] - start[a]) / d[a];
                tDelta[a] = -cellSize[a] / d[a];
                last[a] = 0;
            } else {
                // The tiny term keeps a zero component finite: such an axis
                // is practically never stepped.
                const float k = 1.0f / (d[a] + 1e-12f);
                stepDir[a] = 1;
                tMax[a] = (float(cell[a] + 1) * cellSize[a] + gridMin[a] - start[a]) * k;
                tDelta[a] = cellSize[a] * k;
                last[a] = counts[a] - 1;
            }
        }
    }

    // The axis that moves next: ties go to z before y before x.
    int nextAxis() const
    {
        if (tMax[0] < tMax[1] && tMax[0] < tMax[2]) {
            return 0;
        }
        return tMax[1] < tMax[2] ? 1 : 2;
    }

    float nextBoundary() const { return tMax[nextAxis()]; }

    // Moves to the next cell; false (nothing changed) when the walk leaves
    // the grid.
    bool step()
    {
        const int a = nextAxis();
        if (cell[a] == last[a]) {
            return false;
        }
        tMax[a] += tDelta[a];
        cell[a] += stepDir[a];
        return true;
    }
};

} // namespace zr
