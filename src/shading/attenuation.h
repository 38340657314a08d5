// How a light's colour falls off with the distance d to the lit point.
#pragma once

namespace zr {

class AttenuationSettings {
public:
    AttenuationSettings() = default;
    virtual ~AttenuationSettings() = default;
    AttenuationSettings(const AttenuationSettings&) = delete;
    AttenuationSettings& operator=(const AttenuationSettings&) = delete;

    virtual float attenuate(float distance) const = 0;
};

// (1 / d)^e: 1 everywhere for e = 0, infinite at d = 0 for e > 0.
class StandardAttenuation final : public AttenuationSettings {
public:
    explicit StandardAttenuation(float exponent_) : exponent(exponent_) {}
    float attenuate(float distance) const override;

    float exponent;
};

// (1 / d)^e held at 1 (a NaN also gives 1).
class ClampedStandardAttenuation final : public AttenuationSettings {
public:
    explicit ClampedStandardAttenuation(float exponent_) : exponent(exponent_) {}
    float attenuate(float distance) const override;

    float exponent;
};

// (1 - (d / r)^2)^e, 0 from the cut-off radius r on (for e > 0).
class SarnicAttenuation final : public AttenuationSettings {
public:
    SarnicAttenuation(float exponent_, float cutoff_) : exponent(exponent_), cutoff(cutoff_) {}
    float attenuate(float distance) const override;

    float exponent;
    float cutoff;
};

} // namespace zr
