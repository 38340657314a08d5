#include "scene/servedmodels.h"

#include "scene/scenelength.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

// Cells along the grid's longest axis at most: a level of a thousand props
// lists each in a few cells.
constexpr int32_t MOST_CELLS = 32;

int32_t cellIndex(float coordinate, float minimum, float inverse, int32_t count)
{
    const float at = (coordinate - minimum) * inverse;
    if (!(at > 0.0f)) {
        return 0;
    }
    return at >= float(count) ? count - 1 : int32_t(at);
}

bool holds(const BoundingBox& box, const Vec3<float>& p)
{
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
        p.z <= box.max.z;
}

} // namespace

ServedModels::Model ServedModels::modelOf(const BoundingBox& box)
{
    Model model;
    const float pad = 0.01f * lengthScale(box);
    model.box = BoundingBox(Vec3<float>(box.min.x - pad, box.min.y - pad, box.min.z - pad),
        Vec3<float>(box.max.x + pad, box.max.y + pad, box.max.z + pad));
    model.across = boxDiagonal(model.box);
    model.lengthScale = lengthScale(model.box);
    const float widen = float(REACH_DIAGONALS * model.across);
    model.reach = BoundingBox(
        Vec3<float>(model.box.min.x - widen, model.box.min.y - widen, model.box.min.z - widen),
        Vec3<float>(model.box.max.x + widen, model.box.max.y + widen, model.box.max.z + widen));
    return model;
}

void ServedModels::add(const BoundingBox& box)
{
    if (!box.isValid()) {
        return;
    }
    models.push_back(modelOf(box));
    cellStart.clear();
    cellModels.clear();
}

void ServedModels::clear()
{
    models.clear();
    cellStart.clear();
    cellModels.clear();
}

const ServedModels::Model* ServedModels::finest() const
{
    const Model* best = nullptr;
    for (const Model& model : models) {
        if (!best || model.across < best->across) {
            best = &model;
        }
    }
    return best;
}

void ServedModels::build()
{
    cellStart.clear();
    cellModels.clear();
    if (models.empty()) {
        return;
    }
    extent = BoundingBox::empty();
    for (const Model& model : models) {
        extent.extend(model.reach);
    }
    const float e[3] = {extent.max.x - extent.min.x, extent.max.y - extent.min.y, extent.max.z - extent.min.z};
    const float longest = std::max(e[0], std::max(e[1], e[2]));
    const int32_t along = std::min<int32_t>(
        MOST_CELLS, std::max<int32_t>(1, int32_t(std::ceil(std::cbrt(4.0 * double(models.size()))))));
    for (int a = 0; a < 3; ++a) {
        const float share = longest > 0.0f ? e[a] / longest : 0.0f;
        cells[a] = std::max<int32_t>(1, std::min<int32_t>(along, int32_t(std::ceil(share * float(along)))));
        inverseCell[a] = e[a] > 0.0f ? float(cells[a]) / e[a] : 0.0f;
    }
    // Smallest first, so that a look-up takes the first model that holds
    // its point.
    std::vector<uint32_t> order(models.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
        [this](uint32_t a, uint32_t b) { return models[a].across < models[b].across; });
    const size_t count = size_t(cells[0]) * size_t(cells[1]) * size_t(cells[2]);
    std::vector<std::vector<uint32_t>> lists(count);
    const float* mins = &extent.min.x;
    for (uint32_t i : order) {
        const BoundingBox& r = models[i].reach;
        const float* lo = &r.min.x;
        const float* hi = &r.max.x;
        int32_t from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = cellIndex(lo[a], mins[a], inverseCell[a], cells[a]);
            to[a] = cellIndex(hi[a], mins[a], inverseCell[a], cells[a]);
        }
        for (int32_t z = from[2]; z <= to[2]; ++z) {
            for (int32_t y = from[1]; y <= to[1]; ++y) {
                for (int32_t x = from[0]; x <= to[0]; ++x) {
                    lists[(size_t(z) * size_t(cells[1]) + size_t(y)) * size_t(cells[0]) + size_t(x)].push_back(i);
                }
            }
        }
    }
    cellStart.reserve(count + 1);
    for (const std::vector<uint32_t>& list : lists) {
        cellStart.push_back(uint32_t(cellModels.size()));
        cellModels.insert(cellModels.end(), list.begin(), list.end());
    }
    cellStart.push_back(uint32_t(cellModels.size()));
}

int32_t ServedModels::finestAt(const Vec3<float>& p) const
{
    if (cellStart.empty() || !holds(extent, p)) {
        return -1;
    }
    const float at[3] = {p.x, p.y, p.z};
    const float* mins = &extent.min.x;
    size_t cell = 0;
    for (int a = 2; a >= 0; --a) {
        cell = cell * size_t(cells[a]) + size_t(cellIndex(at[a], mins[a], inverseCell[a], cells[a]));
    }
    for (uint32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k) {
        if (holds(models[cellModels[k]].reach, p)) {
            return int32_t(cellModels[k]);
        }
    }
    return -1;
}

} // namespace zr
