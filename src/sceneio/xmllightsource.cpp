/*
 * Defines the light source record and turns a parsed record into plain values. The enum builders
 * supply name tables, the record constructors give each variable its key and default, and the
 * compact constructor reads the values back by those keys. The key strings are the only link
 * between the two halves, so a key renamed on one side must be renamed on the other. Single values
 * go through getVariableValue, while the colour ramp and the linked instances, being lists, are
 * copied by separate steps at the end.
 */
#include "sceneio/xmllightsource.h"

#include "sceneio/variablevalue.h"

#include <cfloat>

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<XMLLightSourceBase::LightType>::build()
{
    using T = XMLLightSourceBase::LightType;
    // The true turns on matching in any case; the tables of the settings groups pass false
    // instead.
    ZRCEnumValueTable table("LightType", true);
    // Names are tied to the enumerators rather than to literal numbers, so the header stays the
    // one place where the stored values are set.
    table.addValue("POINT", T::POINT);
    table.addValue("DIRECTIONAL", T::DIRECTIONAL);
    table.addValue("SPOT", T::SPOT);
    table.addValue("AREA", T::AREA);
    table.addValue("WINDOW", T::WINDOW);
    table.addValue("ENVIRONMENT", T::ENVIRONMENT);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<XMLLightSourceBase::AttenuationType>::build()
{
    using T = XMLLightSourceBase::AttenuationType;
    ZRCEnumValueTable table("AttenuationType", true);
    table.addValue("STANDARD", T::STANDARD);
    table.addValue("SARNIC", T::SARNIC);
    return table;
}

// XMLInstanceBase uses this enum too, so a name added or changed here also changes what instance
// elements accept.
ZRCEnumValueTable ZRCEnumBuilder<XMLLightSourceBase::LightLinkMode>::build()
{
    using T = XMLLightSourceBase::LightLinkMode;
    ZRCEnumValueTable table("LightLinkMode", true);
    table.addValue("INCLUSIVE", T::INCLUSIVE);
    table.addValue("EXCLUSIVE", T::EXCLUSIVE);
    table.addValue("NONE", T::NONE);
    return table;
}

// The type name "RampColor" is compared by XMLLightSourceCompact when it walks the ramp. If it
// changed only here, the entries would be skipped there and the light would end up with an empty
// ramp.
RampColorBase::RampColorBase()
    : ZRCComplexType("RampColor"),
      r("r", 0.0f, this),
      g("g", 0.0f, this),
      b("b", 0.0f, this),
      pos("pos", 0.0f, this)
{
}

// The base class is constructed before the members, so the record already exists when each
// variable receives this as its owner. The defaults are repeated as member initialisers in
// XMLLightSourceCompact and have to be changed in both places; FLT_MAX for "DecayCutoff", for
// instance, is written there as 3.4028235e+38f.
XMLLightSourceBase::XMLLightSourceBase()
    : ZRCComplexType("XMLLightSource"),
      name("Name", std::string(), this),
      color("Color", Color(0.0f, 0.0f, 0.0f, 0.0f), this),
      lowerColor("LowerColor", Color(0.0f, 0.0f, 0.0f, 0.0f), this),
      type("Type", LightType::POINT, this),
      castShadows("CastShadows", true, this),
      diffusePhotons("DiffusePhotons", 0, this),
      specularPhotons("SpecularPhotons", 0, this),
      photonIntensity("PhotonIntensity", 0.0f, this),
      falloffExponent("FalloffExponent", 0.0f, this),
      decayStart("DecayStart", 0.0f, this),
      decayCutoff("DecayCutoff", FLT_MAX, this),
      decayClampToOne("DecayClampToOne", true, this),
      directionalLightShadowAngle("DirectionalLightShadowAngle", 0.0f, this),
      pointLightShadowRadius("PointLightShadowRadius", 0.0f, this),
      spotLightConeAngle("SpotLightConeAngle", 0.0f, this),
      spotLightPenumbraAngle("SpotLightPenumbraAngle", 0.0f, this),
      spotLightPenumbraExponent("SpotLightPenumbraExponent", 0.0f, this),
      spotLightShadowRadius("SpotLightShadowRadius", 0.0f, this),
      spotLightGoboTexture("SpotLightGoboTexture", std::string(), this),
      directLightScale("DirectLightScale", 1.0f, this),
      indirectLightScale("IndirectLightScale", 1.0f, this),
      lightRampColors("LightRampColors", this, ZRCComplexTypeInstantiator<RampColorBase>()),
      clampToIntensity("ClampToIntensity", false, this),
      shadowSamples("ShadowSamples", 1, this),
      minShadowSamples("MinShadowSamples", 0u, this),
      attenuationType("AttenuationType", AttenuationType::STANDARD, this),
      lightLinkMode("LightLinkMode", LightLinkMode::NONE, this),
      lightLinkedInstances("LightLinkedInstances", this),
      objectToWorld("ObjectToWorld", Mtx4<float>::identity(), this)
{
}

// Maps a variable's key to its help text. Only "Name" has one, so callers can't expect an entry
// for the other keys.
std::map<std::string, std::string> XMLLightSourceBase::documentation() const
{
    return {{"Name", "The name of the Light Source."}};
}

// The member initialisers have run before this body starts, so the members hold their defaults
// until a lookup overwrites them. A variable added to the record but not read here would stay at
// its default whatever the scene says.
XMLLightSourceCompact::XMLLightSourceCompact(const ZRCComplexType& record)
{
    getVariableValue(record, "Name", name);
    getVariableValue(record, "Color", color);
    getVariableValue(record, "LowerColor", lowerColor);
    // The record holds a typed enum but the target is a plain uint32_t, so a SPOT light arrives as
    // 2.
    getVariableValue(record, "Type", type);
    getVariableValue(record, "CastShadows", castShadows);
    getVariableValue(record, "DiffusePhotons", diffusePhotons);
    getVariableValue(record, "SpecularPhotons", specularPhotons);
    getVariableValue(record, "PhotonIntensity", photonIntensity);
    getVariableValue(record, "FalloffExponent", falloffExponent);
    getVariableValue(record, "DecayStart", decayStart);
    getVariableValue(record, "DecayCutoff", decayCutoff);
    getVariableValue(record, "DecayClampToOne", decayClampToOne);
    getVariableValue(record, "DirectionalLightShadowAngle", directionalLightShadowAngle);
    getVariableValue(record, "PointLightShadowRadius", pointLightShadowRadius);
    getVariableValue(record, "SpotLightConeAngle", spotLightConeAngle);
    getVariableValue(record, "SpotLightPenumbraAngle", spotLightPenumbraAngle);
    getVariableValue(record, "SpotLightPenumbraExponent", spotLightPenumbraExponent);
    getVariableValue(record, "SpotLightShadowRadius", spotLightShadowRadius);
    getVariableValue(record, "SpotLightGoboTexture", spotLightGoboTexture);
    getVariableValue(record, "DirectLightScale", directLightScale);
    getVariableValue(record, "IndirectLightScale", indirectLightScale);
    getVariableValue(record, "ClampToIntensity", clampToIntensity);
    getVariableValue(record, "ShadowSamples", shadowSamples);
    getVariableValue(record, "MinShadowSamples", minShadowSamples);
    getVariableValue(record, "AttenuationType", attenuationType);
    getVariableValue(record, "LightLinkMode", lightLinkMode);
    getVariableValue(record, "ObjectToWorld", objectToWorld);

    // A dynamic_cast of a null pointer gives null, so a failed lookup and a variable that is no
    // vector both end here, with rampColors left empty.
    if (const auto* ramp = dynamic_cast<const ZRCTypeVector*>(record.findVariable("LightRampColors"))) {
        for (unsigned int i = 0; i < ramp->size(); ++i) {
            const auto* item = dynamic_cast<const ZRCComplexType*>(ramp->at(int(i)));
            // Null items and records of another type are dropped without a message. Positions can
            // therefore shift: of three items whose second is not a "RampColor", the third becomes
            // rampColors[1].
            if (!item || item->getName() != "RampColor")
                continue;
            // Created afresh on each pass, so no channel carries over from the entry before; all
            // four values start at 0.
            RampColorEntry entry;
            getVariableValue(*item, "r", entry.r);
            getVariableValue(*item, "g", entry.g);
            getVariableValue(*item, "b", entry.b);
            getVariableValue(*item, "pos", entry.pos);
            // Entries keep the record's order. Nothing here sorts them by pos or limits pos to a
            // range.
            rampColors.push_back(entry);
        }
    }
    appendStringList(record, "LightLinkedInstances", lightLinkedInstances);
}

} // namespace zr
