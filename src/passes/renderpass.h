// The base of the render passes.
#pragma once

#include <set>
#include <string>

namespace zr {

class RenderPass {
public:
    RenderPass() = default;
    virtual ~RenderPass() = default;

    // Names of the intersection extra data this pass defined in the render's
    // registry while it was constructed.
    std::set<std::string> extraDataNames;
};

} // namespace zr
