// How vertex colours are sampled; also nested in every scene instance.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Vertex colour sampling algorithms.
struct VertexSamplingType {
    enum Value : uint32_t {
        PerVertex = 0,
        TriangleSubdiv = 1,
    };
};

template <>
struct ZRCEnumBuilder<VertexSamplingType> {
    static ZRCEnumValueTable build();
};

// The "VertexBakeSamplingOptions" record.
class VertexBakeSamplingOptionsBase : public ZRCComplexType {
public:
    VertexBakeSamplingOptionsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<VertexSamplingType> Type;
    ZRCType<int> MinSamples;
    ZRCType<int> MaxSamples;
    ZRCType<int> SubDivStepSize;
    ZRCType<float> FootPrintScale;
};

} // namespace zr
