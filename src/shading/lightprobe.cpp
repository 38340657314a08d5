/*
 * Turns a latitude-longitude environment image into a set of directional lights, one per image
 * region. The constructor reads the image, halves it recursively into 2^depth regions of roughly
 * equal weighted luminance, and keeps each region's energy and direction; the pixels are dropped
 * afterwards. Diffuse light is the sum over these regions with a shadow ray for each, while
 * highlights come from separate sub-lights. Those refer to the probe by pointer and to a region by
 * index, so the probe must outlive them and its region list must stay as the constructor left it.
 */
#include "shading/lightprobe.h"

#include "imageio/colorserializer.h"
#include "imageio/imagereader.h"
#include "passes/passthreaddata.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/vecops.h"
#include "scene/extradata.h"
#include "scene/scene.h"
#include "schema/environmentsettings.h"
#include "shading/colorops.h"
#include "shading/lightprobeemitter.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "texture/texturefactory.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zr {

using colorops::luminance;

// The probe's pixels while the regions are built: colours, their
// luminances and the sine weight of each row.
struct KDHDRLight::Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Color> pixels;
    std::vector<float> lum;
    std::vector<float> rowWeights;

    // Widened before multiplying, so a large image does not overflow 32 bits.
    size_t at(int32_t x, int32_t y) const { return size_t(y) * size_t(width) + size_t(x); }
};

namespace {

// A region has a direction but no position, so shadow rays aim at a point this far along it.
const float SHADOW_REACH = 1e16f;

// One step of a split search: done when both sides weigh the same, else the
// bounds close in on the lighter side's way; done when they meet.
bool searchDone(float sa, float sb, int32_t m, int32_t& lo, int32_t& hi)
{
    if (sa == sb) {
        return true;
    }
    // With bounds 0 and 8 and a cut at 4, a heavier upper side raises lo to 4 and the next cut is
    // 6. A NaN sum fails this test and lowers hi, so the search still ends.
    if (sb > sa) {
        lo = m;
    } else {
        hi = m;
    }
    return std::abs(lo - hi) < 2;
}

int64_t areaOf(const Region& r)
{
    return int64_t(r.maxX - r.minX) * int64_t(r.maxY - r.minY);
}

} // namespace

// Finds the smallest k with 2^k at least `samples`: 100 gives 7, for 128 regions, and 0 or 1 gives
// a single region. A negative count turns into a huge unsigned one, runs past 30 and also gives 0,
// as does a count above 2^30.
int32_t KDHDRLight::depthForSamples(int32_t samples)
{
    const uint32_t wanted = uint32_t(samples);
    int32_t k = 0;
    while (k <= 30 && wanted > (uint32_t(1) << k)) {
        ++k;
    }
    if (k > 30) {
        return 0;
    }
    if (k > MAX_DEPTH) {
        logMessage(LOG_WARNING, 6, "iblSamples %d asks for more than 1048576 light probe regions, using 1048576",
            samples);
        return MAX_DEPTH;
    }
    return k;
}

KDHDRLight::KDHDRLight(const EnvironmentSettingsBase& settings, TextureFactory& factory) : LightSource("KDHDRLight")
{
    depth = depthForSamples(settings.iblSamples.value);
    bandingVsNoise = settings.iblBandingVsNoise.value;
    // A pixel covers (2 pi / width) x (pi / height) x sine of solid angle, while the region
    // energies carry only sine / (width x height). The missing 2 pi squared, divided by pi for a
    // diffuse surface, is the 2 pi applied here.
    scale = float(double(settings.iblIntensity.value * 2.0f) * M_PI);
    domeRotation = float(double(settings.iblTurnDome.value) * M_PI / 180.0);
    specularBoost = settings.iblSpecularBoost.value;
    emitDiffuse = settings.iblEmitDiffuse.value;
    emitSpecular = settings.iblEmitSpecular.value;
    shadows = settings.iblShadows.value;
    yUp = !settings.iblSwapYZ.value;
    setDiffuse(emitDiffuse);
    // The probe itself gives no highlights; createSpecularSubLights adds one light per region for
    // them.
    setSpecular(false);

    ImageInfo format;
    format.bitsPerChannel = 8;
    format.grayscale = false;
    format.alpha = false;
    std::unique_ptr<ImageReader> reader(
        factory.createImageReader(settings.iblImageFile.value, "R", "G", "B", "A", format));
    if (!reader || reader->getWidth() <= 0 || reader->getHeight() <= 0) {
        logMessage(LOG_ERROR, 6, "Error reading IBL lightprobe");
        // A width of 0 marks a probe without an image: illuminate then returns black, and the
        // empty region list yields no sub-lights.
        width = 0;
        return;
    }
    Image image;
    image.width = width = reader->getWidth();
    image.height = height = reader->getHeight();
    const size_t pixelCount = size_t(width) * size_t(height);
    image.pixels.assign(pixelCount, Color::BLACK);
    ColorSerializerT<float, 4> serializer;
    reader->readPixels(Vec2<int>(0, 0), Vec2<int>(width - 1, height - 1), image.pixels.data(), serializer);
    reader.reset();
    // Regions are half-open, their maxima one past the last pixel, unlike the corner passed to the
    // reader.
    imageRegion = Region(0, 0, width, height, true);

    image.lum.resize(pixelCount);
    for (size_t i = 0; i < pixelCount; ++i) {
        image.lum[i] = luminance(image.pixels[i]);
    }
    image.rowWeights.resize(size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        // Rows near the poles cover less of the sphere. For a height of 4 the weights are 0,
        // 0.707, 1 and 0.707.
        image.rowWeights[size_t(y)] = float(std::sin(M_PI * (double(float(y)) / double(float(height)))));
    }
    pixelWeight = 1.0f / float(int64_t(height) * int64_t(width));

    // The recursion yields exactly this many regions, empty ones included.
    regions.reserve(size_t(1) << depth);
    buildRegions(image, imageRegion, depth);

    // The directions are summed unweighted: bright parts of the image are cut into more regions
    // and so already count more. If they cancel out, +Y stands in, as a zero vector cannot be
    // normalised.
    Vec3<float> sum(0.0f, 0.0f, 0.0f);
    for (const ProbeRegion& r : regions) {
        sum = vecops::add(sum, r.direction);
    }
    dominantDirection = vecops::lengthSquared(sum) == 0.0f ? Vec3<float>(0.0f, 1.0f, 0.0f) : vecops::normalized(sum);

    // Smallest regions come first, and ties keep their build order. This must be done before
    // sub-lights are made, since they store indices into the list.
    std::stable_sort(regions.begin(), regions.end(),
        [](const ProbeRegion& a, const ProbeRegion& b) { return areaOf(a.region) < areaOf(b.region); });
    // Jitter moves only shadow rays, so without shadows it is turned off.
    if (!shadows) {
        bandingVsNoise = 0.0f;
    }
    if (settings.iblEmitPhotons.value) {
        photonEmitter = new KDHDRLightPhotonEmitter(*this, settings.iblGlobalPhotons.value,
            settings.iblCausticsPhotons.value, float(settings.iblPhotonEnergy.value) * settings.iblIntensity.value);
    }
}

KDHDRLight::~KDHDRLight()
{
    delete photonEmitter;
}

// Each level doubles the count, so 2 levels give 4 regions. An empty region is split like any
// other and ends as black leaves.
void KDHDRLight::buildRegions(const Image& image, const Region& region, int32_t levels)
{
    if (levels == 0) {
        regions.push_back(ProbeRegion{region, regionEnergy(image, region), regionDirection(region, false)});
        return;
    }
    Region a(0, 0, 0, 0, true), b(0, 0, 0, 0, true);
    const float rows = float(region.maxY - region.minY);
    // A region of 4 columns and 8 rows is cut across its rows at weight 1 (8 > 4), but across its
    // columns at weight 0.4 (3.2 < 4).
    if (rows * image.rowWeights[size_t((region.minY + region.maxY) / 2)] > float(region.maxX - region.minX)) {
        splitRows(image, region, a, b);
    } else {
        splitColumns(image, region, a, b);
    }
    buildRegions(image, a, levels - 1);
    buildRegions(image, b, levels - 1);
}

// Searches for the column where both weighted sums balance; a and b keep the last cut tried. One
// row of luminances 1, 1, 1, 5 is cut at 2 (2 against 6), then at 3 (3 against 5), and ends there.
// A region one column wide gives an empty a and all of itself to b.
void KDHDRLight::splitColumns(const Image& image, const Region& r, Region& a, Region& b) const
{
    int32_t lo = r.minX, hi = r.maxX;
    for (;;) {
        const int32_t m = (lo + hi) / 2;
        a = Region(r.minX, r.minY, m, r.maxY, m >= r.minX && r.maxY >= r.minY);
        b = Region(m, r.minY, r.maxX, r.maxY, r.maxX >= m && r.maxY >= r.minY);
        float sa = 0.0f, sb = 0.0f;
        for (int32_t y = r.minY; y < r.maxY; ++y) {
            const float* row = image.lum.data() + image.at(0, y);
            float left = 0.0f, right = 0.0f;
            for (int32_t x = r.minX; x < m; ++x) {
                left += row[x];
            }
            for (int32_t x = m; x < r.maxX; ++x) {
                right += row[x];
            }
            sa += image.rowWeights[size_t(y)] * left;
            sb += image.rowWeights[size_t(y)] * right;
        }
        if (searchDone(sa, sb, m, lo, hi)) {
            return;
        }
    }
}

void KDHDRLight::splitRows(const Image& image, const Region& r, Region& a, Region& b) const
{
    // A row's sum does not depend on where the rows are cut.
    std::vector<float> rowSums(size_t(r.maxY - r.minY), 0.0f);
    for (int32_t y = r.minY; y < r.maxY; ++y) {
        const float* row = image.lum.data() + image.at(0, y);
        float s = 0.0f;
        for (int32_t x = r.minX; x < r.maxX; ++x) {
            s += row[x];
        }
        rowSums[size_t(y - r.minY)] = s;
    }
    int32_t lo = r.minY, hi = r.maxY;
    for (;;) {
        const int32_t m = (lo + hi) / 2;
        a = Region(r.minX, r.minY, r.maxX, m, m >= r.minY && r.maxX >= r.minX);
        b = Region(r.minX, m, r.maxX, r.maxY, r.maxY >= m && r.maxX >= r.minX);
        float sa = 0.0f, sb = 0.0f;
        for (int32_t y = r.minY; y < m; ++y) {
            // Weights are indexed by image row, the cached sums by row within the region.
            sa += image.rowWeights[size_t(y)] * rowSums[size_t(y - r.minY)];
        }
        for (int32_t y = m; y < r.maxY; ++y) {
            sb += image.rowWeights[size_t(y)] * rowSums[size_t(y - r.minY)];
        }
        if (searchDone(sa, sb, m, lo, hi)) {
            return;
        }
    }
}

Color KDHDRLight::regionEnergy(const Image& image, const Region& r) const
{
    Color e = Color::BLACK;
    for (int32_t y = r.minY; y < r.maxY; ++y) {
        const float w = image.rowWeights[size_t(y)];
        const Color* row = image.pixels.data() + image.at(0, y);
        for (int32_t x = r.minX; x < r.maxX; ++x) {
            e = Color(e.r + row[x].r * w, e.g + row[x].g * w, e.b + row[x].b * w, e.a + row[x].a * w);
        }
    }
    // An empty region has nothing to scale and stays black.
    if (areaOf(r) > 0 && luminance(e) > 0.0f) {
        e = colorops::mul(e, pixelWeight);
    }
    return e;
}

// Maps the region's centre to a unit vector: u runs once around the axis and v from pole to pole.
// With no rotation and Y up, u 0 and v 0.5 give (1, 0, 0), and v 0 gives straight down.
Vec3<float> KDHDRLight::regionDirection(const Region& r, bool jitter) const
{
    const float w = float(width), h = float(height);
    float u = (float(r.minX) / w + float(r.maxX) / w) * 0.5f;
    float v = (float(r.minY) / h + float(r.maxY) / h) * 0.5f;
    if (jitter && bandingVsNoise >= 0.0001f) {
        const float rho1 = nextGlobalRandom();
        // A random number of 0 shifts by plus half the region's width times bandingVsNoise and 1
        // by minus that, so 1 spreads rays over the whole region and 0.5 over its middle half.
        u = u + (float(r.maxX) / w - float(r.minX) / w) * 0.5f * bandingVsNoise * (1.0f - 2.0f * rho1);
        const float rho2 = nextGlobalRandom();
        v = v + (float(r.maxY) / h - float(r.minY) / h) * 0.5f * bandingVsNoise * (1.0f - 2.0f * rho2);
    }
    const float phi = float(double(domeRotation) + 2.0 * M_PI * double(u));
    const float theta = float(M_PI - M_PI * double(v));
    const Vec3<float> d(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
    // A rotation that takes the Z axis to Y, so handedness is kept.
    return yUp ? Vec3<float>(d.x, d.z, -d.y) : d;
}

// Keeps the order of the region list, so entry i matches entry i of getRegionDirections.
void KDHDRLight::getRegionEnergies(std::vector<Color>& out) const
{
    out.clear();
    for (const ProbeRegion& r : regions) {
        out.push_back(r.energy);
    }
}

void KDHDRLight::getRegionDirections(std::vector<Vec3<float>>& out) const
{
    out.clear();
    for (const ProbeRegion& r : regions) {
        out.push_back(r.direction);
    }
}

// The cosine uses each region's fixed direction and only the shadow ray is jittered, so noise
// appears in shadows and not in unshadowed light.
void KDHDRLight::illuminate(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& context, bool)
{
    if (width == 0 || !emitDiffuse) {
        out = Color::BLACK;
        return;
    }
    IntersectionExtraDataManager* extra = context.passData ? context.passData->extraDataManager : nullptr;
    const Instance* self = context.hit ? context.hit->instance : nullptr;
    Color S = Color::BLACK;
    for (const ProbeRegion& r : regions) {
        const float k = vecops::dot(N, r.direction);
        // Written as a negation so that a NaN cosine is skipped too, and regions behind the
        // surface cost no ray.
        if (!(k > 0.0f)) {
            continue;
        }
        const Color C = colorops::mul(r.energy, k);
        const Vec3<float> dJ = regionDirection(r.region, true);
        if (shadows) {
            // Each push must meet its pop after the trace, or the frames would pile up region by
            // region.
            if (extra) {
                extra->push();
            }
            Color T;
            context.traceShadowRay(T, P, vecops::add(P, vecops::mul(dJ, SHADOW_REACH)), index, self);
            S = colorops::add(S, colorops::mul(C, T));
            if (extra) {
                extra->pop();
            }
        } else {
            S = colorops::add(S, C);
        }
    }
    out = colorops::mul(S, scale);
}

void KDHDRLight::createSpecularSubLights(KDHDRLight& probe, Scene& scene)
{
    if (probe.specularBoost == 0.0f || !probe.emitSpecular) {
        return;
    }
    for (size_t i = 0; i < probe.regions.size(); ++i) {
        scene.addLight(new KDSpecularSubLight(&probe, int32_t(i)), {}, LIGHT_LINK_NONE);
    }
}

// The colour and direction are fixed here from the region's energy and centre. Diffuse stays off
// because the probe's illuminate already adds that share.
KDSpecularSubLight::KDSpecularSubLight(const KDHDRLight* probe_, int32_t regionIndex_)
    : LightSource("SpecularSublight"), probe(probe_), regionIndex(regionIndex_)
{
    const ProbeRegion& region = probe->regions[size_t(regionIndex)];
    colour = colorops::mul(region.energy, probe->specularBoost);
    direction = probe->regionDirection(region.region, false);
    setAmbient(false);
    setDiffuse(false);
    setSpecular(true);
    setCastShadows(probe->shadows);
}

void KDSpecularSubLight::shadowColor(Color& out, const Vec3<float>& P, ShaderContext& context, float)
{
    // White means unshadowed, as the result is a transparency.
    if (!context.shadowsEnabled() || !(components & ComponentShadow)) {
        out = Color::WHITE;
        return;
    }
    // Jittered anew on each call, so shadow edges soften over samples while the highlight's
    // direction stays put.
    const Vec3<float> dJ = probe->regionDirection(probe->regions[size_t(regionIndex)].region, true);
    context.traceShadowRay(out, P, vecops::add(P, vecops::mul(dJ, 1e16f)),
        index, context.hit ? context.hit->instance : nullptr);
}

} // namespace zr
