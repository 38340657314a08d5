/*
 * Maps a distance to a brightness factor by a power law; the last variant zeroes a negative base
 * first, because pow gives NaN for one with a fractional exponent.
 */
#include "shading/attenuation.h"

#include <cmath>

namespace zr {

float StandardAttenuation::attenuate(float distance) const
{
    return std::pow(1.0f / distance, exponent);
}

float ClampedStandardAttenuation::attenuate(float distance) const
{
    const float v = std::pow(1.0f / distance, exponent);
    return v < 1.0f ? v : 1.0f;
}

float SarnicAttenuation::attenuate(float distance) const
{
    const float q = distance / cutoff;
    float t = 1.0f - q * q;
    if (t < 0.0f) {
        t = 0.0f;
    }
    return std::pow(t, exponent);
}

} // namespace zr
