// The image-based light probe: a latitude-longitude HDR image cut by a KD
// split into 2^depth regions of about equal sin-weighted luminance, each a
// distant light from its centre's direction (in the manner of median-cut
// light probe sampling, Debevec, "A median cut algorithm for light probe
// sampling", 2005), with one jittered shadow ray per region; the specular
// sub-lights carry its highlights.
#pragma once

#include "frame/region.h"
#include "scene/lightsource.h"

#include <cstdint>
#include <vector>

namespace zr {

class EnvironmentSettingsBase;
class Scene;
class TextureFactory;

struct ProbeRegion {
    Region region;
    Color energy;
    // Unit, never jittered.
    Vec3<float> direction;
};

class KDHDRLight final : public LightSource {
public:
    static constexpr int32_t MAX_DEPTH = 20;

    // Reads "iblImageFile" through the factory's readers and builds the
    // regions; "iblPhotonEnergy" is taken as the loader scaled it. A probe
    // that cannot be read logs once and leaves a light that shades black.
    KDHDRLight(const EnvironmentSettingsBase& settings, TextureFactory& factory);
    ~KDHDRLight() override;

    // The sum over the regions above the normal of energy x cosine, each
    // times its shadow ray's transmission when shadows are on, times
    // 2 pi "iblIntensity". The shadow flag is not read.
    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 1.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>& reflection) override
    {
        out = reflection;
    }
    void getDirection(Vec3<float>& out, const Vec3<float>&) override { out = dominantDirection; }
    Color& getColor(Color& out) override { return out = Color::BLACK; }
    // Leaves both colours as the caller set them.
    void illuminateShadowed(const Vec3<float>&, const Vec3<float>&, ShaderContext&, Color&, Color&) override {}

    // The direction of the region's centre; with jitter moved inside the
    // region by up to bandingVsNoise of half its extent (two draws of the
    // global generator).
    Vec3<float> regionDirection(const Region& region, bool jitter) const;
    void getRegionEnergies(std::vector<Color>& out) const;
    void getRegionDirections(std::vector<Vec3<float>>& out) const;
    // Adds one specular sub-light per region to the scene, when specular
    // emission is on and the boost is not 0.
    static void createSpecularSubLights(KDHDRLight& probe, Scene& scene);
    // The split depth for "iblSamples": the smallest k with samples <= 2^k
    // (unsigned) up to 30, else 0; beyond 20 it warns and gives 20.
    static int32_t depthForSamples(int32_t samples);

    // Ascending by pixel area.
    std::vector<ProbeRegion> regions;
    int32_t depth = 0;
    // 0 marks a probe that could not be read.
    int32_t width = 0;
    int32_t height = 0;
    float bandingVsNoise = 0.0f;
    float pixelWeight = 0.0f;
    float scale = 0.0f;
    // Radians.
    float domeRotation = 0.0f;
    float specularBoost = 1.0f;
    Region imageRegion;
    Vec3<float> dominantDirection{0.0f, 1.0f, 0.0f};
    bool emitDiffuse = true;
    bool emitSpecular = false;
    bool shadows = true;
    bool yUp = true;

private:
    struct Image;
    void buildRegions(const Image& image, const Region& region, int32_t levels);
    void splitColumns(const Image& image, const Region& region, Region& a, Region& b) const;
    void splitRows(const Image& image, const Region& region, Region& a, Region& b) const;
    Color regionEnergy(const Image& image, const Region& region) const;
};

// One region's specular light: a fixed colour from a fixed direction that
// only highlights use (its cosine factor is 0).
class KDSpecularSubLight final : public LightSource {
public:
    KDSpecularSubLight(const KDHDRLight* probe, int32_t regionIndex);

    void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool) override
    {
        out = colour;
    }
    // One shadow ray along a direction jittered inside the region.
    void shadowColor(Color& out, const Vec3<float>& point, ShaderContext& context, float weight) override;
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 0.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override { out = direction; }
    void getDirection(Vec3<float>& out, const Vec3<float>&) override { out = direction; }
    Color& getColor(Color& out) override { return out = Color::BLACK; }

    // Not owned.
    const KDHDRLight* probe;
    int32_t regionIndex;
    Color colour;
    Vec3<float> direction;
};

} // namespace zr
