#include "schema/vertexbakesamplingoptions.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<VertexSamplingType>::build()
{
    ZRCEnumValueTable table("VertexSamplingType", false);
    table.addValue("PerVertex", VertexSamplingType::PerVertex);
    table.addValue("TriangleSubdiv", VertexSamplingType::TriangleSubdiv);
    return table;
}

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
VertexBakeSamplingOptionsBase::VertexBakeSamplingOptionsBase()
    : ZRCComplexType("VertexBakeSamplingOptions"),
      Type("Type", VertexSamplingType::TriangleSubdiv, this),
      MinSamples("MinSamples", 2, this, 0),
      MaxSamples("MaxSamples", 8, this, 0),
      SubDivStepSize("SubDivStepSize", 0, this, 0),
      FootPrintScale("FootPrintScale", 1.0f, this)
{
}

std::map<std::string, std::string> VertexBakeSamplingOptionsBase::documentation() const
{
    return {
        {"Type", "Selects the algorithms used to sample the vertex colors"},
        {"MinSamples", "Sets the minimum number of samples to use per triangle if triangles sampling is used"},
        {"MaxSamples", "Sets the maximum number of samples to use per triangle if triangles sampling is used"},
        {"SubDivStepSize", "If set to >0 uses a new vertex subdivision measure based on triangle area in world space"},
        {"FootPrintScale", "Scales the footprint of each vertex sample. This will affect the size of filters used by GI and texture filtering e.t.c."},
    };
}

} // namespace zr
