/*
 * Replaces the surface transfer textures that ask for UV packing by generated ones, one per atlas.
 * packUVAtlases splits the configured textures into kept and to be packed; for each of the latter
 * TexturePacking sizes the charts with layoutUVAtlas, wraps them as PackerShapes and runs a packer
 * through an allocator, repeating at other scales while there are too many atlases. accept then
 * turns the atlases into texture records whose targets carry their scale and bias. The output
 * configuration is written at the very end, so an error on the way leaves it untouched.
 */
#include "uvpack/packuvatlases.h"

#include "platform/log.h"
#include "platform/renderio.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "uvpack/allocator.h"
#include "uvpack/binpacker.h"
#include "uvpack/tetrispacker.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

using TargetRecord = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;

// Instances seen by any ray type but the photon's.
constexpr uint32_t SCENE_BOUNDS_MASK = 0x4EDFF;
// The largest texture side packing accepts.
constexpr int MAX_RESOLUTION = 32768;
// The smallest chart scale the bisection tries; too many atlases even at this scale ends in an
// error.
constexpr double MIN_SCALE = 0.0001;

// The constant false lets a check report and leave in one return statement.
bool outOfRange(const std::string& key, const std::string& value, const std::string& where, std::string& error)
{
    error = "UV-Packing setting " + key + " = " + value + " is out of range on " + where;
    return false;
}

// Settings are checked before they size anything: a negative size, an
// alignment that never advances or a NaN chart side would otherwise make
// arrays of absurd size or endless loops.
bool checkTextureSettings(const SurfaceTransferTextureBase& texture, std::string& error)
{
    const UVPackTextureSettingsBase& settings = texture.uvPackSettings;
    const std::string where = "SurfaceTransferTexture " + texture.textureName.value;
    const Vec2<int>& resolution = settings.resolution.value;
    if (resolution.x < 0 || resolution.y < 0 || resolution.x > MAX_RESOLUTION || resolution.y > MAX_RESOLUTION) {
        return outOfRange("resolution", settings.resolution.toString(), where, error);
    }
    if (resolution.x == 0 || resolution.y == 0) {
        error = "UV-Packing resolution is zero on " + where;
        return false;
    }
    if (settings.padding.value < 0) {
        return outOfRange("padding", settings.padding.toString(), where, error);
    }
    // The upper bound keeps one aligned step within the smaller texture side; 0 is accepted and
    // switches alignment off.
    if (settings.alignment.value < 0 || settings.alignment.value > std::min(resolution.x, resolution.y)) {
        return outOfRange("alignment", settings.alignment.toString(), where, error);
    }
    // 0 passes and means no limit: layoutUVAtlas then leaves the charts at their ratio size and
    // the first packing is accepted.
    if (settings.maxTextures.value < 0) {
        return outOfRange("maxTextures", settings.maxTextures.toString(), where, error);
    }
    return true;
}

// Null when the element is of another kind. The index is also the one a PackerShape carries, which
// is how a placed shape finds its target again.
const TargetRecord* targetAt(const SurfaceTransferTextureBase& texture, int index)
{
    return dynamic_cast<const TargetRecord*>(texture.targetSurfaces.at(index));
}

// The target's own override wins, then the set named in the bake settings, then the mesh default.
// A name the mesh does not have falls through to the next choice without an error.
uint32_t chooseUVSet(const ZRConfigBase& config, const SurfaceTransferTargetBase& target, const VertexList& list)
{
    if (target.hasUVSetOverride.value) {
        const uint32_t set = list.findUVSet(target.UVSetOverride.value);
        if (set != VertexList::NO_UV_SET) {
            return set;
        }
    }
    const std::string& bakeSet = config.textureBakeSettings.uvSet.value;
    if (!bakeSet.empty()) {
        const uint32_t set = list.findUVSet(bakeSet);
        if (set != VertexList::NO_UV_SET) {
            return set;
        }
    }
    return list.defaultUVSet;
}

// The chart side in floating point: truncated, at most the smaller layout
// side, then at least 1, so that a layout size of 0 or less still gives 1.
int chartSide(double f, const Vec2<int>& layoutSize)
{
    // The limits are applied before the cast, because converting a double beyond the range of int
    // is undefined.
    double side = std::trunc(f);
    side = std::min(side, double(std::min(layoutSize.x, layoutSize.y)));
    side = std::max(side, 1.0);
    return int(side);
}

} // namespace

// Works in two passes: the first checks the targets and collects sizes and areas, the second
// rescales the charts sized by ratio once the space left for them is known. The three output
// vectors grow together, one entry per target in list order, and the caller uses that position as
// the shape's index. After an error they may be partly filled.
bool layoutUVAtlas(const ZRConfigBase& config, const Scene& scene, const SurfaceTransferTextureBase& texture,
    const Vec2<int>& layoutSize, int maxTextures, double scale, std::vector<Vec2<int>>& sizes,
    std::vector<const Instance*>& instances, std::vector<uint32_t>& uvSets, std::string& error)
{
    const UVPackTextureSettingsBase& textureSettings = texture.uvPackSettings;
    // The texels of all allowed atlases together. With maxTextures 0 this is 0 as well, and the
    // rescaling that uses it is skipped.
    const double budget = double(layoutSize.x) * double(layoutSize.y) * double(maxTextures);
    double userArea = 0.0;
    double sumSquares = 0.0;
    // Per target: whether it is sized by "Ratio", and its unscaled side.
    std::vector<bool> byRatio;
    std::vector<double> ratioSides;
    // The caller's vector may already hold entries; the second pass has to write behind them.
    const size_t first = sizes.size();
    const int count = int(texture.targetSurfaces.size());
    for (int t = 0; t < count; ++t) {
        // The list makes its elements from its target prototype, so the
        // cast fails only for a list assigned from another kind.
        const TargetRecord* target = targetAt(texture, t);
        const std::string name = target ? target->target.value : std::string();
        const Instance* instance = target ? scene.findInstance(name) : nullptr;
        if (!instance || !instance->shape) {
            error = "Failed to find SurfaceTransfer target mesh " + name;
            return false;
        }
        const VertexList* list = instance->shape->vertexList;
        if (!list || list->getUVSetCount() == 0) {
            error = "Tried to atlas a shape without uv sets " + name;
            return false;
        }
        uvSets.push_back(chooseUVSet(config, *target, *list));

        const UVPackTargetSettingsBase& targetSettings = target->uvPackSettings;
        const std::string where = "SurfaceTransferTarget " + name;
        if (targetSettings.type.getValue() == UVPackSizeType::Resolution) {
            const Vec2<int>& r = targetSettings.resolution.value;
            if (r.x < 1 || r.y < 1) {
                return outOfRange("resolution", targetSettings.resolution.toString(), where, error);
            }
            // A requested resolution is not scaled by the second pass, so it has to fit the layout
            // as it stands.
            if (r.x > layoutSize.x || r.y > layoutSize.y) {
                error = "Target " + name + " has larger requested resolution than the total UV-atlas resolution";
                return false;
            }
            userArea += double(r.x) * double(r.y);
            sizes.push_back(r);
            byRatio.push_back(false);
            // A placeholder that keeps ratioSides and byRatio in step with the targets.
            ratioSides.push_back(0.0);
        } else {
            float area = 0.0f;
            for (const Triangle& triangle : instance->shape->triangles) {
                area += triangle.getTransformedArea(instance->matrix);
            }
            const float ratio = textureSettings.ratio.value;
            // The root of the area under the instance matrix is a length, so ratio acts as texels
            // per unit of length: area 4 with ratio 100 and ratioScale 1 gives a side of 200.
            const float f = ratio * targetSettings.ratioScale.value * std::sqrt(area);
            if (!std::isfinite(f)) {
                // A bad ratio belongs to the texture and is named first; with a finite ratio, any
                // other cause of a non-finite product is reported as ratioScale.
                if (!std::isfinite(ratio)) {
                    return outOfRange("ratio", textureSettings.ratio.toString(),
                        "SurfaceTransferTexture " + texture.textureName.value, error);
                }
                return outOfRange("ratioScale", targetSettings.ratioScale.toString(), where, error);
            }
            const int side = chartSide(f, layoutSize);
            sumSquares += double(side) * double(side);
            sizes.push_back(Vec2<int>(side, side));
            byRatio.push_back(true);
            // Stored before truncation and clamping, so the second pass scales the true side and
            // rounds once.
            ratioSides.push_back(f);
        }
        instances.push_back(instance);
    }
    if (maxTextures != 0) {
        const double freeArea = budget - userArea;
        if (freeArea < 0.0) {
            error = "Target " + texture.getName() + " max area is smaller than the combined user set areas";
            return false;
        }
        // Scales the ratio charts to fill what the fixed ones leave. Sides 30 and 40 give a sum of
        // 2500; with 10000 texels free and scale 1, k = 1 / sqrt(0.25) = 2, and sides 60 and 80
        // cover 10000. With no texels free the quotient is infinite, k is 0 and chartSide gives 1.
        const double k = scale / std::sqrt(sumSquares / freeArea);
        for (size_t j = 0; j < ratioSides.size(); ++j) {
            if (byRatio[j]) {
                const int side = chartSide(ratioSides[j] * k, layoutSize);
                sizes[first + j] = Vec2<int>(side, side);
            }
        }
    }
    return true;
}

void addSurfaceTransferTexture(SurfaceTransferTextureList& list, const SurfaceTransferTextureBase& texture)
{
    // Casting to a reference throws std::bad_cast for a record of another kind; the list owns the
    // copy made below.
    const auto& record = dynamic_cast<const SurfaceTransferTextureRecord&>(texture);
    list.emplace_back(new SurfaceTransferTextureRecord(record));
}

void addSurfaceTransferTarget(const PackedAtlas& atlas, const SurfaceTransferTextureBase& sourceTexture,
    SurfaceTransferTextureBase& newTexture)
{
    // The atlas may have ended smaller than the configured resolution, so its real size goes in as
    // the override, and scale and bias below are relative to that same size.
    newTexture.hasResolutionOverride.value = true;
    newTexture.resolutionOverride.value = Vec2<int>(atlas.width, atlas.height);
    // newTexture must be a separate record from sourceTexture, whose targets are still read below.
    newTexture.targetSurfaces.clear();
    for (const PackerShape* shape : atlas.shapes) {
        // Dereferenced without a check because layoutUVAtlas has already refused a list with an
        // element of another kind.
        TargetRecord copy(*targetAt(sourceTexture, shape->getIndex()));
        copy.UVScale.value = shape->getUVScale(atlas.width, atlas.height);
        copy.UVBias.value = shape->getUVBias(atlas.width, atlas.height);
        newTexture.targetSurfaces.add(&copy);
    }
}

namespace {

// What carries over from one texture to the next: the progress count and the generated records.
// The references must outlive the run.
struct TexturePacking {
    const ZRConfigBase& config;
    const Scene& scene;
    const BoundingBox& sceneBounds;
    RenderIOInterface& progress;
    // The number of targets over all textures to be packed, against which progress is measured.
    int32_t total;
    // Grows when a texture is accepted, not per attempt, so a retry at another scale starts its
    // progress from the same count.
    int32_t doneBefore = 0;
    SurfaceTransferTextureList generated;

    // Packs one texture, scaling its charts down by bisection while a
    // texture limit is exceeded, and appends the generated textures.
    bool pack(const SurfaceTransferTextureRecord& texture, std::string& error);
    void accept(const SurfaceTransferTextureRecord& texture, const PackedAtlasList& atlases);
};

bool TexturePacking::pack(const SurfaceTransferTextureRecord& texture, std::string& error)
{
    if (!checkTextureSettings(texture, error)) {
        return false;
    }
    const UVPackTextureSettingsBase& settings = texture.uvPackSettings;
    const Vec2<int> resolution = settings.resolution.value;
    const int padding = settings.padding.value;
    const int alignment = settings.alignment.value;
    const uint32_t alignShape = settings.alignShape.getValue();
    const int maxTextures = settings.maxTextures.value;
    // Room for the half-texel shift of centred charts, or a texel each side.
    const int margin = alignShape == UVPackAlignType::TexelCenter ? 1 : 2;
    const Vec2<int> layoutSize(resolution.x - margin, resolution.y - margin);

    double s = 1.0;
    double previous = 1.0;
    double low = MIN_SCALE;
    double high = 1.0;
    // Example with a texture limit: 1.0 gives too many atlases, so 0.0001 is tried; it fits, then
    // 0.5, 0.75, 0.875 and 0.9375 follow while the charts fit. The last step is 0.0625, below 0.1,
    // so that packing is accepted. Had 0.5 been too many, 0.25 would have been next.
    for (;;) {
        std::vector<Vec2<int>> sizes;
        std::vector<const Instance*> instances;
        std::vector<uint32_t> uvSets;
        if (!layoutUVAtlas(config, scene, texture, layoutSize, maxTextures, s, sizes, instances, uvSets, error)) {
            return false;
        }
        // Made anew for each scale, as shapes keep their position and assigned flag from a
        // packing. The atlases point to these shapes without owning them, so accept has to run
        // before this round ends.
        std::vector<std::unique_ptr<PackerShape>> shapes;
        std::vector<PackerShape*> shapeList;
        for (size_t j = 0; j < sizes.size(); ++j) {
            shapes.emplace_back(new PackerShape(instances[j], uvSets[j], sizes[j], resolution, padding,
                alignShape != UVPackAlignType::Keep, alignShape == UVPackAlignType::TexelCenter, int32_t(j)));
            shapeList.push_back(shapes.back().get());
        }
        std::unique_ptr<PackerBase> packer;
        if (settings.type.getValue() == UVPackAlgorithmType::Block) {
            packer.reset(new BinPacker2(resolution, Vec2<int>(alignment, alignment), Vec2<int>(16, 16), true));
        } else {
            packer.reset(new TetrisPacker(resolution, Vec2<int>(alignment, alignment)));
        }
        std::unique_ptr<AllocatorBase> allocator;
        if (settings.spatial.value) {
            allocator.reset(new UVSpatialAllocator(*packer, resolution, sceneBounds));
        } else {
            allocator.reset(new UVSimpleAllocator(*packer));
        }
        PackedAtlasList atlases;
        // A failure here ends the whole run; smaller scales are tried for too many atlases, not
        // for a round that placed nothing.
        if (!allocator->pack(shapeList, atlases, doneBefore, total, progress, error)) {
            return false;
        }
        const int count = int(atlases.size());
        const bool tooMany = maxTextures != 0 && count > maxTextures;
        // Scale 1.0 equals the starting value of previous, so a first packing within the limit is
        // taken at once.
        if (!tooMany && std::fabs(s - previous) < 0.1) {
            doneBefore += int32_t(shapes.size());
            accept(texture, atlases);
            return true;
        }
        // Bisection over the scale for the largest one, to within 0.1, at
        // which the charts fit into the allowed number of atlases.
        previous = s;
        // The first round gets here just when it made too many atlases. Going straight to the
        // smallest scale settles whether the limit can be met at all before the halving starts.
        if (std::fabs(s - 1.0) < 1e-7) {
            s = low;
        } else if (tooMany && std::fabs(s - MIN_SCALE) < 1e-7) {
            error = "Could not meet max texture criteria, try using a bigger texture size";
            return false;
        } else if (tooMany) {
            high = s;
            s = (s + low) * 0.5;
        } else {
            low = s;
            s = (s + high) * 0.5;
        }
    }
}

void TexturePacking::accept(const SurfaceTransferTextureRecord& texture, const PackedAtlasList& atlases)
{
    logMessage(LOG_BENCH, 6, "UV-Packer Statistics");
    for (const std::unique_ptr<PackedAtlas>& atlas : atlases) {
        // Counts on over all textures, so if a yields two atlases and b one, the names are a_0,
        // a_1 and b_2.
        const int n = int(generated.size());
        std::unique_ptr<SurfaceTransferTextureRecord> copy(new SurfaceTransferTextureRecord(texture));
        // With the flag off, packing the resulting configuration again would keep this texture as
        // it is.
        copy->uvPackSettings.enabled.value = false;
        addSurfaceTransferTarget(*atlas, texture, *copy);
        copy->textureName.value = texture.textureName.value + "_" + std::to_string(n);
        // The share of texels covered by padded shape rectangles: 49152 used texels in a 256 x 256
        // atlas give 75%.
        const float coverage = float(atlas->usedTexels) * 100.0f / (float(atlas->width) * float(atlas->height));
        logMessage(LOG_BENCH, 6, "[%d] %dx%d, %3.1f%% coverage, generated name: %s", n, atlas->width, atlas->height,
            coverage, copy->textureName.value.c_str());
        generated.push_back(std::move(copy));
    }
}

} // namespace

bool packUVAtlases(const Scene& scene, const ZRConfigBase& inputConfig, ZRConfigBase& outputConfig, bool& packed,
    RenderIOInterface& progress, std::string& error)
{
    // The spatial allocator sizes its octree and its first search radius from these bounds.
    BoundingBox sceneBounds;
    scene.getInstanceBounds(RenderStats(SCENE_BOUNDS_MASK), sceneBounds);

    SurfaceTransferTextureList kept;
    SurfaceTransferTextureList toPack;
    int32_t total = 0;
    const ZRCTypeVector& textures = inputConfig.surfaceTransferSettings.targets;
    for (int i = 0; i < int(textures.size()); ++i) {
        const auto* texture = dynamic_cast<const SurfaceTransferTextureRecord*>(textures.at(i));
        if (!texture) {
            continue;
        }
        if (texture->uvPackSettings.enabled.value) {
            addSurfaceTransferTexture(toPack, *texture);
            // A texture's whole target count goes in, matching doneBefore, which grows by one per
            // shape.
            total += int32_t(texture->targetSurfaces.size());
        } else {
            addSurfaceTransferTexture(kept, *texture);
        }
    }
    if (toPack.empty()) {
        // Success without work: outputConfig is not written, and the flag tells the caller so.
        packed = false;
        return true;
    }
    packed = true;
    progress.setProgressTitle("UV-Packing");
    progress.startProgress();
    // The initialisers follow the order in which the fields are declared; reordering the fields
    // means reordering these.
    TexturePacking packing{inputConfig, scene, sceneBounds, progress, total, 0, {}};
    for (const std::unique_ptr<SurfaceTransferTextureRecord>& texture : toPack) {
        if (!packing.pack(*texture, error)) {
            // Leaves before endProgress and before outputConfig is touched.
            return false;
        }
    }
    progress.endProgress();
    ZRCTypeVector& targets = outputConfig.surfaceTransferSettings.targets;
    targets.clear();
    // Kept textures come first and generated ones after them, so the list order can differ from
    // the input.
    for (const SurfaceTransferTextureList* list : {&kept, &packing.generated}) {
        for (const std::unique_ptr<SurfaceTransferTextureRecord>& texture : *list) {
            targets.add(texture.get());
        }
    }
    return true;
}

} // namespace zr
