// The vertex storage of one shape.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <vector>

namespace zr {

class VertexList {
public:
    // The number of uv sets; 0 when the list has none.
    uint32_t getUVSetCount() const { return uint32_t(uvSets.size()); }

    // One pair of floats per vertex in each set.
    std::vector<std::vector<Vec2<float>>> uvSets;
};

} // namespace zr
