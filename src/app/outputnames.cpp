/*
 * Names the output files, sizes the bake targets and writes one pass layer of a target as images.
 * When a layer is written, writeTargetLayerImages looks it up in the frame, splits a custom-float
 * layer into views of four components, and sends each through saveImageByExtension, which gets its
 * path from layerImageName and picks the writer by format. Sizes take a separate path:
 * lookupTargetResolution finds the override by name and scales it, and checkTargetPixels turns
 * down a result without pixels. No state is kept between calls, and the configuration is only
 * read.
 */
#include "app/outputnames.h"

#include "app/commandline.h"
#include "app/outputformat.h"
#include "frame/frame.h"
#include "frame/layerviews.h"
#include "imageio/exrwriter.h"
#include "imageio/outputcorrection.h"
#include "platform/log.h"
#include "schema/configroot.h"

#include <cctype>
#include <cmath>

namespace zr {

namespace {

// The default also covers the formats that write no per-layer image, so layerImageName still gives
// a name for them although saveImageByExtension then opens no file.
const char* extensionOf(uint32_t outputFormat)
{
    switch (outputFormat) {
    case OUTPUT_JPEG: return ".jpg";
    case OUTPUT_TGA:
    case OUTPUT_TGA_NO_ALPHA: return ".tga";
    default: return ".exr";
    }
}

template <typename Target>
bool findOverride(const ZRCTypeVector& targets, const std::string& targetName, Vec2<int>& size)
{
    // An entry of another type fails the cast and is skipped. A matching name without an override
    // does not end the search, so a later entry of the same name can still supply the size.
    for (unsigned int i = 0; i < targets.size(); ++i) {
        const auto* target = dynamic_cast<const Target*>(targets.at(int(i)));
        if (target && target->textureName.value == targetName && target->hasResolutionOverride.value) {
            size = target->resolutionOverride.value;
            return true;
        }
    }
    return false;
}

template <typename Target>
void appendTextureNames(const ZRCTypeVector& targets, std::vector<std::string>& names)
{
    // List order is kept and nothing is filtered, so duplicate or empty texture names come through
    // as they stand.
    for (unsigned int i = 0; i < targets.size(); ++i) {
        if (const auto* target = dynamic_cast<const Target*>(targets.at(int(i)))) {
            names.push_back(target->textureName.value);
        }
    }
}

} // namespace

std::string stripExtension(const std::string& name, const std::string& extension)
{
    const auto upper = [](std::string text) {
        for (char& c : text) {
            // The cast matters where char is signed: toupper is undefined for negative values
            // other than EOF, which bytes of non-ASCII names would give.
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    };
    const std::string upperName = upper(name);
    const std::string upperExtension = upper(extension);
    // Only the extension with its dot: "tga" is a name like any other.
    if (upperName.size() >= upperExtension.size()
        && upperName.compare(upperName.size() - upperExtension.size(), upperExtension.size(), upperExtension) == 0) {
        // Cuts the original name, not the upper-case copy, so the case of the rest survives. The
        // lengths agree because the copy is changed byte for byte.
        return name.substr(0, name.size() - extension.size());
    }
    return name;
}

Vec2<int> scaledTargetResolution(const Vec2<int>& resolutionOverride, float resolutionScale)
{
    // Truncated before multiplying; a scale beyond the integers (or not a
    // number) gives no pixels rather than an undefined conversion.
    const float truncated = std::trunc(resolutionScale);
    // The upper bound is exclusive because a float cannot hold 2147483647 and 2147483648 no longer
    // fits an int. NaN fails both comparisons and ends as 0.
    const int scale = (truncated >= -2147483648.0f && truncated < 2147483648.0f) ? int(truncated) : 0;
    // Multiplied in 64 bits, where two 32-bit factors cannot overflow, then clamped. A width of
    // 4096 at scale 2.7 gives 4096 * 2 = 8192; 1000000 at 3000 would be 3000000000 and becomes
    // 2147483647. Negative results stay negative, for checkTargetPixels to refuse.
    const int64_t x = int64_t(resolutionOverride.x) * scale;
    const int64_t y = int64_t(resolutionOverride.y) * scale;
    const auto clampInt = [](int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v); };
    return Vec2<int>(clampInt(x), clampInt(y));
}

bool lookupTargetResolution(const ZRConfigBase& configuration, const std::string& targetName, uint32_t action,
    Vec2<int>& resolution)
{
    Vec2<int> size;
    bool found = false;
    if (action == TEXTURE_BAKE) {
        found = findOverride<BakeTextureTargetBase>(configuration.textureBakeSettings.targets, targetName, size);
    } else if (action == SURFACE_TRANSFER) {
        found = findOverride<SurfaceTransferTextureBase>(configuration.surfaceTransferSettings.targets, targetName,
            size);
    }
    if (found) {
        // The scale is read from the texture bake settings for a surface transfer as well, so
        // changing it resizes the targets of both actions.
        resolution = scaledTargetResolution(size, configuration.textureBakeSettings.resolutionScale.value);
    }
    return found;
}

std::vector<std::string> renderTargetNames(const ZRConfigBase& configuration, uint32_t action)
{
    std::vector<std::string> names;
    switch (action) {
    case RENDER: names.push_back("shape"); break;
    case TEXTURE_BAKE:
        appendTextureNames<BakeTextureTargetBase>(configuration.textureBakeSettings.targets, names);
        break;
    case SURFACE_TRANSFER:
    case VERTEX_TRANSFER:
        appendTextureNames<SurfaceTransferTextureBase>(configuration.surfaceTransferSettings.targets, names);
        break;
    case VERTEX_BAKE: names.push_back("targets"); break;
    default: break;
    }
    return names;
}

bool checkTargetPixels(uint32_t action, const std::string& targetName, const Vec2<int>& size)
{
    if (size.x > 0 && size.y > 0) {
        return true;
    }
    const char* format = action == SURFACE_TRANSFER ? "SurfaceTransferTexture '%s' with invalid dimension %dx%d.\n"
                                                    : "BakeTextureTarget '%s' with invalid dimension %dx%d.\n";
    logMessage(LOG_ERROR, 6, format, targetName.c_str(), size.x, size.y);
    return false;
}

std::string layerImageName(uint32_t outputFormat, const std::string& outputBase, const std::string& targetName,
    const std::string& layerName, const std::string& outputDirectory)
{
    const char* extension = extensionOf(outputFormat);
    std::string stem = stripExtension(outputBase, extension);
    // The format's own extension is ".jpg", so the longer spelling needs a second pass. Either
    // spelling in the base ends as ".jpg" in the file name.
    if (outputFormat == OUTPUT_JPEG) {
        stem = stripExtension(stem, ".jpeg");
    }
    // A base that was empty or only an extension adds no leading underscore. With target "shape"
    // and layer "beauty", base "out.JPG" gives "out_shape_beauty.jpg" and base ".jpg" gives
    // "shape_beauty.jpg". The directory is prepended as it is, so it must already end in a
    // separator.
    if (!stem.empty()) {
        stem += "_";
    }
    return outputDirectory + stem + targetName + "_" + layerName + extension;
}

std::string pointCloudPassFile(const std::string& outputFile, const std::string& passName)
{
    const size_t slash = outputFile.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = outputFile.rfind('.');
    // A dot before the file name belongs to a directory. In "sub.d/cloud" the dot is at 3 and the
    // name starts at 6, so the position moves to the end, 11, and the suffix is simply appended;
    // substr at the full length is valid and empty.
    if (dot == std::string::npos || dot < nameStart) {
        dot = outputFile.size();
    }
    return outputFile.substr(0, dot) + "_" + passName + outputFile.substr(dot);
}

bool saveImageByExtension(uint32_t outputFormat, const std::string& outputBase, const std::string& targetName,
    const std::string& layerName, LayerT<Color>& colorLayer, const ColorCorrectionSettingsBase& correction,
    bool dither, const std::string& outputDirectory)
{
    const std::string fileName = layerImageName(outputFormat, outputBase, targetName, layerName, outputDirectory);
    switch (outputFormat) {
    // OpenEXR is given neither the colour correction nor the dither; only the JPEG and TGA writers
    // receive them.
    case OUTPUT_EXR: return writeEXR(fileName, colorLayer, true);
    case OUTPUT_JPEG: return writeJPEG(fileName, colorLayer, false, correction, dither);
    case OUTPUT_TGA: return writeTGA(fileName, colorLayer, true, correction, dither);
    case OUTPUT_TGA_NO_ALPHA: return writeTGA(fileName, colorLayer, false, correction, dither);
    default: return true;
    }
}

bool writeTargetLayerImages(uint32_t outputFormat, const std::string& outputBase, const std::string& targetName,
    const std::string& layerName, Frame& frame, const ColorCorrectionSettingsBase& correction, bool dither,
    const std::string& outputDirectory)
{
    if (LayerT<Color>* color = frame.getColorLayer(layerName)) {
        return saveImageByExtension(outputFormat, outputBase, targetName, layerName, *color, correction, dither,
            outputDirectory);
    }
    CustomFloatLayer* custom = frame.getCustomFloatLayer(layerName);
    if (!custom || custom->getType() != LAYER_CUSTOM_FLOAT) {
        return true;
    }
    // Rounded up, so a layer without components writes nothing.
    const uint32_t groups = (custom->getComponentCount() + 3) / 4;
    for (uint32_t i = 0; i < groups; ++i) {
        // Each view starts four components further on. With 6 components, groups is (6 + 3) / 4 =
        // 2, the views start at 0 and 4, and the files get the layer name followed by " 0" and "
        // 1". The view's own name plays no part in the file name.
        ColorFromCFLayer view("temp", custom, 4 * i);
        const std::string name = groups == 1 ? layerName : layerName + " " + std::to_string(i);
        if (!saveImageByExtension(outputFormat, outputBase, targetName, name, view, correction, dither,
                outputDirectory)) {
            // Stops at the first failure; images of earlier groups are already written and stay on
            // disk.
            return false;
        }
    }
    return true;
}

} // namespace zr
