// The interface the allocators fill atlases through, one atlas at a time.
#pragma once

#include "uvpack/packershape.h"

#include <memory>
#include <vector>

namespace zr {

class PackerBase {
public:
    virtual ~PackerBase() = default;
    // Places as many of `shapes` as fit into one new atlas; every shape that
    // does not fit ends up in `rejected`. Never fails: nothing placed gives
    // an empty atlas.
    virtual std::unique_ptr<PackedAtlas> pack(const std::vector<PackerShape*>& shapes,
        std::vector<PackerShape*>& rejected) = 0;
    // Forgets everything placed, so the next pack starts an empty atlas.
    virtual void reset() = 0;
};

} // namespace zr
