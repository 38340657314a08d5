/*
 * Names the values of the three frame enums, sets the defaults of the frame group and works out
 * which pixels a run covers. Plain settings receive the group as parent in the initialiser list.
 * The two nested records receive none, so the constructor's body registers them once all members
 * exist. getRenderRegion() reads the current resolution or corners at each call and stores
 * nothing, so a later change to those settings shows in the next call.
 */
#include "schema/framesettings.h"

namespace zr {

// The enumerator supplies the number, not the position of the line, so moving a line does not
// change which value a name stands for.
ZRCEnumValueTable ZRCEnumBuilder<TileSchemeType>::build()
{
    ZRCEnumValueTable table("TileSchemeType", false);
    table.addValue("Hilbert", TileSchemeType::Hilbert);
    table.addValue("LeftToRight", TileSchemeType::LeftToRight);
    table.addValue("Concentric", TileSchemeType::Concentric);
    table.addValue("Random", TileSchemeType::Random);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<RenderType>::build()
{
    ZRCEnumValueTable table("RenderType", false);
    table.addValue("Render", RenderType::Render);
    table.addValue("TextureBake", RenderType::TextureBake);
    table.addValue("VertexBake", RenderType::VertexBake);
    table.addValue("SurfaceTransfer", RenderType::SurfaceTransfer);
    table.addValue("VertexTransfer", RenderType::VertexTransfer);
    table.addValue("PointCloudBake", RenderType::PointCloudBake);
    return table;
}

// EXR and EXRMultiLayer are separate values (2 and 7), and so are the three TIFF entries (3 to 5).
// Code that tests for a whole family of formats has to name each of its values.
ZRCEnumValueTable ZRCEnumBuilder<ImageFormatType>::build()
{
    ZRCEnumValueTable table("ImageFormatType", false);
    table.addValue("TGA", ImageFormatType::TGA);
    table.addValue("PPM", ImageFormatType::PPM);
    table.addValue("EXR", ImageFormatType::EXR);
    table.addValue("TIFF8", ImageFormatType::TIFF8);
    table.addValue("TIFF16", ImageFormatType::TIFF16);
    table.addValue("TIFF32", ImageFormatType::TIFF32);
    table.addValue("IFF", ImageFormatType::IFF);
    table.addValue("EXRMultiLayer", ImageFormatType::EXRMultiLayer);
    return table;
}

FrameSettingsBase::FrameSettingsBase()
    : ZRCComplexType("FrameSettings"),
      resolution("resolution", Vec2<int>(640, 480), this),
      tileSize("tileSize", Vec2<int>(32, 32), this),
      tileScheme("tileScheme", TileSchemeType::Hilbert, this),
      cameraName("cameraName", std::string("persp"), this),
      regionRender("regionRender", false, this),
      regionLowerLeft("regionLowerLeft", Vec2<int>(0, 0), this),
      regionTopRight("regionTopRight", Vec2<int>(640, 480), this),
      renderType("renderType", RenderType::Render, this),
      imageFormat("imageFormat", ImageFormatType::TGA, this),
      alphaChannel("alphaChannel", true, this),
      depthChannel("depthChannel", true, this),
      motionChannel("motionChannel", false, this),
      premultiply("premultiply", true, this),
      premultiplyThreshold("premultiplyThreshold", 0.0f, this),
      inputGamma("inputGamma", 1.0f, this),
      outputCorrection(),
      dither("dither", true, this),
      outputVerbosity(),
      autoThreads("autoThreads", true, this),
      autoThreadsSubtract("autoThreadsSubtract", 0u, this),
      renderThreads("renderThreads", 2u, this)
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&outputVerbosity, std::string());
    // Without these two calls, lookup by key and visiting would miss the nested records. The
    // correction record is registered second although the header declares it first.
    registerVariable(&outputCorrection, std::string());
}

// Describes outputCorrection only as a whole; the settings inside that record are described by its
// own documentation().
std::map<std::string, std::string> FrameSettingsBase::documentation() const
{
    return {
        {"resolution", "Resolution for the rendering"},
        {"tileSize", "Render tile size"},
        {"tileScheme", "Tile selection scheme"},
        {"cameraName", "Name of the camera to render from"},
        {"regionRender", "Enables region rendering"},
        {"regionLowerLeft", "Lower left (inclusive) of the render region. Only valid if regionRender is true"},
        {"regionTopRight", "Upper right (exclusive) of the render region. Only valid if regionRender is true"},
        {"renderType", "What kind of rendering to be done"},
        {"imageFormat", "Image format to output (Oruna)"},
        {"alphaChannel", "Save alpha if the output format supports it (Oruna)"},
        {"depthChannel", "Save depth buffer if the output format supports it (Oruna)"},
        {"motionChannel", "Not relevant for Quarn"},
        {"premultiply", "Not relevant for Quarn"},
        {"premultiplyThreshold", "Not relevant for Quarn"},
        {"inputGamma", "Gamma correction to apply to input colors and textures. For degamma of images of gamma 2.2, a good value is .45"},
        {"outputCorrection", "Output color correction settings"},
        {"dither", "Enable dithering when saving to LDR files"},
        {"outputVerbosity", "Output verbosity settings"},
        {"autoThreads", "Auto detect number of render threads to use"},
        {"autoThreadsSubtract", "Number to subtract from number of rendering threads if autoThreads is true. Can be used to leave some cores free for other work."},
        {"renderThreads", "Number of threads to use for rendering. Disregarded if autoThreads is true"},
    };
}

Region FrameSettingsBase::getRenderRegion() const
{
    // The corners do not follow the resolution: with a resolution of 1920 x 1080 and both corners
    // left at their defaults, this still gives 640 x 480 pixels. Corners (100, 50) and (300, 200)
    // give 200 x 150 pixels, columns 100 to 299 and rows 50 to 199.
    if (regionRender.value)
        return Region(regionLowerLeft.value, regionTopRight.value);
    // At the default resolution this covers columns 0 to 639 and rows 0 to 479. The final argument
    // marks the region as valid outright, whatever the resolution holds.
    return Region(0, 0, resolution.value.x, resolution.value.y, true);
}

} // namespace zr
