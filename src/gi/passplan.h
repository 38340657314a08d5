// The coarse-to-fine pass plan of the progressive renderer: block sizes of
// the first and the last pass (powers of two, first >= last >= 1) and the
// number of passes, halving the block size from pass to pass.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

struct ProgressivePassPlan {
    int32_t firstStep = 1;
    int32_t finalStep = 1;
    int32_t passCount = 1;
};

// From the sample rates `lo` (prepassMinSampleRate) and `hi`
// (prepassMaxSampleRate), both held to -16 ... 16. A negative rate r means
// blocks of 2^-r pixels; with both rates positive their difference sets the
// first block and the last is one pixel. lo > hi renders one pass at the
// final block size; lo <= 0 < hi runs from 2^-lo down to one pixel.
ProgressivePassPlan progressivePassPlan(int32_t lo, int32_t hi);

// "<task> (pass <pass> of <count>)".
std::string progressivePassTitle(const std::string& task, int32_t pass, int32_t count);

} // namespace zr
