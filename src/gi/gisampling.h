// Sampling and colour helpers shared by the path-tracing integrators: the
// cosine-weighted hemisphere direction and the GI intensity and saturation
// recolouring of gathered radiance.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"

namespace zr {

class GISettingsBase;
class RandomGenerator;
class ShadingSampleInterface;

// A unit direction about the unit normal n, cosine weighted: two draws of
// rng (azimuth, then radius), laid in a frame whose auxiliary axis is the
// first world axis along which n is not steep.
Vec3<float> sampleCosineHemisphere(RandomGenerator& rng, const Vec3<float>& n);

// Scales the colour's value by the GI intensity and its saturation by the
// GI saturation factor of the depth: the primary factors at depth 0, the
// secondary ones deeper, each the settings' value times the material's
// (1 without a shading sample). Alpha is kept.
void adjustGIIntensitySaturation(const GISettingsBase& settings, const ShadingSampleInterface* sample, int depth,
    Color& c);

} // namespace zr
