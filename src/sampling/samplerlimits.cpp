/*
 * Brings sampler settings into their allowed ranges and logs a warning with the value read and the
 * value used. The limit functions return the usable value, so callers must go on with the result
 * and not with the setting. Clamping the sample rate is silent, and limitFilterSize warns only on
 * request.
 */
#include "sampling/samplerlimits.h"

#include "platform/log.h"

#include <cmath>
#include <cstdio>

namespace zr {

void warnSamplerSetting(const char* key, const char* read, const char* used)
{
    logMessage(LOG_WARNING, 6, "Image sampler setting %s = %s is out of range, using %s", key, read, used);
}

int32_t clampSampleRate(int32_t rate)
{
    return rate < -4 ? -4 : (rate > 4 ? 4 : rate);
}

namespace {

void warnUnsigned(const char* key, uint32_t read, uint32_t used)
{
    char readText[16];
    char usedText[16];
    std::snprintf(readText, sizeof(readText), "%u", read);
    std::snprintf(usedText, sizeof(usedText), "%u", used);
    warnSamplerSetting(key, readText, usedText);
}

float limitFilterExtent(float v)
{
    // The negated test catches NaN, zero, negative and infinite sizes alike. Infinity therefore
    // becomes 1 and not the maximum, while a finite 20 becomes 16.
    if (!(std::isfinite(v) && v > 0.0f)) {
        return 1.0f;
    }
    return v > MAX_FILTER_SIZE ? MAX_FILTER_SIZE : v;
}

// "(x, y)" with %g; a NaN of either sign prints as "nan".
void pairText(char* out, size_t size, const Vec2<float>& v)
{
    char x[32];
    char y[32];
    std::snprintf(x, sizeof(x), "%g", double(v.x));
    std::snprintf(y, sizeof(y), "%g", double(v.y));
    std::snprintf(out, size, "(%s, %s)", std::isnan(v.x) ? "nan" : x, std::isnan(v.y) ? "nan" : y);
}

} // namespace

uint32_t limitDofSamples(uint32_t dofSamples)
{
    if (dofSamples <= MAX_SAMPLES_PER_POINT) {
        return dofSamples;
    }
    warnUnsigned("dofSamples", dofSamples, MAX_SAMPLES_PER_POINT);
    return MAX_SAMPLES_PER_POINT;
}

uint32_t limitTimeSamples(uint32_t read, uint32_t timeSamples, uint32_t lensSamples)
{
    // No lens samples count as one, which also keeps the division below valid. The product is
    // taken in 64 bits so that it cannot wrap around and pass the test.
    const uint64_t lens = lensSamples ? lensSamples : 1;
    if (uint64_t(timeSamples) * lens <= MAX_SAMPLES_PER_POINT) {
        return timeSamples;
    }
    // With 100 lens samples and 100 time samples this gives 8192 / 100 = 81. More lens samples
    // than the limit would give 0, hence the floor of 1.
    uint32_t used = uint32_t(MAX_SAMPLES_PER_POINT / lens);
    if (used < 1) {
        used = 1;
    }
    warnUnsigned("timeSamples", read, used);
    return used;
}

Vec2<float> limitFilterSize(const Vec2<float>& size, bool warn)
{
    const Vec2<float> used(limitFilterExtent(size.x), limitFilterExtent(size.y));
    // A NaN never compares equal, so it always counts as changed.
    const bool changed = !(used.x == size.x && used.y == size.y);
    if (changed && warn) {
        char readText[80];
        char usedText[80];
        pairText(readText, sizeof(readText), size);
        pairText(usedText, sizeof(usedText), used);
        warnSamplerSetting("filterSize", readText, usedText);
    }
    return used;
}

uint32_t limitSearchRange(uint32_t searchRange)
{
    if (searchRange <= MAX_SEARCH_RANGE) {
        return searchRange;
    }
    warnUnsigned("signedDistanceFieldPixelFilterSize", searchRange, MAX_SEARCH_RANGE);
    return MAX_SEARCH_RANGE;
}

} // namespace zr
