/*
 * Builds the matrices that fit nine SH coefficients to a gather's cells, by evaluating the basis
 * at each cell direction and taking the pseudo-inverse. The usual matrix is read without a lock,
 * so prepare must finish before threads start calling forCells.
 */
#include "gi/shprojection.h"

#include "platform/mutex.h"
#include "platform/random.h"
#include "shading/distributor.h"
#include "shading/sampleset.h"
#include "shading/shbasis.h"

#include <vector>

namespace zr {

SHProjections::SHProjections() : mutex(createMutex(false, true)) {}

SHProjections::~SHProjections()
{
    delete mutex;
}

uint32_t SHProjections::cellsForRays(uint32_t rays)
{
    // The product is truncated: 16 rays give 0.3 x 32 = 9.6, hence 9 cells.
    return uint32_t(int32_t(0.3f * float(2u * rays)));
}

std::unique_ptr<DenseMatrix> SHProjections::build(uint32_t cells)
{
    // A fixed seed: the cell directions do not depend on it, and the
    // projection is the same in every run.
    RandomGenerator random(262484787);
    SampleSetList list;
    SampleSet set;
    set.create(Distributor::EQUIAREAL, 6.2831855f, cells, 0, random, list);
    const uint32_t n = set.distributor->cellCount;
    DenseMatrix basis(9, n);
    std::vector<float> values;
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3<float>& d = set.distributor->cells[i].direction;
        const float direction[3] = {d.x, d.y, d.z};
        evalSHBasisDirection(values, direction, 3, true);
        for (uint32_t k = 0; k < 9; ++k) {
            basis(k, i) = values[k];
        }
    }
    set.release();
    std::unique_ptr<DenseMatrix> projection(new DenseMatrix());
    DenseMatrix::pseudoInverse(basis, *projection);
    return projection;
}

void SHProjections::prepare(uint32_t cells)
{
    usualCells = cells;
    usual = build(cells);
}

const DenseMatrix& SHProjections::forCells(uint32_t cells)
{
    if (usual && cells == usualCells) {
        return *usual;
    }
    // Held during the build too, so two threads asking for one count do not both build it.
    mutex->lock();
    std::unique_ptr<DenseMatrix>& slot = others[cells];
    if (!slot) {
        slot = build(cells);
    }
    // The reference outlives the lock because filled entries are never replaced or erased, and map
    // growth does not move the matrix.
    const DenseMatrix& projection = *slot;
    mutex->unlock();
    return projection;
}

} // namespace zr
