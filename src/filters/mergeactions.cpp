#include "filters/mergeactions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>

#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/layercache.h"
#include "frame/layerviews.h"
#include "frame/linearlayer.h"
#include "frame/normalizedlayers.h"
#include "imageio/imagereader.h"
#include "platform/benchmark.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "schema/configroot.h"
#include "texture/texturefactory.h"

namespace zr {

namespace {

constexpr int LOG_CHANNEL = 6;
constexpr uint32_t GENERAL_FAILURE = 0x20000000;
constexpr uint32_t BAD_RENDER_TYPE = 0x20000004;
constexpr uint32_t NO_INPUTS = 0x20000005;
constexpr uint32_t UNKNOWN_TARGET = 0x20000007;
constexpr uint32_t UNFIT_INPUT = 0x20000009;
// The blend holds this many rows of a layer at a time.
constexpr int32_t BAND_ROWS = 64;

// Registered when the program starts.
const Benchmark imageMergeTotal("Image Merge Total");

// The arguments both merges pass through to the driver.
struct DriverCall {
    const std::vector<std::string>& sceneFiles;
    ZRConfigBase& configuration;
    const std::string& outputBase;
    const std::string& outputDirectory;
    bool display;
    uint32_t outputFormat;
    RunStatistics& statistics;
    LayerObserver** observerSlot;
    RenderIOInterface& reporter;
    const ImageBakeDriver& driver;
};

// A resolution override times the integer part of the scale, kept within
// what a frame can be.
int32_t scaledExtent(int32_t extent, float scale) {
    const double whole = std::isfinite(scale) ? std::trunc(double(scale)) : 0.0;
    const double product = double(extent) * std::max(-2147483648.0, std::min(whole, 2147483647.0));
    return int32_t(std::max(-2147483648.0, std::min(product, 2147483647.0)));
}

// The first record of the list named `targetName`, copied, becomes the
// list's only record.
template <class Record>
bool narrowTargets(ZRCTypeVector& list, const std::string& targetName, float resolutionScale,
                   Vec2<int>& resolution) {
    using Instance = ZRCComplexTypeInstantiator<Record>;
    for (unsigned int i = 0; i < list.size(); ++i) {
        const auto* record = dynamic_cast<const Instance*>(list.at(int(i)));
        if (!record || record->textureName.value != targetName)
            continue;
        if (record->hasResolutionOverride.value)
            resolution = Vec2<int>(scaledExtent(record->resolutionOverride.value.x, resolutionScale),
                                   scaledExtent(record->resolutionOverride.value.y, resolutionScale));
        const Instance copy(*record);
        list.clear();
        list.add(&copy);
        return true;
    }
    return false;
}

// The target selection both merges share: the merge resolution and the
// driver's action; 0 or a failure code.
uint32_t selectMergeTarget(ZRConfigBase& configuration, const std::string& targetName,
                           Resolution& resolution, uint32_t& action) {
    Vec2<int> size = configuration.frameSettings.resolution.value;
    const float scale = configuration.textureBakeSettings.resolutionScale.value;
    bool found = false;
    switch (configuration.frameSettings.renderType.getValue()) {
    case RenderType::TextureBake:
        action = MERGE_TEXTURE_BAKE_ACTION;
        found = narrowTargets<BakeTextureTargetBase>(configuration.textureBakeSettings.targets,
                                                     targetName, scale, size);
        break;
    case RenderType::SurfaceTransfer:
        action = MERGE_SURFACE_TRANSFER_ACTION;
        found = narrowTargets<SurfaceTransferTextureBase>(
            configuration.surfaceTransferSettings.targets, targetName, scale, size);
        break;
    default:
        logMessage(LOG_ERROR, LOG_CHANNEL,
                   "When doing an rnm-merge, only renderTypes TextureBake or SurfaceTransfer are allowed!");
        return BAD_RENDER_TYPE;
    }
    if (!found) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Texture %s not found when doing an rnm merge!", targetName.c_str());
        return UNKNOWN_TARGET;
    }
    resolution = Resolution(size);
    return 0;
}

// The input read whole into a new frame, or null after "Could not read
// image!".
std::unique_ptr<Frame> readInput(const TextureFactory& factory, const std::string& path) {
    logMessage(LOG_INFO, LOG_CHANNEL, "Processing region from '%s'", path.c_str());
    ImageInfo info;
    std::unique_ptr<ImageReader> reader(factory.createImageReader(path, "", "", "", "", info));
    std::unique_ptr<Frame> image;
    if (reader)
        image.reset(reader->readIntoFrame(std::set<std::string>()));
    if (!image)
        logMessage(LOG_WARNING, LOG_CHANNEL, "Could not read image!");
    return image;
}

// First input: a float layer at the merge resolution per layer of the image
// (Z filled with -1 when asked). Later inputs must hold every layer of the
// merge frame. False after "Layers differs in files to be merged".
bool matchLayers(Frame& merge, const Frame& image, bool first, bool fillZ) {
    if (first) {
        for (const auto& entry : image.getLayers()) {
            auto* layer = new LinearMemoryLayerT<float>(entry.first, merge.getResolution());
            if (fillZ && entry.first == "Z")
                placeMergeRegion(*layer, Region(merge.getResolution()), -1.0f);
            if (!merge.addLayer(layer))
                delete layer;
        }
        return true;
    }
    for (const auto& entry : merge.getLayers())
        if (!image.hasLayer(entry.first)) {
            logMessage(LOG_WARNING, LOG_CHANNEL, "Layers differs in files to be merged");
            return false;
        }
    return true;
}

// Reads and pastes are not clipped, so an input that does not fit is
// refused before any of it is merged.
bool refuse(const std::string& path, const std::string& reason) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Image %s cannot be merged: %s", path.c_str(), reason.c_str());
    return false;
}

// Every layer of the merge frame must come as a float layer of the image.
bool inputLayersAreFloat(const Frame& merge, const Frame& image, const std::string& path) {
    for (const auto& entry : merge.getLayers())
        if (!image.getFloatLayer(entry.first))
            return refuse(path, "layer " + entry.first + " is not a float layer");
    return true;
}

// A part whose bake normalised its layers (its header names them) would be
// normalised again by the merge's filters, over the ranges of the whole.
bool notNormalized(const Frame& image, const std::string& path) {
    const std::set<std::string> names = normalizedLayers(image);
    if (names.empty())
        return true;
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    logMessage(LOG_ERROR, LOG_CHANNEL,
               "Merge input %s holds layers its bake normalised (%s): merges take parts baked without "
               "normalisation (the merge normalises)",
               path.c_str(), list.c_str());
    return false;
}

// The float layers prefix0, prefix1, ... up to the first missing index.
std::vector<LayerT<float>*> numberedLayers(const Frame& merge, const std::string& prefix) {
    std::vector<LayerT<float>*> layers;
    while (LayerT<float>* layer = merge.getFloatLayer(prefix + std::to_string(layers.size())))
        layers.push_back(layer);
    return layers;
}

void addOrDelete(Frame& frame, Layer* layer) {
    if (!frame.addLayer(layer))
        delete layer;
}

// The names of the custom-float layers the merge frame's float layers were
// written from: a layer of n values is written as <name>0 .. <name>n-1, so
// every float layer named a name (not ending in a digit) and "0" starts one.
std::vector<std::string> customFloatNames(const Frame& merge) {
    std::vector<std::string> names;
    for (const auto& entry : merge.getLayers()) {
        const std::string& name = entry.first;
        if (name.size() < 2 || name.back() != '0' ||
            std::isdigit(static_cast<unsigned char>(name[name.size() - 2])))
            continue;
        names.push_back(name.substr(0, name.size() - 1));
    }
    return names;
}

// The layers the post-filters and writers expect, as views on the merge
// frame's float layers (and its "Z", moved over): each custom-float layer
// (the RNM view only for the component counts in `rnmCounts`), each colour.
void buildOutputFrame(Frame& merge, Frame& output, const std::vector<size_t>& rnmCounts) {
    for (const std::string& name : customFloatNames(merge)) {
        const std::vector<LayerT<float>*> components = numberedLayers(merge, name);
        if (name == "tpRnm" &&
            std::find(rnmCounts.begin(), rnmCounts.end(), components.size()) == rnmCounts.end())
            continue;
        addOrDelete(output, new CFFromFloatLayerRW(name, components));
    }
    if (Layer* z = merge.getLayer("Z")) {
        merge.detachLayer("Z");
        addOrDelete(output, z);
    }
    std::vector<std::string> names;
    for (const auto& entry : merge.getLayers())
        names.push_back(entry.first);
    for (const std::string& name : names) {
        if (name.empty() || name.back() != 'R')
            continue;
        const std::string base = name.substr(0, name.size() - 1);
        LayerT<float>* r = merge.getFloatLayer(base + "R");
        LayerT<float>* g = merge.getFloatLayer(base + "G");
        LayerT<float>* b = merge.getFloatLayer(base + "B");
        if (!r || !g || !b)
            continue;
        std::vector<LayerT<float>*> channels = {r, g, b};
        if (LayerT<float>* a = merge.getFloatLayer(base + "A"))
            channels.push_back(a);
        auto* components = new CFFromFloatLayerRW(base, channels);
        components->setView(true);
        // The output frame keeps the components view for as long as the
        // colour view stands on it.
        output.setData("merge components " + base, components);
        std::string colorName = base;
        if (!colorName.empty() && colorName.back() == '.')
            colorName.pop_back();
        addOrDelete(output, new ColorFromCFLayerRW(colorName, components, 0));
    }
}

uint32_t callDriver(const DriverCall& call, Frame& merge, uint32_t action,
                    const std::vector<size_t>& rnmCounts) {
    Frame output(merge.getResolution());
    buildOutputFrame(merge, output, rnmCounts);
    return call.driver(call.sceneFiles, call.outputDirectory, call.outputBase, call.configuration,
                       action, true, call.display, call.outputFormat, call.statistics,
                       call.observerSlot, call.reporter, true, output);
}

// Blends the image's layers over the merge frame's, 64 rows at a time:
// merged = image * w + (1 - w) * merged, w the image's Z clamped to 0..1.
void blendInput(Frame& merge, Frame& image) {
    const Resolution size = merge.getResolution();
    const int32_t width = int32_t(size.width), height = int32_t(size.height);
    std::vector<float> weights(size_t(width) * BAND_ROWS);
    std::vector<float> incoming(weights.size()), merged(weights.size());
    LayerT<float>* z = image.getFloatLayer("Z");
    for (int32_t y0 = 0; y0 < height; y0 += BAND_ROWS) {
        const Region band(0, y0, width, std::min(y0 + BAND_ROWS, height), true);
        const size_t count = size_t(width) * size_t(band.height());
        z->readRegion(band, weights.data(), PACKED_STRIDE);
        for (size_t i = 0; i < count; ++i)
            weights[i] = std::min(std::max(weights[i], 0.0f), 1.0f);
        for (const auto& entry : merge.getLayers()) {
            auto* target = static_cast<LayerT<float>*>(entry.second);
            image.getFloatLayer(entry.first)->readRegion(band, incoming.data(), PACKED_STRIDE);
            target->readRegion(band, merged.data(), PACKED_STRIDE);
            for (size_t i = 0; i < count; ++i)
                merged[i] = incoming[i] * weights[i] + (1.0f - weights[i]) * merged[i];
            target->pasteRegion(band, merged.data(), PACKED_STRIDE);
        }
    }
}

// The bake writes "Z" only into its multi-layer outputs; its plain OpenEXR
// images hold one pass each. Called at the first input without "Z", every
// input before it having one: names it and each later input that lacks "Z"
// as well, so that one run lists every part to bake again, then says when
// the inputs mix both kinds. The lines are the same whatever the order of
// the inputs.
void reportInputsWithoutZ(const std::vector<std::string>& inputs, size_t first, const TextureFactory& factory) {
    bool layered = first > 0;
    for (size_t i = first; i < inputs.size(); ++i) {
        if (i > first) {
            ImageInfo info;
            std::unique_ptr<ImageReader> reader(factory.createImageReader(inputs[i], "", "", "", "", info));
            std::unique_ptr<Frame> image(reader ? reader->readIntoFrame(std::set<std::string>()) : nullptr);
            if (!image)
                continue;
            if (image->hasLayer("Z")) {
                layered = true;
                continue;
            }
        }
        logMessage(LOG_ERROR, LOG_CHANNEL,
                   "Merge input %s has no Z layer: write the parts with -me (multi-layer OpenEXR)",
                   inputs[i].c_str());
    }
    if (layered)
        logMessage(LOG_WARNING, LOG_CHANNEL, "Layers differs in files to be merged");
}

std::string sizeText(const Resolution& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height);
}

} // namespace

bool placeMergeRegion(LayerT<float>& layer, const Region& region, float value) {
    const Region clipped(std::max(region.minX, 0), std::max(region.minY, 0),
                         std::min<int64_t>(region.maxX, layer.width),
                         std::min<int64_t>(region.maxY, layer.height), true);
    if (clipped.minX != region.minX || clipped.minY != region.minY || clipped.maxX != region.maxX ||
        clipped.maxY != region.maxY) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Region outside layer!");
        return false;
    }
    LayerCacheGCT<float, 1> cache(&layer, 10000000, 6);
    for (int32_t y = region.minY; y < region.maxY; ++y)
        for (int32_t x = region.minX; x < region.maxX; ++x)
            cache.getPixel(x, y) = value;
    cache.flush();
    return true;
}

namespace {

// -im: every input blended over the ones before by its clamped "Z".
uint32_t blendInputs(const std::vector<std::string>& inputs, const TextureFactory& factory, Frame& merge) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::unique_ptr<Frame> image = readInput(factory, inputs[i]);
        if (!image || !notNormalized(*image, inputs[i]))
            return UNFIT_INPUT;
        if (!image->hasLayer("Z")) {
            reportInputsWithoutZ(inputs, i, factory);
            logMessage(LOG_ERROR, LOG_CHANNEL, "No Z channel output, aborting");
            return GENERAL_FAILURE;
        }
        if (!matchLayers(merge, *image, i == 0, true))
            return UNFIT_INPUT;
        if (!inputLayersAreFloat(merge, *image, inputs[i]))
            return UNFIT_INPUT;
        if (image->getResolution() != merge.getResolution()) {
            refuse(inputs[i], "resolution " + sizeText(image->getResolution()) + ", expected " +
                                  sizeText(merge.getResolution()));
            return UNFIT_INPUT;
        }
        blendInput(merge, *image);
    }
    return 0;
}

// -rm: the inputs as tiles, left to right until a row has filled the width,
// then the next row. The tiles cannot overlap, so they cover every texel
// exactly once when their areas add up to the light map's.
uint32_t placeTiles(const std::vector<std::string>& inputs, const TextureFactory& factory, Frame& merge) {
    if (!mergeInputsAreDistinct(inputs))
        return UNFIT_INPUT;
    const int64_t width = merge.getResolution().width, height = merge.getResolution().height;
    int64_t x = 0, y = 0, rowHeight = -1, filled = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::unique_ptr<Frame> image = readInput(factory, inputs[i]);
        if (!image || !notNormalized(*image, inputs[i]))
            return UNFIT_INPUT;
        // The first input is first checked as a tile.
        if (i > 0 && !image->hasLayer("Z")) {
            reportInputsWithoutZ(inputs, i, factory);
            return UNFIT_INPUT;
        }
        if (!matchLayers(merge, *image, i == 0, false))
            return UNFIT_INPUT;
        const int64_t tw = image->getResolution().width, th = image->getResolution().height;
        if (tw <= 0 || th <= 0)
            continue;
        if (!inputLayersAreFloat(merge, *image, inputs[i]))
            return UNFIT_INPUT;
        if (!image->hasLayer("Z")) {
            reportInputsWithoutZ(inputs, i, factory);
            return UNFIT_INPUT;
        }
        if (x >= width) {
            x = 0;
            y += rowHeight;
            rowHeight = th;
        }
        if (x + tw > width) {
            logMessage(LOG_ERROR, LOG_CHANNEL, "A tile width would make a row wider than the width of the image!");
            return UNFIT_INPUT;
        }
        if (y + th > height) {
            refuse(inputs[i], "rows " + std::to_string(y) + " to " + std::to_string(y + th) +
                                  " pass the image height " + std::to_string(height));
            return UNFIT_INPUT;
        }
        const Region source(0, 0, int32_t(tw), int32_t(th), true);
        const Region target(int32_t(x), int32_t(y), int32_t(x + tw), int32_t(y + th), true);
        std::vector<float> pixels(size_t(tw) * size_t(th));
        for (const auto& entry : merge.getLayers()) {
            image->getFloatLayer(entry.first)->readRegion(source, pixels.data(), PACKED_STRIDE);
            static_cast<LayerT<float>*>(entry.second)->pasteRegion(target, pixels.data(), PACKED_STRIDE);
        }
        if (rowHeight < 0) {
            rowHeight = th;
        } else if (rowHeight != th) {
            logMessage(LOG_ERROR, LOG_CHANNEL, "Two tiles on the same row has different height!");
            return UNFIT_INPUT;
        }
        x += tw;
        filled += tw * th;
    }
    if (filled != width * height) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Merge parts fill %lld of the %lld x %lld texels of the light map",
                   static_cast<long long>(filled), static_cast<long long>(width), static_cast<long long>(height));
        return UNFIT_INPUT;
    }
    return 0;
}

// What both merges do around filling the merge frame: the input check, the
// target selection, the driver call with the regrouped frame. The region
// merge also accepts the 8 components of a monochrome RNM output.
uint32_t runMerge(const std::vector<std::string>& inputs, const std::string& targetName,
                  const DriverCall& call, bool regions) {
    if (inputs.empty()) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "No input files to merge were given!");
        return NO_INPUTS;
    }
    std::unique_ptr<ScopedBenchmark> timing(regions ? nullptr : new ScopedBenchmark(imageMergeTotal));
    Resolution size;
    uint32_t action = 0;
    if (const uint32_t code = selectMergeTarget(call.configuration, targetName, size, action))
        return code;
    TextureFactory factory(nullptr);
    Frame merge(size);
    if (const uint32_t code = regions ? placeTiles(inputs, factory, merge) : blendInputs(inputs, factory, merge))
        return code;
    const RNMSettingsBase& rnm = call.configuration.textureBakeSettings.renderComponents.rnmSettings;
    std::vector<size_t> rnmCounts = {rnm.includeNormalComponent.value ? size_t(16) : size_t(12)};
    if (regions && rnm.monochrome.value)
        rnmCounts.push_back(8);
    return callDriver(call, merge, action, rnmCounts);
}

} // namespace

uint32_t runImageMergeAction(const std::vector<std::string>& inputs, const std::string& targetName,
                             const std::vector<std::string>& sceneFiles, ZRConfigBase& configuration,
                             const std::string& outputBase, const std::string& outputDirectory,
                             bool display, uint32_t outputFormat, RunStatistics& statistics,
                             LayerObserver** observerSlot, RenderIOInterface& reporter,
                             const ImageBakeDriver& driver) {
    const DriverCall call{sceneFiles, configuration, outputBase, outputDirectory, display,
                          outputFormat, statistics, observerSlot, reporter, driver};
    return runMerge(inputs, targetName, call, false);
}

uint32_t runRegionMergeAction(const std::vector<std::string>& inputs, const std::string& targetName,
                              const std::vector<std::string>& sceneFiles, ZRConfigBase& configuration,
                              const std::string& outputBase, const std::string& outputDirectory,
                              bool display, uint32_t outputFormat, RunStatistics& statistics,
                              LayerObserver** observerSlot, RenderIOInterface& reporter,
                              const ImageBakeDriver& driver) {
    const DriverCall call{sceneFiles, configuration, outputBase, outputDirectory, display,
                          outputFormat, statistics, observerSlot, reporter, driver};
    return runMerge(inputs, targetName, call, true);
}

bool mergeInputsAreDistinct(const std::vector<std::string>& inputs) {
    size_t later = 0, earlier = 0;
    if (findFileGivenTwice(inputs, later, earlier)) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Merge input %s is given twice", inputs[later].c_str());
        return false;
    }
    return true;
}

} // namespace zr
