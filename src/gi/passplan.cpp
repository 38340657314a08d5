/*
 * Turns two sample rates into block sizes and a pass count with power-of-two shifts, and words the
 * title of a pass.
 */
#include "gi/passplan.h"

#include <algorithm>

namespace zr {

ProgressivePassPlan progressivePassPlan(int32_t lo, int32_t hi)
{
    // No shift may reach the width of the step.
    lo = std::clamp(lo, -16, 16);
    hi = std::clamp(hi, -16, 16);
    ProgressivePassPlan plan;
    plan.finalStep = hi < 0 ? (1 << -hi) : 1;
    if (lo > hi) {
        plan.firstStep = plan.finalStep;
        plan.passCount = 1;
    } else if (hi <= 0) {
        // Rates -3 and -1 give blocks of 8, 4 and 2.
        plan.firstStep = 1 << -lo;
        plan.passCount = hi - lo + 1;
    } else if (lo > 0) {
        // Rates 1 and 3 give blocks of 4, 2 and 1.
        plan.firstStep = 1 << (hi - lo);
        plan.passCount = hi - lo + 1;
    } else {
        plan.firstStep = 1 << -lo;
        plan.passCount = -lo + 1;
    }
    return plan;
}

std::string progressivePassTitle(const std::string& task, int32_t pass, int32_t count)
{
    return task + " (pass " + std::to_string(pass) + " of " + std::to_string(count) + ")";
}

} // namespace zr
