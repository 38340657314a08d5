// Lock-free per-thread ray statistics: rays counted by type, and samples of
// the light integrators' lookups in named categories.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>

namespace zr {

// "Primary", "Reflection", ... "Image Plane" for the types 0 to 10,
// "Unknown" for any other.
std::string getRayTypeName(uint32_t type);

// Owned by one thread; merged into the run statistics after the join. Aligned
// to whole cache lines so counters of different threads never share one.
class alignas(64) RayCounter {
public:
    static constexpr int RAY_TYPES = 12;
    static constexpr int CATEGORIES = 9;

    RayCounter();
    // Reports the statistics as lost when the counter still holds data.
    ~RayCounter();

    // type 0 to 11.
    void countRay(int type)
    {
        assert(type >= 0 && type < RAY_TYPES);
        ++m_rays[type];
    }

    // One sample of a category (0 to 8): running count, mean, squared
    // deviations (Welford), minimum and maximum.
    void addSample(const int& category, float value)
    {
        assert(category >= 0 && category < CATEGORIES);
        Category& c = m_categories[category];
        ++c.count;
        const float d = value - c.mean;
        c.mean += d / float(c.count);
        c.squaredDeviations += d * (value - c.mean);
        c.minimum = c.minimum < value ? c.minimum : value;
        c.maximum = c.maximum > value ? c.maximum : value;
    }

    // Adds other into this counter and resets other, so its data can never
    // be merged twice or reported as lost.
    void merge(RayCounter& other);
    void reset();
    bool isEmpty() const;
    // Logs the non-zero counts and categories at BENCH.
    void print() const;

    uint32_t getRayCount(int type) const { return m_rays[type]; }
    uint32_t getSampleCount(int category) const { return m_categories[category].count; }
    float getMean(int category) const { return m_categories[category].mean; }
    // 0 for fewer than two samples.
    float getStandardDeviation(int category) const;
    float getMinimum(int category) const { return m_categories[category].minimum; }
    float getMaximum(int category) const { return m_categories[category].maximum; }

private:
    struct Category {
        uint32_t count;
        float mean;
        float squaredDeviations;
        float minimum;
        float maximum;
    };

    uint32_t m_rays[RAY_TYPES];
    Category m_categories[CATEGORIES];
};

} // namespace zr
