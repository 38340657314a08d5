/*
 * Turns the light at a point into nine spherical-harmonic coefficients per colour channel. Set-up
 * evaluates the basis at each cell direction of a sphere sample set and keeps the pseudo-inverse;
 * indirectSH gathers over a set made with the same parameters and multiplies by that matrix, or
 * reads the radiance cache instead. addDirectSH adds lights to the same 27-float layout, so it has
 * to follow indirectSH, which clears the buffer first.
 */
#include "passes/shoutput.h"

#include "passes/passtarget.h"
#include "platform/random.h"
#include "scene/extradata.h"
#include "scene/lightsource.h"
#include "schema/gisettings.h"
#include "shading/distributor.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shbasis.h"

#include <algorithm>

namespace zr {

namespace {

constexpr float FULL_SPHERE = 6.2831855f;
constexpr double PI = 3.14159265358979323846;

// Both gather and fit use the same cells: equiareal over the sphere.
void createSphereSet(SampleSet& set, const GatherParameters& gather, RandomGenerator& random, SampleSetList& list)
{
    // The fit matrix has a column per cell, so changing the sample counts between set-up and
    // gather would pair samples with the wrong columns.
    set.create(Distributor::EQUIAREAL, FULL_SPHERE, gather.minSamples, gather.maxSamples, random, list);
}

} // namespace

std::string wideOutputName(const std::string& passName)
{
    return passName + "WideOutput";
}

void setupSHWideOutput(SHWideOutput& sh, const std::string& baseName, uint32_t floatCount,
    const GISettingsBase& giSettings, IntersectionExtraDataRegistry& registry, std::set<std::string>& extraDataNames,
    std::unique_ptr<WideOutputMapper>& mapper, std::unique_ptr<WideOutputSlot>& slot)
{
    sh.gather.sampleType = GatherSampleType::IndirectIllumination;
    sh.gather.space = GatherSpace::World;
    sh.gather.minSamples = 700;
    sh.gather.maxSamples = 1000;
    sh.useRadianceCache = giSettings.enableGI.value &&
        giSettings.primaryIntegrator.getValue() == LightIntegratorType::FinalGather &&
        giSettings.fgUseCache.getValue() == FinalGatherCacheType::RadianceSH;

    // The matrix is fitted even when the cache will be used; indirectSH then leaves it unread.
    SampleSetList list;
    RandomGenerator random(RandomGenerator::DEFAULT_SEED);
    SampleSet set;
    createSphereSet(set, sh.gather, random, list);
    const uint32_t n = set.distributor->cellCount;
    DenseMatrix basis(SH_COEFFICIENTS, n);
    std::vector<float> values;
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3<float>& d = set.distributor->cells[i].direction;
        const float direction[3] = {d.x, d.y, d.z};
        evalSHBasisDirection(values, direction, 3, true);
        for (uint32_t k = 0; k < SH_COEFFICIENTS; ++k) {
            basis(k, i) = values[k];
        }
    }
    DenseMatrix::pseudoInverse(basis, sh.shFitMatrix);
    set.release();

    const std::string name = wideOutputName(baseName);
    extraDataNames.insert(name);
    mapper.reset(new WideOutputMapper(name, floatCount));
    // The registry takes the size in bytes and the slot keeps it in floats: 27 floats are defined
    // as 108 bytes.
    slot.reset(new WideOutputSlot{registry.define(name, int32_t(floatCount * sizeof(float))), floatCount});
}

void indirectSH(ShaderContext& context, const SHWideOutput& sh, float* out)
{
    std::fill(out, out + SH_RESULT_FLOATS, 0.0f);
    PassThreadData& data = *context.passData;
    if (sh.useRadianceCache) {
        float rgb[3][SH_COEFFICIENTS] = {};
        // Without a manager the zeroed rgb goes through, so the result is black rather than stale.
        if (data.giManager) {
            data.giManager->getRadianceSH(context, rgb[0], rgb[1], rgb[2], 3);
        }
        for (uint32_t c = 0; c < 3; ++c) {
            for (uint32_t k = 0; k < SH_COEFFICIENTS; ++k) {
                // Channels follow one another in blocks of nine: green's coefficient 2 lands at 1
                // * 9 + 2 = 11.
                out[c * SH_COEFFICIENTS + k] = float(double(rgb[c][k]) * PI);
            }
        }
        return;
    }
    std::unique_ptr<SampleSetList> spare;
    SampleSetList& list = sampleSetsOf(data, spare);
    SampleSet set;
    createSphereSet(set, sh.gather, data.getRandom(), list);
    context.gather(set, sh.gather);
    // Should the matrix offer fewer than nine coefficients, the rest keep the zeros written at the
    // top.
    const uint32_t n = std::min(getBasisSize(sh.shFitMatrix), SH_COEFFICIENTS);
    std::vector<float> coefficients;
    for (int c = 0; c < 3; ++c) {
        set.computeBasisCoefficients(coefficients, sh.shFitMatrix, c);
        for (uint32_t k = 0; k < n; ++k) {
            out[uint32_t(c) * SH_COEFFICIENTS + k] = coefficients[k];
        }
    }
    set.release();
}

void addDirectSH(LightSource& light, ShaderContext& context, const Vec3<float>& P, std::vector<float>& basis,
    float* out)
{
    Vec3<float> d;
    light.getDirection(d, P);
    const float w = light.cosineFactor(P, d);
    Color c;
    light.illuminate(c, P, d, context, true);
    // The cosine weight is folded into the colour once, before the projection: red 1 at weight 0.5
    // gives 1.478, which then multiplies each basis value.
    const float s[3] = {c.r * SH_DIRECT_SCALE * w, c.g * SH_DIRECT_SCALE * w, c.b * SH_DIRECT_SCALE * w};
    const float direction[3] = {d.x, d.y, d.z};
    evalSHBasisDirection(basis, direction, 3, true);
    for (uint32_t ch = 0; ch < 3; ++ch) {
        for (uint32_t k = 0; k < SH_COEFFICIENTS; ++k) {
            out[ch * SH_COEFFICIENTS + k] += basis[k] * s[ch];
        }
    }
}

} // namespace zr
