/*
 * Starts random paths from the samples of each tile and stores the light that their diffuse
 * bounces bring back in a cache. render settles how many paths a texel gets, then lets the base
 * class drive renderTile, which hands each sample that lands on a surface to tracePath. tracePath
 * and traceRay call each other, partly through the bounce functions, until the path ends, so
 * deposits are made on the way back, deepest vertex first. One ray counter is passed by reference
 * through that whole recursion. Tiles count on their own and add to the shared totals under
 * statsMutex.
 */
#include "ptcache/pathtracerprerenderer.h"

#include "frame/frame.h"
#include "gi/gisampling.h"
#include "gi/lightaccount.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/hilbert.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/renderio.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "ptcache/pathtracecommands.h"
#include "ptcache/pathtracercache.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "shading/extradataframeguard.h"
#include "shading/gimanager.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/outputmapper.h"
#include "tilerender/samplegenerator.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zr {

using namespace vecops;

namespace {

// Both comparisons fail for a NaN, which therefore comes back unchanged.
float clamp01(float v)
{
    return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

Color clampColor(const Color& c)
{
    return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a));
}

Color scaled(const Color& c, float s)
{
    return Color(c.r * s, c.g * s, c.b * s, c.a * s);
}

Color times(const Color& a, const Color& b)
{
    return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

Color plus(const Color& a, const Color& b)
{
    return Color(a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a);
}

// A zero vector comes back as it is, since dividing by its length would fill it with NaNs.
Vec3<float> normalizedOrZero(const Vec3<float>& v)
{
    const float l2 = lengthSquared(v);
    return l2 > 0.0f ? mul(v, 1.0f / std::sqrt(l2)) : v;
}

// Falls back to 0 when the pass has no render settings, so that the offsets computed from it still
// have a defined input.
float bias(const ShaderContext& context)
{
    const RenderSettingsBase* render = context.passData->renderSettings;
    return render ? render->bias.value : 0.0f;
}

} // namespace

PathTracerPreRenderer::PathTracerPreRenderer(const AASettingsBase& aaSettings_,
    IntersectionExtraDataRegistry* extraDataRegistry_, RenderExtraData* renderExtraData_, const GISettingsBase& gi_,
    PathTracerCache* cache_, bool prepassNeeded_, bool wholeSphereFirstBounce_)
    : TileRenderer(aaSettings_, extraDataRegistry_, renderExtraData_), cache(cache_), gi(&gi_),
      prepassNeeded(prepassNeeded_), wholeSphereFirstBounce(wholeSphereFirstBounce_),
      statsMutex(createMutex(true, true))
{
    const bool primaryIsPathTracer = primaryIntegratorRead(gi_) == LightIntegratorType::PathTracer;
    // Roulette sets in only past this depth. When the path tracer is the primary integrator that
    // is right after the first vertex; otherwise the first fgDepth bounces are spared absorption
    // as well.
    rouletteStartDepth = primaryIsPathTracer ? 0u : gi_.fgDepth.value;
    sampleDensity = gi_.ptAccuracy.value;
    const int d = gi_.ptDepth.value > 0 ? gi_.ptDepth.value : 0;
    // A depth setting of 4 absorbs one path in five at each vertex past the roulette start. A
    // setting of 0, or a negative one, gives 1, so there every path ends.
    absorptionProbability = 1.0f / float(d + 1);
    energyLimit = gi_.ptConservativeEnergyLimit.value;
    // The negated test also sends a NaN to the floor. The limit must stay above 0 because
    // tracePath scales reflectances by the limit over their sum.
    if (!(energyLimit > 0.001f)) {
        energyLimit = 0.001f;
    } else if (energyLimit > 1.0f) {
        energyLimit = 1.0f;
    }
    diffuseIllum = gi_.ptDiffuseIllum.value;
    specularIllum = gi_.ptSpecularIllum.value;
    transmissiveIllum = gi_.ptTransmissiveIllum.value;
    cacheDirectLight = cache_ && cache_->cachesDirectLight;
    preview = gi_.ptPreview.value;
}

PathTracerPreRenderer::~PathTracerPreRenderer()
{
    delete statsMutex;
}

// Places the probes at fixed positions with fixed sample values, so the estimate draws no random
// numbers and repeats exactly. For a region of 1024 x 512, 128 x 128 probes stand 8 x 4 texels
// apart; if 8192 of the 16384 meet a surface, the result is 524288 / 2 = 262144 texels.
double PathTracerPreRenderer::surfaceTexels(const Region& region, PassThreadData& threadData,
    SampleGenerator* generator)
{
    // At most 128 x 128 texel centres, evenly over the region: enough to
    // tell the share within a few per cent, cheap beside the paths.
    constexpr int64_t MOST = 128;
    const int64_t width = region.width(), height = region.height();
    // The 0 returned here tells render to keep the density from the settings, and the early exit
    // keeps nx * ny from being 0 in the final division.
    if (!region.valid || width <= 0 || height <= 0 || !generator) {
        return 0.0;
    }
    const int64_t nx = std::min(width, MOST), ny = std::min(height, MOST);
    int64_t surfaces = 0;
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
    for (int64_t j = 0; j < ny; ++j) {
        for (int64_t i = 0; i < nx; ++i) {
            ExtraDataFrameGuard frameGuard(threadData.extraDataManager);
            const float x = float(region.minX) + (float(i) + 0.5f) * float(width) / float(nx);
            const float y = float(region.minY) + (float(j) + 0.5f) * float(height) / float(ny);
            SampleRequest request{x, y, 0.5f, 0.5f, 0.5f, 0, 0, 0};
            // The ray, point and hit are reused for every probe, so they are prepared again before
            // the generator fills them.
            preparePrimarySample(ray, point, hit);
            generator->generate(request, ray, point, hit, threadData);
            surfaces += point.isSurface() ? 1 : 0;
        }
    }
    return double(width) * double(height) * double(surfaces) / double(nx * ny);
}

void PathTracerPreRenderer::render(Frame& frame, PassThreadData& master, SampleGenerator* generator,
    RenderIOInterface* io_)
{
    totalRays = 0;
    totalPaths = 0;
    maxPathLength = 0;
    // The statistics are cleared before this exit, so a frame without a prepass reports zeros and
    // not the counts of the frame before.
    if (!prepassNeeded) {
        return;
    }
    logMessage(LOG_PROGRESS, 5, "Path Tracer Rendering...");
    PassThreadData* own = new PassThreadData(master.ads, master.pass, master.renderSettings, master.lightSet,
        master.giManager, master.camera, master.extraDataManager, master.frameSettings, master.renderExtraData, true);
    // A light map of a small model (a prop in its room): its texels alone
    // would start too few paths to fill the room around it, where its
    // gathers land, so that it would read dark, and lighter with each
    // further target of the run. Its texels share at least as many starts
    // as the scene has squares of the cache's spacing, as a vertex or point
    // bake's do.
    sampleDensity = gi->ptAccuracy.value;
    // The density starts again from the settings on each render, so a raise made for one frame
    // does not carry over to the next.
    if (cache && cache->servesSmallModels && master.frameSettings) {
        const double starts = surfaceTexels(master.frameSettings->getRenderRegion(), *own, generator);
        if (starts > 0.0) {
            // The raise never goes below the density of the settings unless MAX_COVER_PATHS caps
            // it. With 50000 covering paths wanted and 1000 texels on surfaces, each texel gets 50
            // paths, if the settings do not already ask for more.
            sampleDensity = float(std::min(std::max(double(sampleDensity), prepassCoverPaths(*cache) / starts),
                MAX_COVER_PATHS));
        }
    }
    logMessage(LOG_INFO, 5, "Number of paths per texel or pixel : %f", double(sampleDensity));
    TileRenderer::render(frame, *own, generator, io_);
    logMessage(LOG_INFO, 5, "Total traced paths  : %d", int(totalPaths));
    logMessage(LOG_INFO, 5, "Total traced rays   : %d", int(totalRays));
    // No path at all prints 0 rather than the 0 / 0 of the ratio.
    const float average = totalPaths ? float(totalRays) / float(totalPaths) : 0.0f;
    logMessage(LOG_INFO, 5, "Average path length : %f", double(average));
    logMessage(LOG_INFO, 5, "Maximum path length : %d", int(maxPathLength));
    // The rays were counted in the prepass's own thread data, so its counter has to be merged into
    // the master's before that data is deleted.
    master.rayCounter.merge(own->rayCounter);
    delete own;
}

void PathTracerPreRenderer::renderTile(Frame& frame, const std::string& layerName, TileRect& tile,
    const Region& region, PassThreadData& threadData, SampleGenerator* generator, AntialiasInterface*)
{
    // x1 and y1 are the tile's last column and row, hence the + 1 here and again where the preview
    // is pasted.
    const int32_t W = tile.x1 - tile.x0 + 1;
    const int32_t H = tile.y1 - tile.y0 + 1;
    if (W <= 0 || H <= 0) {
        return;
    }
    // The tile's position alone picks its random sequence, whichever thread
    // renders it.
    const uint32_t seed = uint32_t(region.maxX - region.minX) * uint32_t(tile.y0) + uint32_t(tile.x0);
    RandomGenerator& rng = threadData.getRandom();
    rng.seed(int32_t(seed));

    // Number of four-float colours that one pixel takes in the preview buffer. The path's colour
    // goes into the first of them and the others stay 0.
    const int32_t C = wideOutputMapper ? int32_t(wideOutputMapper->getSize() / 4) : 1;
    std::vector<Color> colours;
    std::vector<uint32_t> counts;
    if (preview) {
        colours.assign(size_t(C) * size_t(W) * size_t(H), Color(0.0f, 0.0f, 0.0f, 0.0f));
        counts.assign(size_t(W) * size_t(H), 0u);
    }

    // Splits the tile into nx by ny strata of nearly square shape. A 32 x 32 tile at density 0.5
    // gives n = 513, nx = 22 and ny = 23, so 506 paths start, each from a cell of about 1.45 x
    // 1.39 pixels.
    const int64_t n = int64_t(float(W * H) * sampleDensity + 1.0f);
    const int64_t nx = std::max<int64_t>(1, int64_t(std::sqrt(float(W) * float(n) / float(H))));
    const int64_t ny = n / nx;
    const float sx = float(W) / float(nx);
    // ny is 0 when nx exceeds n, as can happen in a wide, flat tile; the maximum only keeps this
    // division finite, and the loop over rows then does not run.
    const float sy = float(H) / float(std::max<int64_t>(ny, 1));
    // Offsets stay inside the tile even when rounding reaches its edge.
    const float maxX = std::nextafter(float(W), 0.0f);
    const float maxY = std::nextafter(float(H), 0.0f);

    uint32_t tileRays = 0;
    uint32_t tilePaths = 0;
    uint32_t tileMax = 0;
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
    // Every stratum gets one sample: rows j < ny, columns i < nx.
    for (int64_t j = 0; j < ny; ++j) {
        // An aborted tile leaves at once: it pastes no preview and adds nothing to the statistics.
        if (io->isAborted()) {
            return;
        }
        for (int64_t i = 0; i < nx; ++i) {
            ExtraDataFrameGuard frameGuard(threadData.extraDataManager);
            // Each number is drawn in a statement of its own, which fixes the order of the draws.
            // Reordering them, or adding one, changes every later path of the tile.
            const float u1 = rng.nextFloat();
            const float u2 = rng.nextFloat();
            const float fx = std::min((float(i) + u1) * sx, maxX);
            const float fy = std::min((float(j) + u2) * sy, maxY);
            const float r1 = rng.nextFloat();
            const float r2 = rng.nextFloat();
            const float r3 = rng.nextFloat();
            SampleRequest request{float(tile.x0) + fx, float(tile.y0) + fy, r2, r3, r1, 0, 0, 0};
            preparePrimarySample(ray, point, hit);
            generator->generate(request, ray, point, hit, threadData);
            ShaderContext context(&point, &ray, &threadData);
            // The whole path takes one shadow ray per light.
            context.secondary = true;
            Color colour(0.0f, 0.0f, 0.0f, 0.0f);
            // A sample that misses all surfaces still counts as a path, with 0 rays, and so lowers
            // the average length.
            if (point.isSurface()) {
                uint32_t depth = 0;
                tracePath(colour, context, depth);
                tileRays += depth;
                tileMax = std::max(tileMax, depth);
            } else if (preview) {
                shadeSurfacePoint(context, colour);
            }
            if (preview) {
                // fx and fy are strictly below W and H, so truncating them gives a valid index: in
                // a tile 32 wide the last column is 31.
                const size_t pixel = size_t(fx) + size_t(fy) * size_t(W);
                colours[pixel * size_t(C)] = plus(colours[pixel * size_t(C)], colour);
                ++counts[pixel];
            }
            ++tilePaths;
        }
    }

    if (preview) {
        // At low densities many pixels receive no path. Walking the tile along a Hilbert curve
        // fills each of them with the last averaged colour before it, which lies nearby since the
        // curve moves between neighbours. Pixels ahead of the first painted one stay black.
        std::vector<Vec2<float>> cells;
        HilbertCurve().generate(W, H, cells);
        Color last(0.0f, 0.0f, 0.0f, 0.0f);
        for (const Vec2<float>& cell : cells) {
            const size_t pixel = size_t(cell.x) + size_t(cell.y) * size_t(W);
            if (pixel >= counts.size()) {
                continue;
            }
            Color& c = colours[pixel * size_t(C)];
            if (counts[pixel] > 0) {
                c = scaled(c, 1.0f / float(counts[pixel]));
                last = c;
            } else {
                c = last;
            }
        }
        // The paste rectangle is relative to the region's corner and its upper bounds are
        // exclusive.
        const int32_t x0 = tile.x0 - region.minX;
        const int32_t y0 = tile.y0 - region.minY;
        const int32_t x1 = tile.x1 - region.minX + 1;
        const int32_t y1 = tile.y1 - region.minY + 1;
        const Region paste(x0, y0, x1, y1, x0 <= x1 && y0 <= y1);
        if (wideOutputMapper) {
            frame.pasteCustomFloatRegion(layerName, paste, reinterpret_cast<const float*>(colours.data()), -1);
        } else {
            frame.pasteColorRegion(layerName, paste, colours.data(), -1);
        }
    }

    // The lock is taken once per tile, after all tracing, so threads do not contend for it on
    // every path.
    ScopedLock lock(statsMutex);
    maxPathLength = std::max(maxPathLength, tileMax);
    totalRays += tileRays;
    totalPaths += tilePaths;
}

void PathTracerPreRenderer::tracePath(Color& out, ShaderContext& context, uint32_t& depth, FirstSide side)
{
    const ShadingIntersection& hit = *context.hit;
    // An object that casts no GI ends the path in black, before any light is summed or any deposit
    // made.
    if (!(hit.renderFlags & RF_CAST_GI)) {
        out = Color(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    const SurfaceShaderInterface* shader = hit.material ? hit.material->surfaceShader : nullptr;
    const ShadingSampleInterface* sample = shader ? shader->sample : nullptr;
    Color T(0.0f, 0.0f, 0.0f, 0.0f), D = T, S = T, E = T;
    if (sample) {
        sample->getTransparency(T, context);
        sample->getDiffuse(D, context);
        sample->getSpecular(S, context);
        sample->getIncandescence(E, context);
        if (context.passData->giManager) {
            context.passData->giManager->adjustGIMaterialColors(*sample, D, S);
        }
        E = scaled(E, gi->emissiveScale.value * sample->getEmissiveGIScale());
    }
    // Diffuse reflection gets only what transparency leaves over: T = 0.25 and D = 0.8 give 0.6.
    // This uses T before it is clamped, so the clamp of D below also catches a negative result.
    D = times(Color(1.0f - T.r, 1.0f - T.g, 1.0f - T.b, 1.0f - T.a), D);
    T = clampColor(T);
    D = clampColor(D);
    S = clampColor(S);
    // Emission is kept from going negative but has no upper bound, as it is a light source and not
    // a share of the arriving light.
    E.r = E.r > 0.0f ? E.r : 0.0f;
    E.g = E.g > 0.0f ? E.g : 0.0f;
    E.b = E.b > 0.0f ? E.b : 0.0f;
    // Bounds the light a surface can pass on by its strongest channel. With a limit of 0.8 and T,
    // D and S of 0.25, 0.6 and 0.35, the sum 1.2 gives k = 0.667 and the three become 0.167, 0.4
    // and 0.233. One factor for all channels and lobes keeps their proportions.
    const float m = std::max({energyLimit, T.r + D.r + S.r, T.g + D.g + S.g, T.b + D.b + S.b});
    if (m > energyLimit) {
        const float k = energyLimit / m;
        T = scaled(T, k);
        D = scaled(D, k);
        S = scaled(S, k);
    }
    Color direct;
    if (depth == 0) {
        // What the cache holds of a path's first vertex is read where
        // gathers land, as light that has bounced: each light's light there
        // is under its scale for gather rays, not under the one for the
        // ray that placed the vertex. Only the scale changes: the ray keeps
        // its type for everything else the lights read.
        const uint8_t own = context.lightScaleRayType;
        context.lightScaleRayType = RAY_FINAL_GATHER;
        context.sumLightsExcluding(direct, hit.position, hit.normal);
        context.lightScaleRayType = own;
    } else {
        context.sumLightsExcluding(direct, hit.position, hit.normal);
    }

    Color diffuse(0.0f, 0.0f, 0.0f, 0.0f), specular = diffuse, transmit = diffuse;
    const auto mean = [](const Color& c) { return clamp01((c.r + c.g + c.b) / 3.0f); };
    // A lobe that is switched off gets probability 0, so its light stays black in the final sum.
    float pd = diffuseIllum ? mean(D) : 0.0f;
    float ps = specularIllum ? mean(S) : 0.0f;
    float pt = transmissiveIllum ? mean(T) : 0.0f;
    const float survival = depth > rouletteStartDepth ? 1.0f - absorptionProbability : 1.0f;
    const float sum = pd + ps + pt;
    // Black surfaces, and those whose lobes are all switched off, still send a diffuse bounce. It
    // adds little or nothing to the path's own colour, but the light it finds can still be
    // deposited for lookups at this point.
    if (sum < 0.001f) {
        pd = survival;
        ps = pt = 0.0f;
    } else {
        // The shares are stretched to add up to the survival chance. Means of 0.3, 0.1 and 0.1
        // with survival 0.8 become 0.48, 0.16 and 0.16: u up to 0.16 reflects, up to 0.64 bounces
        // diffusely, below 0.8 transmits, and the rest is absorbed.
        pd *= survival / sum;
        ps *= survival / sum;
        pt *= survival / sum;
    }
    const float total = pd + ps + pt;
    const float u = context.getRandom().nextFloat();
    // A path that is absorbed or has reached the depth cap still returns its direct light and
    // emission.
    if (depth < maxPathDepth && u < total) {
        // A lobe of probability 0 is never taken, also where u is 0 or the
        // shares round short of the total.
        if (ps > 0.0f && u <= ps) {
            traceSpecularBounce(specular, context, depth);
            // Dividing by the chance of the lobe makes up for the paths that did not take it: at
            // ps = 0.16 a returned 1 counts as 6.25.
            specular = scaled(specular, 1.0f / ps);
        } else if (pd > 0.0f && (u <= ps + pd || pt <= 0.0f)) {
            Color R;
            // A deposit is the light arriving about the normal, cosine
            // weighted: the lookups take it for irradiance over pi. A
            // bounce of the whole sphere that leaves behind the surface
            // carries its path on but deposits nothing.
            bool deposits = true;
            if (depth == 0 && wholeSphereFirstBounce) {
                deposits = traceSphereBounce(R, context, depth, side);
            } else {
                // Far from the origin the bounce leaves along its own line,
                // as gathers do: moved along the normal by a float spacing
                // it may still start behind a surface that is not
                // axis-aligned and find that surface's back.
                const Vec3<float> direction = sampleCosineHemisphere(context.getRandom(), hit.normal);
                Ray ray = spawn(context, RAY_FINAL_GATHER,
                    offsetRayOrigin(hit.position, hit.normal, direction, bias(context)), direction);
                traceRay(R, ray, context, depth);
            }
            // R goes in without the division by pd, because the cache wants the arriving light
            // itself; the choice of lobe weighs only on the path's own colour.
            if (deposits && (hit.renderFlags & RF_RECEIVE_GI)) {
                deposit(context, cacheDirectLight ? plus(R, direct) : R, sample, depth);
            }
            diffuse = scaled(R, 1.0f / pd);
        } else if (pt > 0.0f) {
            const float eta = sample && sample->isRefractive() ? sample->getRefractiveIndex(context) : 1.0f;
            traceTransmissionBounce(transmit, context, eta, depth);
            transmit = scaled(transmit, 1.0f / pt);
        }
    }
    // At most one of diffuse, specular and transmit is non-zero, as each vertex follows a single
    // lobe.
    out = plus(plus(plus(times(plus(direct, diffuse), D), E), times(specular, S)), times(transmit, T));
}

void PathTracerPreRenderer::deposit(ShaderContext& context, const Color& value, const ShadingSampleInterface* sample,
    uint32_t depth)
{
    Color v = value;
    adjustGIIntensitySaturation(*gi, sample, depth == 0 ? 0 : 1, v);
    const float irradiance[3] = {v.r, v.g, v.b};
    cache->addSample(context, irradiance);
}

Ray PathTracerPreRenderer::spawn(const ShaderContext& context, uint8_t type, const Vec3<float>& origin,
    const Vec3<float>& direction)
{
    // Copying the parent also hands down its weight, which holds the index of the medium;
    // reflected and diffuse children therefore stay in the parent's medium.
    Ray ray(*context.ray);
    assignRayId(ray);
    ray.type = type;
    ray.origin = origin;
    ray.direction = direction;
    return ray;
}

void PathTracerPreRenderer::traceRay(Color& out, Ray& ray, ShaderContext& parent, uint32_t& depth)
{
    // The counter is not taken back when the recursion returns, so a caller then finds the rays of
    // the whole path in it, not its own depth.
    ++depth;
    PassThreadData& thread = *parent.passData;
    Intersection found;
    found.clear();
    if (thread.ads->intersectUnbounded(ray, found, thread.rayCounter)) {
        ExtraDataFrameGuard frameGuard(thread.extraDataManager);
        // The record and the ray live in this stack frame and the child context points to them, so
        // the rest of the path has to finish before this block is left.
        ShadingIntersection record;
        IntersectionConverter converter(found, ray, record, thread);
        found.primitive->accept(converter);
        ShaderContext child(&record, &ray, &thread);
        child.secondary = parent.secondary;
        tracePath(out, child, depth);
        return;
    }
    // A miss has no record of its own, so the context borrows the parent's hit and pairs it with
    // the new ray.
    ShaderContext child(parent.hit, &ray, &thread);
    child.secondary = parent.secondary;
    shadeSurfacePoint(child, out);
}

void PathTracerPreRenderer::traceSpecularBounce(Color& out, ShaderContext& context, uint32_t& depth)
{
    const ShadingIntersection& hit = *context.hit;
    const Vec3<float> d = context.ray->direction;
    const Vec3<float> n = dot(d, hit.normal) > 0.0f ? neg(hit.normal) : hit.normal;
    // Mirrors d about the normal: (0.6, -0.8, 0) at a normal of (0, 1, 0) leaves as (0.6, 0.8, 0).
    // Normalizing removes the rounding error that would build up over many bounces.
    const Vec3<float> r = normalizedOrZero(sub(d, mul(n, 2.0f * dot(d, n))));
    const float offset = surfaceOffset(hit.position, bias(context));
    Ray ray = spawn(context, RAY_REFLECTION, add(hit.position, mul(hit.geometricNormal, offset)), r);
    traceRay(out, ray, context, depth);
}

// Snell's law in vector form, for n facing the incoming ray. At 45 degrees from index 1 into 1.5,
// the ratio is 0.667 and k = 0.778, so the child bends towards -n. Leaving again at 45 degrees,
// the ratio is 1.5 and k = -0.125, which means total reflection.
TransmittedChild transmitChild(const Vec3<float>& d, const Vec3<float>& n, float medium, float eta)
{
    const float c = dot(n, d);
    // A ray whose medium already has this surface's index is taken to be leaving it, into index 1.
    // The exact comparison works because entering stored that same eta as the medium.
    const bool entering = medium != eta;
    const float ratio = entering ? medium / eta : medium;
    const float k = 1.0f - ratio * ratio * (1.0f - c * c);
    TransmittedChild child;
    if (k < 0.0f) {
        child.direction = sub(d, mul(n, 2.0f * c));
        child.medium = medium;
    } else {
        child.direction = sub(mul(sub(d, mul(n, c)), ratio), mul(n, std::sqrt(k)));
        child.medium = entering ? eta : 1.0f;
    }
    child.direction = normalizedOrZero(child.direction);
    child.side = dot(child.direction, n) > 0.0f ? 1.0f : -1.0f;
    return child;
}

void PathTracerPreRenderer::traceTransmissionBounce(Color& out, ShaderContext& context, float eta, uint32_t& depth)
{
    const ShadingIntersection& hit = *context.hit;
    const TransmittedChild child = transmitChild(context.ray->direction, hit.normal, context.ray->weight, eta);
    const float offset = surfaceOffset(hit.position, bias(context));
    // The origin moves to the side the child leaves through: below the surface when refracted,
    // above it when totally reflected. On the other side the ray would meet this same surface
    // again.
    Ray ray = spawn(context, RAY_REFRACTION, add(hit.position, mul(hit.normal, child.side * offset)), child.direction);
    ray.weight = child.medium;
    traceRay(out, ray, context, depth);
}

bool PathTracerPreRenderer::traceSphereBounce(Color& out, ShaderContext& context, uint32_t& depth, FirstSide side)
{
    const ShadingIntersection& hit = *context.hit;
    RandomGenerator& rng = context.getRandom();
    // Either side, cosine weighted about it: a bounce on the normal's side
    // is a sample of the light arriving there as every other diffuse
    // bounce is, whichever share of the bounces goes there.
    const bool front = side == FirstSide::Drawn ? rng.nextFloat() < 0.5f : side == FirstSide::Front;
    const Vec3<float> about = front ? hit.normal : neg(hit.normal);
    const Vec3<float> direction = sampleCosineHemisphere(rng, about);
    const float offset = surfaceOffset(hit.position, bias(context));
    Ray ray = spawn(context, RAY_FINAL_GATHER, add(hit.position, mul(hit.normal, offset)), direction);
    traceRay(out, ray, context, depth);
    return front;
}

} // namespace zr
