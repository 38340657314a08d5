/*
 * Sets up the settings group for transferring surface detail onto bake targets, and the name
 * tables of the enums it uses. The constructor names the base record first, then hands each member
 * its setting name, a default or an element instantiator, and a pointer to the owning group. The
 * ZRCEnumBuilder specialisations supply tables that pair spelled names with enumerators. Help
 * texts live in a separate map keyed by the same setting names, so a name is written twice and has
 * to change in both places.
 */
#include "schema/surfacetransfersettings.h"

namespace zr {

// No template prefix stands before this definition because it belongs to an explicit
// specialisation, whose members are defined like those of an ordinary class. Every call fills a
// new table and returns it by value; "Normal", for instance, is paired with 1. The text is a
// literal of its own, so renaming an enumerator does not change the spelled name.
ZRCEnumValueTable ZRCEnumBuilder<SurfTransSelectionMode>::build()
{
    ZRCEnumValueTable table("SurfTransSelectionMode", false);
    table.addValue("Distance", SurfTransSelectionMode::Distance);
    table.addValue("Normal", SurfTransSelectionMode::Normal);
    table.addValue("FlippedNormal", SurfTransSelectionMode::FlippedNormal);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<SurfTransMismatchMode>::build()
{
    ZRCEnumValueTable table("SurfTransMismatchMode", false);
    table.addValue("Background", SurfTransMismatchMode::Background);
    table.addValue("Target", SurfTransMismatchMode::Target);
    return table;
}

// A new envelope mode needs an enumerator in the header and a row here. The compiler does not
// notice a missing row, because the table is filled by hand.
ZRCEnumValueTable ZRCEnumBuilder<SurfTransEnvelopeMode>::build()
{
    ZRCEnumValueTable table("SurfTransEnvelopeMode", false);
    table.addValue("Closest", SurfTransEnvelopeMode::Closest);
    table.addValue("InsideOnly", SurfTransEnvelopeMode::InsideOnly);
    table.addValue("OutsideOnly", SurfTransEnvelopeMode::OutsideOnly);
    table.addValue("InsideFirst", SurfTransEnvelopeMode::InsideFirst);
    table.addValue("OutsideFirst", SurfTransEnvelopeMode::OutsideFirst);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<TransferCoordSystemType>::build()
{
    ZRCEnumValueTable table("TransferCoordSystemType", false);
    table.addValue("ObjectSpace", TransferCoordSystemType::ObjectSpace);
    table.addValue("WorldSpace", TransferCoordSystemType::WorldSpace);
    return table;
}

// Shares the spellings "ObjectSpace" and "WorldSpace" with TransferCoordSystemType but not their
// numbers: WorldSpace is 2 here and 1 there. A raw number therefore cannot be carried from one
// enum to the other.
ZRCEnumValueTable ZRCEnumBuilder<CoordSystemType>::build()
{
    ZRCEnumValueTable table("CoordSystemType", false);
    table.addValue("TangentSpace", CoordSystemType::TangentSpace);
    table.addValue("ObjectSpace", CoordSystemType::ObjectSpace);
    table.addValue("WorldSpace", CoordSystemType::WorldSpace);
    table.addValue("CameraSpace", CoordSystemType::CameraSpace);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<NormalMapFlipChannelType>::build()
{
    ZRCEnumValueTable table("NormalMapFlipChannelType", false);
    table.addValue("Default", NormalMapFlipChannelType::Default);
    table.addValue("InvertRed", NormalMapFlipChannelType::InvertRed);
    table.addValue("InvertGreen", NormalMapFlipChannelType::InvertGreen);
    table.addValue("FlipRedGreen", NormalMapFlipChannelType::FlipRedGreen);
    return table;
}

// The base is constructed before the members, so the pointer they receive already refers to a
// constructed ZRCComplexType. With both ranges at 100 and both biases at 0, the search reaches 100
// outside the face and 100 inside it. Envelopes start switched off, so by its help text the
// Closest mode has no effect until usingEnvelopes is set. The two lists take an instantiator for
// their element type where the other members take a default.
SurfaceTransferSettingsBase::SurfaceTransferSettingsBase()
    : ZRCComplexType("SurfaceTransferSettings"),
      frontRange("frontRange", 100.0f, this),
      backRange("backRange", 100.0f, this),
      frontBias("frontBias", 0.0f, this),
      backBias("backBias", 0.0f, this),
      selectionMode("selectionMode", SurfTransSelectionMode::Distance, this),
      mismatchMode("mismatchMode", SurfTransMismatchMode::Target, this),
      envelopeMode("envelopeMode", SurfTransEnvelopeMode::Closest, this),
      usingEnvelopes("usingEnvelopes", false, this),
      ignoreInconsistentNormals("ignoreInconsistentNormals", true, this),
      transferSpace("transferSpace", TransferCoordSystemType::WorldSpace, this),
      considerTransparency("considerTransparency", false, this),
      transparencyThreshold("transparencyThreshold", 0.001f, this),
      normalsCoordSys("normalsCoordSys", CoordSystemType::TangentSpace, this),
      normalsFlipChannel("normalsFlipChannel", NormalMapFlipChannelType::Default, this),
      normalsUseFaceTangents("normalsUseFaceTangents", false, this),
      normalsUseBump("normalsUseBump", false, this),
      stencilBake("stencilBake", false, this),
      displacementAlpha("displacementAlpha", false, this),
      rangeRemapLayers("rangeRemapLayers", this, ZRCComplexTypeInstantiator<RangeRemapSettingsBase>()),
      targets("targets", this, ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>())
{
}

// Keys must match the names given to the members in the constructor letter for letter, since they
// are linked by text alone. The std::map sorts them, so a walk over the result meets "backBias"
// before "frontRange" whatever the order written here.
std::map<std::string, std::string> SurfaceTransferSettingsBase::documentation() const
{
    return {
        {"frontRange", "Maximum range to search for surfaces outside the base face"},
        {"backRange", "Maximum range to search for surfaces inside the base face"},
        {"frontBias", "Bias for the search outside the face"},
        {"backBias", "Bias for the search inside the face"},
        {"selectionMode", "How to prioritize hits"},
        {"mismatchMode", "How to treat parts where no source surface is found"},
        {"envelopeMode", "How to treat envelope surfaces, Only valid if usingEnvelopes = true"},
        {"usingEnvelopes", "Enable envelope meshes"},
        {"ignoreInconsistentNormals", "Ignore hits with normals facing away from the emitting surface"},
        {"transferSpace", "What space to do the surface transfer in"},
        {"considerTransparency", " If set to true, the transparency of the high poly surface will be evaluted. If transparent, a new ray will be sent to sample further."},
        {"transparencyThreshold", "Decides when to stop the surface sampling, a low value will cause more accurate transparency sampling. Only useful when Consider Transparency is set to true."},
        {"normalsCoordSys", "Coordinate system for normal map generation (Oruna only)"},
        {"normalsFlipChannel", "0 = no change, 1 = flip red, 2 = flip green, 3 = flip blue"},
        {"normalsUseFaceTangents", "If set to true, calculates face tangents instead of using and interpolating fancy vertex tangents."},
        {"normalsUseBump", "If true, consider the bump map applied to the high poly surface"},
        {"stencilBake", "bakes a hit or miss map to the alpha channel. Useful if the high poly has a lot of holes in it."},
        {"displacementAlpha", "Store the displacment map in the alpha channel"},
        {"rangeRemapLayers", "Sets how the remapping of HDR data to LDR should be done"},
        {"targets", "List of Targets for surface transferring"},
    };
}

} // namespace zr
