// The small models a bake serves: the instances its targets name that are
// smaller than the scene around them. Near each model (its box widened by a
// few of its own diagonals), the lengths the renderer picks for itself
// follow that model; elsewhere the scene's serve. So a prop baked alone in a
// large yard pays for fine cache points around the prop only, and a level
// baked in one pass gives each of its props what the prop gets alone.
#pragma once

#include "scene/boundingbox.h"

#include <cstdint>
#include <vector>

namespace zr {

class ServedModels {
public:
    // How many of its own diagonals a model's reach extends past its box
    // each way: the gathers from a model that land near it (on itself, the
    // table under it, the wall beside it) land within that.
    static constexpr double REACH_DIAGONALS = 2.0;

    struct Model {
        // The instance's world box, padded as the scene's box is padded.
        BoundingBox box;
        // The box widened by REACH_DIAGONALS of its diagonal each way.
        BoundingBox reach;
        // The padded box's diagonal and length scale (scenelength.h).
        double across = 0.0;
        float lengthScale = 1.0f;
    };

    // The model whose world box is `box` (unpadded).
    static Model modelOf(const BoundingBox& box);
    // Adds the model whose world box is `box` (unpadded); an invalid box is
    // not added. The index is rebuilt on the next look-up.
    void add(const BoundingBox& box);
    void clear();

    bool empty() const { return models.empty(); }
    // In the order added.
    const std::vector<Model>& list() const { return models; }
    // The position in list() of the smallest model whose reach holds `p`;
    // -1 where none does. Safe from many threads once built (build()).
    int32_t finestAt(const Vec3<float>& p) const;
    // The smallest model of all; null where there is none.
    const Model* finest() const;
    // Lays the index out; look-ups before it see no model.
    void build();

private:
    std::vector<Model> models;
    // A uniform grid over the union of the reaches: each cell lists the
    // models whose reach meets it, smallest first.
    BoundingBox extent;
    int32_t cells[3] = {0, 0, 0};
    float inverseCell[3] = {0.0f, 0.0f, 0.0f};
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellModels;
};

} // namespace zr
