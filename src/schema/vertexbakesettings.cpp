/*
 * Gives the vertex bake record its defaults and a help text per setting. Simple settings attach
 * themselves by taking `this` along with their name and default, while the two nested records are
 * default constructed and attached by hand in the constructor's body. The help texts are tied to
 * the settings by name alone, so a setting that is added or renamed has to be changed in both
 * functions.
 */
#include "schema/vertexbakesettings.h"

namespace zr {

// With these defaults a bake goes to a colour set and not to a file. Filtering and clamping start
// switched off, so filterSize, filterShape, filterNormalDev, colorMin and colorMax hold usable
// values that wait for their switch.
VertexBakeSettingsBase::VertexBakeSettingsBase()
    : ZRCComplexType("VertexBakeSettings"),
      normalDirection("normalDirection", NormalDirectionType::Front, this),
      shadows("shadows", false, this),
      orthoRefl("orthoRefl", true, this),
      viewDependent("viewDependent", false, this),
      alpha("alpha", true, this),
      vertexBias("vertexBias", 0.001f, this),
      saveToColorSet("saveToColorSet", true, this),
      overwriteColorSet("overwriteColorSet", true, this),
      colorSet("colorSet", std::string(), this),
      saveToFile("saveToFile", false, this),
      directory("directory", std::string(), this),
      fileName("fileName", std::string(), this),
      filter("filter", false, this),
      filterSize("filterSize", 0.05f, this),
      filterShape("filterShape", 1.1f, this),
      filterNormalDev("filterNormalDev", 6.0f, this),
      clamp("clamp", false, this),
      colorMin("colorMin", Color::BLACK, this),
      colorMax("colorMax", Color::WHITE, this),
      rgbScale("rgbScale", 1.0f, this),
      alphaScale("alphaScale", 0.0f, this),
      useBlending("useBlending", 1, this),
      rgbBlend("rgbBlend", 0, this),
      alphaBlend("alphaBlend", 0, this),
      normalizeValues("normalizeValues", false, this),
      bgColor("bgColor", Color::BLACK, this),
      vertexBakeSamplingOptions(),
      vertexBakeComponents(),
      targetSurfaces("targetSurfaces", this)
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&vertexBakeSamplingOptions, std::string());
    // targetSurfaces is declared below both records yet comes ahead of them, because its
    // initialiser has finished before this body starts. Swapping the two calls would swap the
    // records' order.
    registerVariable(&vertexBakeComponents, std::string());
}

// Builds a new map on each call. A std::map sorts by key, so walking it does not follow the order
// written here: "VertexBakeComponents" comes before "alpha", as capitals sort ahead of small
// letters.
std::map<std::string, std::string> VertexBakeSettingsBase::documentation() const
{
    // Each key repeats a member's name string letter for letter, and a nested record goes by its
    // type name. Of two entries with the same key only one would survive.
    return {
        {"normalDirection", "Selects whether to bake the front or the back of the vertex"},
        {"shadows", "Enables baking of shadows"},
        {"orthoRefl", "Selects if to bake orthogonal reflections or reflections from the camera"},
        {"viewDependent", "Selects if vertices not facing the camera should be baked or not"},
        {"alpha", "Enables baking of alpha"},
        {"vertexBias", "Bias the vertex towards the center of the polygon"},
        {"saveToColorSet", "If true, baked vertex colors will be save into a color set in the mesh (Oruna)"},
        {"overwriteColorSet", "If true, existing color set will be used, otherwise a new color set will be created (Oruna)"},
        {"colorSet", "Sets the name of the color set to bake, empty to use default set (Oruna)"},
        {"saveToFile", "Save baked vertices to a point cloud file"},
        {"directory", "Output directory"},
        {"fileName", "File name pattern"},
        {"filter", "Enables filter"},
        {"filterSize", "The size of the filter relative to the object bounding box"},
        {"filterShape", "A high value gives a wider filter. Only useful when filtering is enabled"},
        {"filterNormalDev", "The amount of which the normal can deviate and still be used in the filtering. Given in degrees and only used when filtering is enabled"},
        {"clamp", "Selects if the values should be clamped before stored"},
        {"colorMin", "Min values for clamping. Only valid if clamping is enabled"},
        {"colorMax", "Max values for clamping. Only valid if clamping is enabled"},
        {"rgbScale", "Scale factor for baked color"},
        {"alphaScale", "Scale factor for baked alpha"},
        {"useBlending", "Controls how to blend existing colors and/or render passes. 0=Disable blending, 1=Blend with old colors, 2=Blend between passes creating a single new color set."},
        {"rgbBlend", "Blend mode for color"},
        {"alphaBlend", "Blend mode for alpha"},
        {"normalizeValues", "Normalizes the color values to between 1 and 0 per shape and outputs coeffScaleMin/coeffScaleMax properties to the corresponding QMX output node"},
        {"bgColor", "Background color"},
        {"VertexBakeSamplingOptions", "Specifies the sampling rate for a vertex"},
        {"VertexBakeComponents", "Specifies what passes to bake"},
        {"targetSurfaces", "List of surfaces to vertex bake"},
    };
}

} // namespace zr
