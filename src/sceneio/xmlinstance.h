// The "Instance" element of scene files: its record with the render flags
// and vertex-bake sampling options, and the compact records the loader
// builds the instance from.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/mtx4.h"
#include "platform/renderstats.h"
#include "sceneio/xmllightsource.h"
#include "schema/vertexbakesamplingoptions.h"
#include "xml/scenefactory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// The "RenderStats" record: twenty render flags.
class XMLRenderStatsBase : public ZRCComplexType {
public:
    XMLRenderStatsBase();

    ZRCType<bool> primaryVisibility;
    ZRCType<bool> castShadows;
    ZRCType<bool> receiveShadows;
    ZRCType<bool> selfOcclusion;
    ZRCType<bool> motionBlur;
    ZRCType<bool> smoothShading;
    ZRCType<bool> visibleInReflections;
    ZRCType<bool> visibleInRefractions;
    ZRCType<bool> visibleInFG;
    ZRCType<bool> doubleSided;
    ZRCType<bool> opposite;
    ZRCType<bool> castGI;
    ZRCType<bool> receiveGI;
    ZRCType<bool> staticGI;
    ZRCType<bool> smoothGI;
    ZRCType<bool> castOcclusion;
    ZRCType<bool> receiveOcclusion;
    ZRCType<bool> envelop;
    ZRCType<bool> isImagePlane;
    ZRCType<bool> shadowBias;
};

// The "XMLInstance" record; the two nested records are filed under their
// type names.
class XMLInstanceBase : public ZRCComplexType {
public:
    XMLInstanceBase();

    ZRCType<std::string> name;
    ZRCType<std::string> shape;
    ZRCType<Mtx4<float>> objectToWorld;
    ZRCComplexTypeInstantiator<XMLRenderStatsBase> renderStats;
    ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase> vertexBakeSamplingOptions;
    ZRCEnum<XMLLightSourceBase::LightLinkMode> lightLinkMode;
    ZRCTypedVector<std::string> lightLinkedLights;
    ZRCTypedVector<std::string> materialOverrides;
};

class XMLRenderStatsCompact : public SceneCompactBase {
public:
    XMLRenderStatsCompact() = default;
    explicit XMLRenderStatsCompact(const ZRCComplexType& record);

    // Sets or clears the twenty flag bits of the mask; bits 0x100000 and up
    // keep their value.
    void applyTo(RenderStats& stats) const;

    bool primaryVisibility = true;
    bool castShadows = true;
    bool receiveShadows = true;
    bool selfOcclusion = true;
    bool motionBlur = true;
    bool smoothShading = true;
    bool visibleInReflections = true;
    bool visibleInRefractions = true;
    bool visibleInFG = true;
    bool doubleSided = true;
    bool opposite = false;
    bool castGI = true;
    bool receiveGI = true;
    bool staticGI = false;
    bool smoothGI = true;
    bool castOcclusion = true;
    bool receiveOcclusion = true;
    bool envelop = false;
    bool isImagePlane = false;
    bool shadowBias = false;
};

class VertexBakeSamplingOptionsCompact : public SceneCompactBase {
public:
    VertexBakeSamplingOptionsCompact() = default;
    explicit VertexBakeSamplingOptionsCompact(const ZRCComplexType& record);

    uint32_t type = VertexSamplingType::TriangleSubdiv;
    int32_t minSamples = 2;
    int32_t maxSamples = 8;
    int32_t subDivStepSize = 0;
    float footPrintScale = 1.0f;
};

// The values of one instance element. Defaults are the record's.
class XMLInstanceCompact : public SceneCompactBase {
public:
    XMLInstanceCompact() = default;
    explicit XMLInstanceCompact(const ZRCComplexType& record);

    void noteUnreadableNumber(const std::string& key) override;
    void noteMemberElement(const std::string& key, int line, bool shortValue) override;

    std::string name;
    std::string shape;
    Mtx4<float> objectToWorld = Mtx4<float>::identity();
    XMLRenderStatsCompact renderStats;
    VertexBakeSamplingOptionsCompact vertexBakeSamplingOptions;
    bool hasVertexBakeSamplingOptions = false;
    uint32_t lightLinkMode = XMLLightSourceBase::LightLinkMode::NONE;
    std::vector<std::string> lightLinkedLights;
    std::vector<std::string> materialOverrides;
    // An entry of ObjectToWorld was no finite number and the matrix is left
    // the identity.
    bool unreadableMatrix = false;
    // The line of the scene file the last ObjectToWorld element starts on
    // (0 when none was given), and whether that element held fewer than
    // four rows of four numbers.
    int matrixLine = 0;
    bool shortMatrix = false;
};

} // namespace zr
