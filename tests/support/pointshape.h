// A point shape for the point bake tests: `count` points at (i, 0, 0)
// with normals along +z.
#pragma once

#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zrtest {

inline std::unique_ptr<zr::Shape> pointShape(uint32_t count)
{
    auto* list = new zr::VertexList(count);
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < count; ++i) {
        list->setVertex(i, zr::Vec3<float>(float(i), 0.0f, 0.0f), zr::Vec3<float>(0.0f, 0.0f, 1.0f));
        indices.push_back(i);
    }
    return std::unique_ptr<zr::Shape>(zr::createPointShape("points", list, indices, nullptr));
}

} // namespace zrtest
