// One placement of a shape in the world.
#pragma once

namespace zr {

class Shape;

class Instance {
public:
    Instance() = default;
    virtual ~Instance() = default;

    // The placed mesh, not owned.
    Shape* shape = nullptr;
};

} // namespace zr
