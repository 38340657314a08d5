/*
 * Keeps the padded boxes of the models a bake serves and finds the smallest by its diagonal.
 */
#include "scene/servedmodels.h"

#include "scene/scenelength.h"

#include <algorithm>
#include <cmath>

namespace zr {

ServedModels::Model ServedModels::modelOf(const BoundingBox& box)
{
    Model model;
    const float pad = 0.01f * lengthScale(box);
    model.box = BoundingBox(Vec3<float>(box.min.x - pad, box.min.y - pad, box.min.z - pad),
        Vec3<float>(box.max.x + pad, box.max.y + pad, box.max.z + pad));
    model.across = boxDiagonal(model.box);
    model.lengthScale = lengthScale(model.box);
    return model;
}

void ServedModels::add(const BoundingBox& box)
{
    // modelOf pads whatever it is given, so an invalid box must be stopped here.
    if (!box.isValid()) {
        return;
    }
    models.push_back(modelOf(box));
}

void ServedModels::clear()
{
    models.clear();
}

// Points into the list, so a later add or clear can invalidate the result; the first added wins a
// tie.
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

} // namespace zr
