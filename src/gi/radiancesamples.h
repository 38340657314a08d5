// What the two radiance cache integrators do alike with their SH samples:
// fit a gather, turn a sample into irradiance or world-space SH, and read
// and write their cache files.
#pragma once

#include "gi/samplecacheli.h"

#include <cstdint>
#include <string>

namespace zr {

class PointCloud;
class RadianceSample;
class SampleSet;
class SHProjections;
class ShaderContext;
struct GatherParameters;

// The gather of a radiance sample of `rays` rays: twice as many rays and
// cells as an irradiance gather, over the whole sphere, the directions below
// the shading point's horizon black and untraced.
GatherParameters radianceGatherParameters(const ShaderContext& context, uint32_t rays, float maxRayLength,
    bool clamp);

// Gathers at the context with `params` and fills the sample's position,
// normals, frame, the least-squares SH of the cells' radiance and their
// gradients (all over pi) and the occlusion; returns the number of rays
// traced. The radius is the caller's.
uint32_t gatherRadianceSample(ShaderContext& context, const GatherParameters& params, SHProjections& projections,
    RadianceSample& sample, SampleSet& set);

// The irradiance of the sample's SH at its frame's normal, times
// 1 - occlusion x fgAOInfluence.
void radianceSampleIrradiance(const RadianceSample& sample, float aoInfluence, float out[3]);

// The sample's SH turned from its frame (rows ugrad, vgrad, normal) into
// world space, times 1 - occlusion x fgAOInfluence when that is below 1,
// into the first nine floats of each buffer.
void radianceSampleWorldSH(const RadianceSample& sample, float aoInfluence, float* red, float* green, float* blue);

// Appends the file's radiance samples to `cache` (a file that cannot be read,
// or holds other light than `light` says, leaves it as it was:
// loadCacheFile) and logs how many it then holds; false for an empty name
// or a failed read.
bool loadRadianceCache(const std::string& file, PointCloud& cache, const CacheFileLight& light);
// Writes the cache, with the record of `light` beside it, and logs how many
// samples went out; the writer's result, false for an empty name.
bool saveRadianceCache(const std::string& file, PointCloud& cache, const CacheFileLight& light);

} // namespace zr
