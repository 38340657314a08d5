/*
 * Turns the frame's correction settings into an object that maps colours one by one or by the
 * vector. The factory picks a pass-through class or a template wrapped around a small functor, so
 * the curve is called directly within the loops and only the outer call is virtual. None of the
 * objects changes after construction.
 */
#include "imageio/colorcorrectioninterface.h"

#include <cmath>

#include "platform/log.h"

namespace zr {

namespace {

class NilColorCorrection final : public ColorCorrectionInterface {
public:
    void correctInPlace(std::vector<Color>&) const override {}
    void correctInto(const std::vector<Color>& source, std::vector<Color>& target) const override {
        target = source;
    }
    Color correctColor(const Color& color) const override { return color; }
};

// Applies a per-component functor to r, g and b; alpha passes unchanged.
template <class F>
class ColorCorrectionT final : public ColorCorrectionInterface {
public:
    explicit ColorCorrectionT(F functor) : m_functor(functor) {}

    void correctInPlace(std::vector<Color>& colors) const override {
        for (Color& c : colors)
            c = correctColor(c);
    }
    void correctInto(const std::vector<Color>& source, std::vector<Color>& target) const override {
        // Each element depends only on its own source, so source and target may be the same
        // vector.
        target.resize(source.size());
        for (size_t i = 0; i < source.size(); ++i)
            target[i] = correctColor(source[i]);
    }
    Color correctColor(const Color& c) const override {
        return Color(m_functor(c.r), m_functor(c.g), m_functor(c.b), c.a);
    }

private:
    F m_functor;
};

// Gamma 2.2 lifts 0.5 to about 0.73. The division needs a nonzero gamma, which the factory checks.
struct CCGammaFunctor {
    float gamma;
    float operator()(float c) const { return powf(c, 1.0f / gamma); }
};

struct CCToSRGBFunctor {
    float operator()(float c) const {
        // The linear part also takes zero and negative values, keeping them away from powf. Both
        // parts meet at about 0.04045.
        if (c <= 0.0031308f)
            return c * 12.92f;
        return powf(c, 0.41666666f) * 1.055f - 0.055f;
    }
};

} // namespace

ColorCorrectionInterface* makeColorCorrection(const ColorCorrectionSettings& settings) {
    switch (settings.colorCorrection) {
    case 0:
        return new NilColorCorrection;
    case 1:
        // An infinite gamma would make the exponent 0 and turn every component into 1.
        if (!(std::isfinite(settings.gamma) && settings.gamma > 0.0f)) {
            logMessage(LOG_ERROR, 6, "Invalid output gamma %f, no gamma correction applied",
                       double(settings.gamma));
            return new NilColorCorrection;
        }
        return new ColorCorrectionT<CCGammaFunctor>(CCGammaFunctor{settings.gamma});
    case 2:
        return new ColorCorrectionT<CCToSRGBFunctor>(CCToSRGBFunctor());
    default:
        logMessage(LOG_ERROR, 6, "Invalid enum when creating color correction, defaulting to nil");
        return new NilColorCorrection;
    }
}

} // namespace zr
