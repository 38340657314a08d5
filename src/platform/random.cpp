// Random numbers: the minimal-standard generator of Park and Miller (1988)
// with the Bays-Durham shuffle, as "ran1" in Numerical Recipes, using
// Schrage's factorisation.
#include "platform/random.h"

#include "platform/mutex.h"

#include <cmath>

namespace zr {

void RandomGenerator::seed(int32_t s)
{
    seedValue = s;
    state = s < 1 ? 1 : s;
    // Eight warm-up steps, then the table from its end to its start.
    for (int j = 39; j >= 0; --j) {
        state = step(state);
        if (j < 32)
            table[j] = state;
    }
    last = table[0];
}

ZRMutex& globalMutex()
{
    // Never destroyed, so it stays usable during static destruction.
    static ZRMutex* const mutex = createMutex(true, true);
    return *mutex;
}

RandomGenerator*& globalRandomGenerator()
{
    static RandomGenerator* generator = nullptr;
    return generator;
}

float nextGlobalRandom()
{
    ScopedLock lock(&globalMutex());
    RandomGenerator*& generator = globalRandomGenerator();
    if (!generator)
        generator = new RandomGenerator(RandomGenerator::DEFAULT_SEED);
    return generator->nextFloat();
}

void seedGlobalRandom(int32_t s)
{
    ScopedLock lock(&globalMutex());
    RandomGenerator*& generator = globalRandomGenerator();
    if (!generator)
        generator = new RandomGenerator(RandomGenerator::DEFAULT_SEED);
    generator->seed(s);
}

void quantizeColor(Color& c, RandomGenerator& rng, bool dither)
{
    float* channels[4] = { &c.r, &c.g, &c.b, &c.a };
    for (float* ch : channels) {
        float v = *ch * 255.0f;
        if (dither) {
            const float f = v - std::floor(v);
            if (f > rng.nextFloat())
                v += 1.0f;
        }
        // NaN fails both tests and becomes 0: it must never reach a
        // float-to-byte conversion.
        if (v > 255.0f)
            v = 255.0f;
        else if (!(v >= 0.0f))
            v = 0.0f;
        *ch = v;
    }
}

void clampColorPreservingHue(Color& c, float limit)
{
    const float r = c.r, g = c.g, b = c.b;
    if (!(r > limit) && !(g > limit) && !(b > limit))
        return;

    // Hexcone model; hue in sixths of the circle.
    const float v = std::fmax(r, std::fmax(g, b));
    const float x = std::fmin(r, std::fmin(g, b));
    float hue = 0.0f;
    float saturation = 0.0f;
    if (v != x) {
        const float range = v - x;
        saturation = range / v;
        if (r == x)
            hue = 3.0f - (g - b) / range;
        else if (g == x)
            hue = 5.0f - (b - r) / range;
        else
            hue = 1.0f - (r - g) / range;
    }

    // A NaN or infinite input can make the hue unusable; it must not reach
    // the float-to-int conversion, and the colour then becomes black.
    const int i = (hue >= 0.0f && hue <= 6.0f) ? int(hue) : -1;
    float f = hue - float(i);
    if ((i & 1) == 0)
        f = 1.0f - f;
    const float m = limit * (1.0f - saturation);
    const float n = limit * (1.0f - saturation * f);
    switch (i) {
    case 0:
    case 6: c = Color(limit, n, m, 1.0f); break;
    case 1: c = Color(n, limit, m, 1.0f); break;
    case 2: c = Color(m, limit, n, 1.0f); break;
    case 3: c = Color(m, n, limit, 1.0f); break;
    case 4: c = Color(n, m, limit, 1.0f); break;
    case 5: c = Color(limit, m, n, 1.0f); break;
    default: c = Color(0.0f, 0.0f, 0.0f, 1.0f); break;
    }
}

} // namespace zr
