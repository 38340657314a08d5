// The small models' index against a brute-force answer: the smallest model
// whose reach holds a point, over seeded random models of sizes a thousand
// apart (a gem beside a crate) and points in and around them.
#include "scene/servedmodels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zr {
namespace {

int32_t bruteFinest(const ServedModels& models, const Vec3<float>& p)
{
    int32_t best = -1;
    const std::vector<ServedModels::Model>& list = models.list();
    for (size_t i = 0; i < list.size(); ++i) {
        const BoundingBox& r = list[i].reach;
        const bool inside = p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y && p.z >= r.min.z
            && p.z <= r.max.z;
        if (inside && (best < 0 || list[i].across < list[size_t(best)].across)) {
            best = int32_t(i);
        }
    }
    return best;
}

TEST(ServedModels, TheIndexFindsTheSmallestModelWhoseReachHoldsAPoint)
{
    for (const int count : {1, 3, 40, 400}) {
        SCOPED_TRACE(count);
        std::mt19937 random(uint32_t(count) * 7919u);
        std::uniform_real_distribution<float> place(-10.0f, 10.0f), size(-3.0f, 0.0f);
        ServedModels models;
        for (int i = 0; i < count; ++i) {
            const float half = 0.5f * std::pow(10.0f, size(random));
            const Vec3<float> c(place(random), place(random), place(random));
            models.add(BoundingBox(Vec3<float>(c.x - half, c.y - half, c.z - half),
                Vec3<float>(c.x + half, c.y + half, c.z + half)));
        }
        models.build();
        int found = 0;
        for (int k = 0; k < 20000; ++k) {
            // Half the points near a model, half anywhere.
            Vec3<float> p(place(random), place(random), place(random));
            if (k % 2 == 0) {
                const ServedModels::Model& m = models.list()[size_t(k / 2) % models.list().size()];
                std::uniform_real_distribution<float> x(m.reach.min.x, m.reach.max.x), y(m.reach.min.y, m.reach.max.y),
                    z(m.reach.min.z, m.reach.max.z);
                p = Vec3<float>(x(random), y(random), z(random));
            }
            const int32_t expected = bruteFinest(models, p);
            const int32_t got = models.finestAt(p);
            found += expected >= 0 ? 1 : 0;
            ASSERT_EQ(got < 0, expected < 0) << k;
            if (expected >= 0) {
                // Ties of size are either's.
                EXPECT_EQ(models.list()[size_t(got)].across, models.list()[size_t(expected)].across) << k;
            }
        }
        EXPECT_GT(found, 5000);
    }
    // No models, and a point that is not a number: none.
    ServedModels none;
    none.build();
    EXPECT_EQ(none.finestAt(Vec3<float>(0, 0, 0)), -1);
    EXPECT_EQ(none.finest(), nullptr);
    ServedModels one;
    one.add(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    one.build();
    EXPECT_EQ(one.finestAt(Vec3<float>(NAN, 0.5f, 0.5f)), -1);
    EXPECT_EQ(one.finestAt(Vec3<float>(0.5f, 0.5f, 0.5f)), 0);
}

} // namespace
} // namespace zr
