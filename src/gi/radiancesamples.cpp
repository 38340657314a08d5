/*
 * Turns a finished hemisphere gather into an SH radiance sample, reads such a sample back as
 * irradiance or world-space SH, and moves samples between a cache and its file. The gather
 * parameters tie the first step together: their cell count shapes the sample set and also picks
 * the projection that fits it. Occlusion is stored beside the coefficients and not multiplied in,
 * so each way of reading a sample applies it with the influence given then.
 */
#include "gi/radiancesamples.h"

#include "gi/facenormals.h"
#include "gi/integratorsupport.h"
#include "gi/shprojection.h"
#include "platform/log.h"
#include "gi/samplecacheli.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "schema/gisettings.h"
#include "shading/distributor.h"
#include "shading/gatherparameters.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"

#include <vector>

namespace zr {

GatherParameters radianceGatherParameters(const ShaderContext& context, uint32_t rays, float maxRayLength,
    bool clamp)
{
    GatherParameters params = finalGatherParameters(context.passData->giManager->settings, 0, 2u * rays,
        maxRayLength, clamp, GatherSpace::GeometricNormal);
    params.useHorizonColor = 1;
    return params;
}

uint32_t gatherRadianceSample(ShaderContext& context, const GatherParameters& params, SHProjections& projections,
    RadianceSample& sample, SampleSet& set)
{
    const GISettingsBase& gi = context.passData->giManager->settings;
    const ShadingIntersection& hit = *context.hit;
    set.create(Distributor::EQUIAREAL, 6.2831855f, params.minSamples, params.maxSamples, context.getRandom(),
        *context.passData->sampleSets);
    context.gather(set, params);

    sample.position = hit.position;
    sample.normal = hit.normal;
    sample.ugrad = set.frame[0];
    sample.vgrad = set.frame[1];
    sample.facenormal = set.frame[2];
    // This must be the same count that set.create was given, since the projection has one column
    // per cell of that distributor.
    const DenseMatrix& fit = projections.forCells(params.minSamples);
    std::vector<float> r, g, b, du, dv;
    set.computeRGBBasisCoefficients(fit, r, g, b);
    set.radianceGradients(fit, du, dv);
    const auto store = [](const std::vector<float>& from, float* to) {
        for (size_t i = 0; i < 9; ++i) {
            // The factor is 1/pi, applied in double and then rounded to float. A fit with fewer
            // than nine values leaves the remaining bands zero, so no stale coefficient survives
            // in a reused sample.
            to[i] = i < from.size() ? float(double(from[i]) * 0.318309886183791) : 0.0f;
        }
    };
    store(r, sample.rvalues);
    store(g, sample.gvalues);
    store(b, sample.bvalues);
    store(du, sample.ugradvalues);
    store(dv, sample.vgradvalues);
    sample.occlusion = set.meanOcclusion(gi.fgAOScale.value, gi.fgAOContrast.value, true);
    return set.raysTraced();
}

void radianceSampleIrradiance(const RadianceSample& sample, float aoInfluence, float out[3])
{
    // The coefficients are in the sample's own frame, whose third axis is the normal, so no
    // rotation is needed here.
    const float up[3] = {0.0f, 0.0f, 1.0f};
    shIrradiance(out, up, sample.rvalues, sample.gvalues, sample.bvalues);
    // For example, occlusion 0.5 with influence 0.4 keeps 1 - 0.2 = 0.8 of the light.
    const float keep = 1.0f - sample.occlusion * aoInfluence;
    for (int i = 0; i < 3; ++i) {
        out[i] *= keep;
    }
}

void radianceSampleWorldSH(const RadianceSample& sample, float aoInfluence, float* red, float* green, float* blue)
{
    const RadianceSample& s = sample;
    const float m[9] = {s.ugrad.x, s.ugrad.y, s.ugrad.z, s.vgrad.x, s.vgrad.y, s.vgrad.z, s.normal.x, s.normal.y,
        s.normal.z};
    rotateSH3(red, green, blue, s.rvalues, s.gvalues, s.bvalues, m);
    const float keep = 1.0f - s.occlusion * aoInfluence;
    // A factor of 1 or more leaves the coefficients alone, whereas the irradiance above is scaled
    // by whatever factor results.
    if (keep < 1.0f) {
        for (int i = 0; i < 9; ++i) {
            red[i] *= keep;
            green[i] *= keep;
            blue[i] *= keep;
        }
    }
}

bool loadRadianceCache(const std::string& file, PointCloud& cache, const CacheFileLight& light)
{
    if (file.empty()) {
        return false;
    }
    // Reading into a separate cloud keeps a failed load away from the cache and limits the face
    // normal rebuild to the file's samples.
    KindPointCloud<RadianceSampleFactory> read(nullptr);
    if (!loadCacheFile(file, read, "fg radiance file", &light)) {
        return false;
    }
    rebuildFaceNormals(read);
    for (const PointSample* s : read.samples) {
        // The cache's own factory makes the copies, because the cloud that was read ends with this
        // function.
        cache.addSample(cache.getFactory().copySample(*s));
    }
    logMessage(LOG_INFO, 5, "%d radiance samples loaded from file", int(cache.sampleCount()));
    return true;
}

bool saveRadianceCache(const std::string& file, PointCloud& cache, const CacheFileLight& light)
{
    if (file.empty() || !saveCacheFile(file, cache, light)) {
        return false;
    }
    logMessage(LOG_INFO, 5, "%d radiance samples stored in file", int(cache.sampleCount()));
    return true;
}

} // namespace zr
