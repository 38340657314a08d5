// The limits every image sampler applies to its settings before sizing
// anything, and the one warning that reports a changed setting.
#pragma once

#include "platform/vec.h"

#include <cstdint>

namespace zr {

// Samples one sampler point may request at most (lens times time samples);
// the largest count the near-square factor table covers.
constexpr uint32_t MAX_SAMPLES_PER_POINT = 8192;
// Largest filter size, in pixels, of the grid sampler's filters.
constexpr float MAX_FILTER_SIZE = 16.0f;
// Largest distance field search range, in pixels.
constexpr uint32_t MAX_SEARCH_RANGE = 512;

// Logs "Image sampler setting <key> = <read> is out of range, using <used>"
// as a warning on channel 6.
void warnSamplerSetting(const char* key, const char* read, const char* used);

// A sample rate clamped to -4 ... 4.
int32_t clampSampleRate(int32_t rate);

// "dofSamples" limited to MAX_SAMPLES_PER_POINT, with a warning when it
// was above.
uint32_t limitDofSamples(uint32_t dofSamples);

// "timeSamples" lowered, with a warning, until timeSamples x lensSamples is
// at most MAX_SAMPLES_PER_POINT (never below 1). `read` is the value as set,
// reported in the warning; `timeSamples` is the count the sampler would use.
uint32_t limitTimeSamples(uint32_t read, uint32_t timeSamples, uint32_t lensSamples);

// A "filterSize" whose components are finite numbers in (0, MAX_FILTER_SIZE]:
// a component that is not a finite number above 0 becomes 1, one above the
// limit becomes the limit. With `warn` a change is logged.
Vec2<float> limitFilterSize(const Vec2<float>& size, bool warn);

// The distance field search range limited to MAX_SEARCH_RANGE, with a
// warning when it was above.
uint32_t limitSearchRange(uint32_t searchRange);

} // namespace zr
