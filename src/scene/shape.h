// A mesh: its vertex list and its primitives.
#pragma once

#include "scene/vertexlist.h"

namespace zr {

class Shape {
public:
    Shape() = default;
    virtual ~Shape() { delete vertexList; }
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    // Owned.
    VertexList* vertexList = nullptr;
};

} // namespace zr
