// The two values a distance-field image sampler takes from the pass it
// renders. The tile renderer asks the pass through this interface, so a pass
// without them is told apart from one that has them.
#pragma once

#include <cstdint>

namespace zr {

class DistanceFieldParametersInterface {
public:
    virtual ~DistanceFieldParametersInterface() = default;

    // The search range in pixels.
    virtual uint32_t getDistanceFieldFilterSize() const = 0;
    // The world distance at which the field saturates.
    virtual float getDistanceFieldParameter() const = 0;
};

} // namespace zr
