// Least-squares projections of a hemisphere gather's per-cell radiance onto
// three-band spherical harmonics, one per cell count: a shape may ask for
// another ray count than the settings, and a projection only fits the cells
// it was built for.
#pragma once

#include "platform/densematrix.h"

#include <cstdint>
#include <map>
#include <memory>

namespace zr {

class ZRMutex;

class SHProjections {
public:
    SHProjections();
    ~SHProjections();
    SHProjections(const SHProjections&) = delete;
    SHProjections& operator=(const SHProjections&) = delete;

    // Builds the projection of the usual cell count ahead, so that gathers
    // of that count never lock.
    void prepare(uint32_t cells);
    // The 9 x N projection for the equal-area distributor asked for `cells`
    // cells (N its real cell count); built once, under the lock, on first
    // use. It stays valid while this object lives.
    const DenseMatrix& forCells(uint32_t cells);

    // The cell count of gathers of `rays` rays: (int)(0.3 x 2 rays), in
    // single precision.
    static uint32_t cellsForRays(uint32_t rays);

private:
    static std::unique_ptr<DenseMatrix> build(uint32_t cells);

    uint32_t usualCells = 0;
    std::unique_ptr<DenseMatrix> usual;
    ZRMutex* mutex;
    std::map<uint32_t, std::unique_ptr<DenseMatrix>> others;
};

} // namespace zr
