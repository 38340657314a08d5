// The renderer's deterministic random numbers, and the colour helpers that
// dither and clamp with them.
#pragma once

#include "platform/color.h"

#include <cstdint>

namespace zr {

class ZRMutex;

// Minimal-standard multiplicative congruential generator with a 32-entry
// shuffle table; equal seeds give equal sequences on every machine.
class RandomGenerator {
public:
    static constexpr int32_t DEFAULT_SEED = 262484787;

    explicit RandomGenerator(int32_t s = DEFAULT_SEED) { seed(s); }

    // Restarts the sequence; seeds below 1 start the state from 1, while
    // seedValue keeps what was given.
    void seed(int32_t s);
    // The next value in (0, 1].
    float nextFloat()
    {
        state = step(state);
        const int32_t j = last / 67108864; // 2^26: 0 to 31
        last = table[j];
        table[j] = state;
        const float v = float(last) * 4.656613e-10f;
        return v > 1.0f ? 1.0f : v;
    }

    int32_t getSeed() const { return seedValue; }

private:
    // x * 16807 mod (2^31 - 1) without overflow (Schrage).
    static int32_t step(int32_t x)
    {
        const int32_t q = x / 127773;
        const int32_t r = x % 127773;
        x = 16807 * r - 2836 * q;
        if (x < 0)
            x += 2147483647;
        return x;
    }

    int32_t state;
    int32_t last;
    int32_t seedValue;
    int32_t table[32];
};

// The process-wide generator and its mutex, for the few users that share
// one. A user locks globalMutex(), creates the generator with the default
// seed when globalRandomGenerator() is still null, draws and unlocks;
// nextGlobalRandom() does exactly that.
ZRMutex& globalMutex();
RandomGenerator*& globalRandomGenerator();
float nextGlobalRandom();
// Re-seeds the process-wide generator, creating it first when needed.
void seedGlobalRandom(int32_t s);

// Scales every channel to 0..255 for an 8-bit writer, which truncates. With
// dither each channel is rounded up with the probability of its fraction (one
// draw per channel). A NaN channel becomes 0.
void quantizeColor(Color& c, RandomGenerator& rng, bool dither);

// When r, g or b exceeds limit, scales the value (HSV) down to limit keeping
// hue and saturation; alpha becomes 1. Otherwise the colour is unchanged.
void clampColorPreservingHue(Color& c, float limit);

} // namespace zr
