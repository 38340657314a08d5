// The small models a bake serves: the instances its targets name that are
// smaller than the scene around them. A run that bakes one traces the
// gathers that land near where they left one bounce further, and the
// smallest of them sizes the lengths the renderer picks for itself (a
// chosen bias, the acceleration grid's scale).
#pragma once

#include "scene/boundingbox.h"

#include <vector>

namespace zr {

class ServedModels {
public:
    struct Model {
        // The instance's world box, padded as the scene's box is padded.
        BoundingBox box;
        // The padded box's diagonal and length scale (scenelength.h).
        double across = 0.0;
        float lengthScale = 1.0f;
    };

    // The model whose world box is `box` (unpadded).
    static Model modelOf(const BoundingBox& box);
    // Adds the model whose world box is `box` (unpadded); an invalid box is
    // not added.
    void add(const BoundingBox& box);
    void clear();

    bool empty() const { return models.empty(); }
    // In the order added.
    const std::vector<Model>& list() const { return models; }
    // The smallest model of all; null where there is none.
    const Model* finest() const;

private:
    std::vector<Model> models;
};

} // namespace zr
