/*
 * Keeps ray counts and running statistics per category, combines counters and logs them. Samples
 * build up through the header's inline methods; merge moves them into another counter and empties
 * the source, and the destructor logs whatever was neither merged away nor reset. Nothing here
 * locks, so no other thread may write to a counter while it is merged or printed.
 */
#include "platform/raycounter.h"

#include "platform/log.h"

#include <cfloat>
#include <cmath>

namespace zr {

namespace {

const char* const kRayTypeNames[] = {
    "Primary", "Reflection", "Refraction", "Shadow", "Photon", "Final Gather",
    "Glossy Reflection", "Environment", "Occlusion", "Envelope", "Image Plane",
};

// Indexed by the category number given to addSample, so the order must not change on its own.
const char* const kCategoryNames[RayCounter::CATEGORIES] = {
    "Radiance - Rays",
    "BruteForce - Rays",
    "Irradiance - Rays",
    "Irradiance Old [d=0] - Rays",
    "Irradiance Old [d=1] - Rays",
    "Irradiance Old [d=2] - Rays",
    "Irradiance Old [d=3] - Rays",
    "Occlusion - Rays",
    "Adaptive Occlusion - Rays",
};

const int kChannel = 6;

} // namespace

std::string getRayTypeName(uint32_t type)
{
    if (type < sizeof(kRayTypeNames) / sizeof(kRayTypeNames[0]))
        return kRayTypeNames[type];
    return "Unknown";
}

RayCounter::RayCounter()
{
    reset();
}

RayCounter::~RayCounter()
{
    if (!isEmpty()) {
        logMessage(LOG_BENCH, kChannel, "Warning! Statistics from the RayCounter was lost!");
        print();
    }
}

void RayCounter::reset()
{
    for (uint32_t& r : m_rays)
        r = 0;
    for (Category& c : m_categories) {
        c.count = 0;
        c.mean = 0.0f;
        c.squaredDeviations = 0.0f;
        // The maximum starts at the smallest positive normal float, not at
        // the most negative one: samples are ray counts.
        c.minimum = FLT_MAX;
        c.maximum = FLT_MIN;
    }
}

bool RayCounter::isEmpty() const
{
    for (uint32_t r : m_rays)
        if (r)
            return false;
    for (const Category& c : m_categories)
        if (c.count)
            return false;
    return true;
}

void RayCounter::merge(RayCounter& other)
{
    // Merging a counter with itself would double its counts and then reset them all.
    if (&other == this)
        return;
    for (int t = 0; t < RAY_TYPES; ++t)
        m_rays[t] += other.m_rays[t];
    for (int i = 0; i < CATEGORIES; ++i) {
        Category& a = m_categories[i];
        const Category& b = other.m_categories[i];
        // An empty side is handled apart: if both were empty, n would be 0 and the mean would
        // become NaN.
        if (a.count == 0) {
            a = b;
        } else if (b.count != 0) {
            // Chan et al.'s pairwise combination of running statistics.
            const float delta = b.mean - a.mean;
            // Samples 2 and 4 (mean 3, squared deviations 2) merged with a single 9: delta is 6
            // and n is 3, so the mean becomes 3 + 6 * 1 / 3 = 5 and the squared deviations 2 * 1 *
            // 36 / 3 + 0 + 2 = 26.
            const float n = float(a.count + b.count);
            a.mean = a.mean + delta * float(b.count) / n;
            a.squaredDeviations = float(a.count) * float(b.count) * delta * delta / n
                + b.squaredDeviations + a.squaredDeviations;
            // Raised only now, because both formulas above need the count from before the merge.
            a.count += b.count;
            a.minimum = a.minimum < b.minimum ? a.minimum : b.minimum;
            a.maximum = a.maximum > b.maximum ? a.maximum : b.maximum;
        }
    }
    other.reset();
}

float RayCounter::getStandardDeviation(int category) const
{
    const Category& c = m_categories[category];
    // The divisor is count - 1: 0 for one sample, and wrapped round to a huge unsigned number for
    // none.
    if (c.count < 2)
        return 0.0f;
    return std::sqrt(c.squaredDeviations / float(c.count - 1));
}

void RayCounter::print() const
{
    // Stops one short of the counters, as the name table has only eleven entries.
    for (int t = 0; t < RAY_TYPES - 1; ++t)
        if (m_rays[t])
            logMessage(LOG_BENCH, kChannel, "    %s Rays: %u", kRayTypeNames[t], m_rays[t]);
    // The twelfth counter has no name.
    if (m_rays[RAY_TYPES - 1])
        logMessage(LOG_BENCH, kChannel, "    %s: %u", "", m_rays[RAY_TYPES - 1]);
    for (int i = 0; i < CATEGORIES; ++i) {
        const Category& c = m_categories[i];
        if (c.count)
            logMessage(LOG_BENCH, kChannel, "    %s: %.2f, %.3f stddev [%.2f-%.2f] (#%u)", kCategoryNames[i],
                double(c.mean), double(getStandardDeviation(i)), double(c.minimum), double(c.maximum), c.count);
    }
}

} // namespace zr
