// The small models a bake serves: each padded as the scene's box is, the
// smallest found among models of sizes a thousand apart, an invalid box
// left out.
#include "scene/servedmodels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zr {
namespace {

TEST(ServedModels, TheSmallestModelIsFoundAndAnInvalidBoxIsLeftOut)
{
    for (const int count : {1, 3, 40, 400}) {
        SCOPED_TRACE(count);
        std::mt19937 random(uint32_t(count) * 7919u);
        std::uniform_real_distribution<float> place(-10.0f, 10.0f), size(-3.0f, 0.0f);
        ServedModels models;
        double smallest = INFINITY;
        for (int i = 0; i < count; ++i) {
            const float half = 0.5f * std::pow(10.0f, size(random));
            const Vec3<float> c(place(random), place(random), place(random));
            models.add(BoundingBox(Vec3<float>(c.x - half, c.y - half, c.z - half),
                Vec3<float>(c.x + half, c.y + half, c.z + half)));
            smallest = std::min(smallest, models.list().back().across);
            // The padded box holds the model's own.
            EXPECT_LT(models.list().back().box.min.x, c.x - half);
            EXPECT_GT(models.list().back().box.max.x, c.x + half);
        }
        ASSERT_EQ(models.list().size(), size_t(count));
        ASSERT_NE(models.finest(), nullptr);
        EXPECT_EQ(models.finest()->across, smallest);
    }
    ServedModels none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.finest(), nullptr);
    none.add(BoundingBox::empty());
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace zr
