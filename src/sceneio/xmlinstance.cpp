/*
 * Defines the instance record with its nested render flags, and copies filled records into compact
 * ones that hold plain values. One flag table drives two steps: its keys read the flags from a
 * record, and its bits later write them into the mask of a RenderStats. Lookups go by string key,
 * and a member that is absent leaves the compact default. Two note methods keep facts about the
 * ObjectToWorld element beside the matrix itself.
 */
#include "sceneio/xmlinstance.h"

#include "sceneio/variablevalue.h"

namespace zr {

namespace {

// The flags in member order with their keys and bits. SelfOcclusion is the
// fourth member but takes the bit after IsImagePlane.
struct FlagEntry {
    const char* key;
    // A pointer to member lets one row serve both the reading constructor, where the field is the
    // target, and applyTo, where it is the source.
    bool XMLRenderStatsCompact::*field;
    uint32_t bit;
};

// Each key must match the one given in XMLRenderStatsBase, or the flag silently stays at its
// compact default. No two rows share a bit; if they did, the later row would overwrite the earlier
// one in applyTo.
const FlagEntry flagTable[] = {
    {"PrimaryVisibility", &XMLRenderStatsCompact::primaryVisibility, 0x1},
    {"CastShadows", &XMLRenderStatsCompact::castShadows, 0x2},
    {"ReceiveShadows", &XMLRenderStatsCompact::receiveShadows, 0x4},
    {"SelfOcclusion", &XMLRenderStatsCompact::selfOcclusion, 0x40000},
    {"MotionBlur", &XMLRenderStatsCompact::motionBlur, 0x8},
    {"SmoothShading", &XMLRenderStatsCompact::smoothShading, 0x10},
    {"VisibleInReflections", &XMLRenderStatsCompact::visibleInReflections, 0x20},
    {"VisibleInRefractions", &XMLRenderStatsCompact::visibleInRefractions, 0x40},
    {"VisibleInFG", &XMLRenderStatsCompact::visibleInFG, 0x80},
    {"DoubleSided", &XMLRenderStatsCompact::doubleSided, 0x100},
    {"Opposite", &XMLRenderStatsCompact::opposite, 0x200},
    {"CastGI", &XMLRenderStatsCompact::castGI, 0x400},
    {"ReceiveGI", &XMLRenderStatsCompact::receiveGI, 0x800},
    {"StaticGI", &XMLRenderStatsCompact::staticGI, 0x1000},
    {"SmoothGI", &XMLRenderStatsCompact::smoothGI, 0x2000},
    {"CastOcclusion", &XMLRenderStatsCompact::castOcclusion, 0x4000},
    {"ReceiveOcclusion", &XMLRenderStatsCompact::receiveOcclusion, 0x8000},
    {"Envelop", &XMLRenderStatsCompact::envelop, 0x10000},
    {"IsImagePlane", &XMLRenderStatsCompact::isImagePlane, 0x20000},
    {"ShadowBias", &XMLRenderStatsCompact::shadowBias, 0x80000},
};

} // namespace

XMLRenderStatsBase::XMLRenderStatsBase()
    : ZRCComplexType("RenderStats"),
      primaryVisibility("PrimaryVisibility", true, this),
      castShadows("CastShadows", true, this),
      receiveShadows("ReceiveShadows", true, this),
      selfOcclusion("SelfOcclusion", true, this),
      motionBlur("MotionBlur", true, this),
      smoothShading("SmoothShading", true, this),
      visibleInReflections("VisibleInReflections", true, this),
      visibleInRefractions("VisibleInRefractions", true, this),
      visibleInFG("VisibleInFG", true, this),
      doubleSided("DoubleSided", true, this),
      opposite("Opposite", false, this),
      castGI("CastGI", true, this),
      receiveGI("ReceiveGI", true, this),
      staticGI("StaticGI", false, this),
      smoothGI("SmoothGI", true, this),
      castOcclusion("CastOcclusion", true, this),
      receiveOcclusion("ReceiveOcclusion", true, this),
      envelop("Envelop", false, this),
      isImagePlane("IsImagePlane", false, this),
      shadowBias("ShadowBias", false, this)
{
}

XMLInstanceBase::XMLInstanceBase()
    : ZRCComplexType("XMLInstance"),
      name("Name", std::string(), this),
      shape("Shape", std::string(), this),
      objectToWorld("ObjectToWorld", Mtx4<float>::identity(), this),
      lightLinkMode("LightLinkMode", XMLLightSourceBase::LightLinkMode::NONE, this),
      lightLinkedLights("LightLinkedLights", this),
      materialOverrides("MaterialOverrides", this)
{
    // The nested records are not given this record as parent in the initialiser list, so they are
    // registered here. XMLInstanceCompact looks them up as RenderStats and
    // VertexBakeSamplingOptions.
    registerVariable(&renderStats, std::string());
    registerVariable(&vertexBakeSamplingOptions, std::string());
}

XMLRenderStatsCompact::XMLRenderStatsCompact(const ZRCComplexType& record)
{
    for (const FlagEntry& entry : flagTable)
        getVariableValue(record, entry.key, this->*entry.field);
}

// Sets or clears just the bits in the table and keeps the rest of the mask. With the flags at the
// record's defaults, a mask of 0x100200 becomes 0x14EDFF: Opposite (0x200) is cleared while
// 0x100000 stays.
void XMLRenderStatsCompact::applyTo(RenderStats& stats) const
{
    uint32_t mask = stats.mask;
    for (const FlagEntry& entry : flagTable)
        mask = (this->*entry.field) ? (mask | entry.bit) : (mask & ~entry.bit);
    stats.mask = mask;
}

VertexBakeSamplingOptionsCompact::VertexBakeSamplingOptionsCompact(const ZRCComplexType& record)
{
    getVariableValue(record, "Type", type);
    getVariableValue(record, "MinSamples", minSamples);
    getVariableValue(record, "MaxSamples", maxSamples);
    getVariableValue(record, "SubDivStepSize", subDivStepSize);
    getVariableValue(record, "FootPrintScale", footPrintScale);
}

XMLInstanceCompact::XMLInstanceCompact(const ZRCComplexType& record)
{
    if (const ZRCComplexType* flags = findRecord(record, "RenderStats"))
        renderStats = XMLRenderStatsCompact(*flags);
    const ZRCComplexType* sampling = findRecord(record, "VertexBakeSamplingOptions");
    if (sampling)
        vertexBakeSamplingOptions = VertexBakeSamplingOptionsCompact(*sampling);
    // Kept apart because the options alone cannot tell a missing record from one that holds the
    // default values.
    hasVertexBakeSamplingOptions = sampling != nullptr;
    getVariableValue(record, "Name", name);
    getVariableValue(record, "Shape", shape);
    getVariableValue(record, "LightLinkMode", lightLinkMode);
    getVariableValue(record, "ObjectToWorld", objectToWorld);
    // Both lists keep the record's order, and items that are not strings are skipped.
    appendStringList(record, "LightLinkedLights", lightLinkedLights);
    appendStringList(record, "MaterialOverrides", materialOverrides);
}

void XMLInstanceCompact::noteUnreadableNumber(const std::string& key)
{
    // An earlier element of the member may have set a matrix that stays.
    if (key == "ObjectToWorld" && objectToWorld == Mtx4<float>::identity())
        unreadableMatrix = true;
}

void XMLInstanceCompact::noteMemberElement(const std::string& key, int line, bool shortValue)
{
    // Both fields are overwritten together, so they describe the latest ObjectToWorld element
    // noted: a full one after a short one clears shortMatrix.
    if (key == "ObjectToWorld") {
        matrixLine = line;
        shortMatrix = shortValue;
    }
}

} // namespace zr
