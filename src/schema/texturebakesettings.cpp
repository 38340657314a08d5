/*
 * Sets up the configuration for baking to textures as three nested levels: the settings group
 * holds a list of texture targets, and a texture target holds a list of shapes. Constructors fix
 * the setting names and defaults, and pass the owner to the members that are plain settings or
 * lists. The normalisation and component records are embedded by value and registered in the
 * constructor body instead. Enum tables pair spelled names with enumerators, and the documentation
 * maps repeat the setting names as keys for their help texts. Dependencies between settings, such
 * as a flag that enables another value, are described in those texts and not enforced here.
 */
#include "schema/texturebakesettings.h"

namespace zr {

// A table is built from scratch on each call and returned by value. The spelled names are
// literals, so "Camera" stays paired with 2 even if the enumerator is renamed.
ZRCEnumValueTable ZRCEnumBuilder<NormalDirectionType>::build()
{
    ZRCEnumValueTable table("NormalDirectionType", false);
    table.addValue("Front", NormalDirectionType::Front);
    table.addValue("Back", NormalDirectionType::Back);
    table.addValue("Camera", NormalDirectionType::Camera);
    return table;
}

// Clockwise is 0, while the bake settings start at CounterClockwise, which is 1. A zeroed value
// therefore differs from the default.
ZRCEnumValueTable ZRCEnumBuilder<WindingOrder>::build()
{
    ZRCEnumValueTable table("WindingOrder", false);
    table.addValue("Clockwise", WindingOrder::Clockwise);
    table.addValue("CounterClockwise", WindingOrder::CounterClockwise);
    return table;
}

// By the help texts, Specified is the choice that brings uMin, vMin, uMax and vMax into play;
// under Default or Entire their values are carried but do not count.
ZRCEnumValueTable ZRCEnumBuilder<UVRangeType>::build()
{
    ZRCEnumValueTable table("UVRangeType", false);
    table.addValue("Default", UVRangeType::Default);
    table.addValue("Entire", UVRangeType::Entire);
    table.addValue("Specified", UVRangeType::Specified);
    return table;
}

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
BakeShapeBase::BakeShapeBase()
    : ZRCComplexType("BakeShape"),
      target("target", std::string(), this),
      hasUVSetOverride("hasUVSetOverride", false, this),
      UVSetOverride("UVSetOverride", std::string(), this),
      UVScale("UVScale", Vec2<float>(1.0f, 1.0f), this),
      UVBias("UVBias", Vec2<float>(0.0f, 0.0f), this),
      name("name", std::string(), this)
{
}

// These keys and texts are also found in the map of SurfaceTransferTargetBase, which offers the
// same UV override, scale, bias and name settings. A change of wording or name in one does not
// reach the other.
std::map<std::string, std::string> BakeShapeBase::documentation() const
{
    return {
        {"target", "Target surface"},
        {"hasUVSetOverride", "Flag to set if a custom uv is supplied for this shape"},
        {"UVSetOverride", "String representing a changed uv set, only used if hasUVSetOverride is true"},
        {"UVScale", "Sets the scale of the light map uv's (for bake purposes only) for the shape"},
        {"UVBias", "Sets the offset of the light map uv's (for bake purposes only) for the shape"},
        {"name", "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
    };
}

// Unlike a surface transfer texture, which starts with an empty name and a (0, 0) override, this
// one starts as "default" at 512 by 512. The size waits for hasResolutionOverride; setting the
// flag alone thus gives 512 by 512. Targets left unnamed share the name "default".
BakeTextureTargetBase::BakeTextureTargetBase()
    : ZRCComplexType("BakeTextureTarget"),
      textureName("textureName", std::string("default"), this),
      hasResolutionOverride("hasResolutionOverride", false, this),
      resolutionOverride("resolutionOverride", Vec2<int>(512, 512), this),
      targetSurfaces("targetSurfaces", this, ZRCComplexTypeInstantiator<BakeShapeBase>())
{
}

// The keys repeat the names from the constructor above. A key that matches no setting still
// compiles, so a misspelling shows up only as a setting without its help text.
std::map<std::string, std::string> BakeTextureTargetBase::documentation() const
{
    return {
        {"textureName", "Name of the texture to bake (for file name generation)"},
        {"hasResolutionOverride", "Enables resolution override"},
        {"resolutionOverride", "Sets bake resolution. Only valid if hasResolutionOverride = true"},
        {"targetSurfaces", "List of surfaces to include in this bake target"},
    };
}

// Only edgeDilation names a lowest value: a configured -3 is below 0, so the reader keeps the
// setting, which is 5 unless changed earlier, while a configured 0 is accepted. The float settings
// carry no such bound. The clamp limits start at black and white but wait for clamp, which is off.
// The UV limits span 0 to 1 on both axes. normalize and renderComponents are built without an
// owner, which is why the body registers them.
TextureBakeSettingsBase::TextureBakeSettingsBase()
    : ZRCComplexType("TextureBakeSettings"),
      useRenderView("useRenderView", false, this),
      saveToFile("saveToFile", true, this),
      saveToRenderView("saveToRenderView", false, this),
      conservativeRasterization("conservativeRasterization", false, this),
      directory("directory", std::string(), this),
      fileName("fileName", std::string(), this),
      imageFormat("imageFormat", ImageFormatType::TGA, this),
      edgeDilation("edgeDilation", 5, this, 0),
      bilinearFilter("bilinearFilter", true, this),
      bgColor("bgColor", Color::BLACK, this),
      normalDirection("normalDirection", NormalDirectionType::Front, this),
      shadows("shadows", false, this),
      orthoRefl("orthoRefl", true, this),
      viewDependent("viewDependent", false, this),
      alpha("alpha", false, this),
      edgeBias("edgeBias", 0.0f, this),
      windingOrder("windingOrder", WindingOrder::CounterClockwise, this),
      resolutionScale("resolutionScale", 1.0f, this),
      visualize("visualize", false, this),
      clamp("clamp", false, this),
      colorMin("colorMin", Color::BLACK, this),
      colorMax("colorMax", Color::WHITE, this),
      rgbScale("rgbScale", 1.0f, this),
      alphaScale("alphaScale", 1.0f, this),
      uvSet("uvSet", std::string(), this),
      tangentUvSet("tangentUvSet", std::string(), this),
      uvRange("uvRange", UVRangeType::Default, this),
      uMin("uMin", 0.0f, this),
      vMin("vMin", 0.0f, this),
      uMax("uMax", 1.0f, this),
      vMax("vMax", 1.0f, this),
      normalize(),
      renderComponents(),
      targets("targets", this, ZRCComplexTypeInstantiator<BakeTextureTargetBase>())
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&renderComponents, std::string());
    // Registered second although normalize is declared and constructed before renderComponents.
    // The order of these two calls, not the order of the fields, decides which record is filed
    // first, so reordering the class does not change it.
    registerVariable(&normalize, std::string());
}

// The two embedded records appear under capitalised keys, "Normalize" and "RenderComponents",
// unlike the members that hold them. As std::string compares character codes, both sort ahead of
// the lower-case keys in the returned map.
std::map<std::string, std::string> TextureBakeSettingsBase::documentation() const
{
    return {
        {"useRenderView", "Not Relevant in Quarn"},
        {"saveToFile", "Save baked texture to file (Oruna)"},
        {"saveToRenderView", "Save baked texture to Render View (Oruna)"},
        {"conservativeRasterization", "Solves baking problems for triangles thinner than 1 pixel"},
        {"directory", "Output directory (Oruna)"},
        {"fileName", "File name pattern (Oruna)"},
        {"imageFormat", "File format (Oruna)"},
        {"edgeDilation", "Edge dilation size"},
        {"bilinearFilter", "Filter baked texture optimized for bilinear filtering"},
        {"bgColor", "Background color"},
        {"normalDirection", "Selects whether to bake the front or the back of the vertex"},
        {"shadows", "Enables baking of shadows"},
        {"orthoRefl", "Selects if to bake orthogonal reflections or reflections from the camera"},
        {"viewDependent", "Selects if vertices not facing the camera should be baked or not"},
        {"alpha", "Enables baking of alpha"},
        {"edgeBias", "Bias texture samples away from triangle edges (avoid e.g. gather artifacts at triangle edges)"},
        {"windingOrder", "Preferred winding order of triangles to bake"},
        {"resolutionScale", "Scale factor of output texture resolution"},
        {"visualize", "Not Relevant in Quarn"},
        {"clamp", "Clamp colors of baked result"},
        {"colorMin", "Min values for clamping. Only valid if clamping is enabled"},
        {"colorMax", "Max values for clamping. Only valid if clamping is enabled"},
        {"rgbScale", "Scale factor for baked color"},
        {"alphaScale", "Scale factor for baked alpha"},
        {"uvSet", "UV set to bake to"},
        {"tangentUvSet", "Sets what UV set to derive tangent space from for bake output"},
        {"uvRange", "Sets what UV ranged to be used"},
        {"uMin", "Minimum U. Only valid if uvRange = Specified"},
        {"vMin", "Minimum V. Only valid if uvRange = Specified"},
        {"uMax", "Maximum U. Only valid if uvRange = Specified"},
        {"vMax", "Maximum V. Only valid if uvRange = Specified"},
        {"Normalize", "Settings to normalize the rendered output to compress the dynamic range"},
        {"RenderComponents", "Specifies what components to bake"},
        {"targets", "Targets to baked. Ignored if doing surface transfer (use targets in surface transfer settings instead)"},
    };
}

} // namespace zr
