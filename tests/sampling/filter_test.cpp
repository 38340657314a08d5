// The pixel filters: profile values, the level weight tables and the
// filter factories.
#include "sampling/filter.h"
#include "sampling/newfilter.h"
#include "samplertest.h"
#include "schema/aasettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <type_traits>

namespace zr {
namespace {

// The sizes are full widths, so a filter reaches half its size to each side. A triangle of width 2
// is 0.5 at 0.5 and 0 at 1. The Gauss exponent is -2 * (d / half)^2 per axis: width 1 at 0.5 gives
// exp(-2). The box includes its edge, as -0.5 with height 1 shows.
TEST(Filter, ValuesOfTheGridSamplerFilters)
{
    struct Case {
        const char* what;
        std::shared_ptr<Filter> filter;
        float dx, dy, expected;
    };
    const Case cases[] = {
        {"box", std::make_shared<BoxFilter>(3.0f, 1.0f), 1.4f, -0.5f, 1.0f},
        {"triangle 2x2", std::make_shared<TriangleFilter>(2.0f, 2.0f), 0.5f, 0.0f, 0.5f},
        {"triangle centre", std::make_shared<TriangleFilter>(3.0f, 1.0f), 0.0f, 0.0f, 1.0f},
        {"triangle edge", std::make_shared<TriangleFilter>(2.0f, 2.0f), 1.0f, 0.0f, 0.0f},
        {"gauss 1x1", std::make_shared<GaussFilter>(1.0f, 1.0f), 0.5f, 0.0f, std::exp(-2.0f)},
        {"gauss both axes", std::make_shared<GaussFilter>(2.0f, 1.0f), 0.5f, 0.25f,
            std::exp(-0.25f * 2.0f) * std::exp(-0.0625f * 8.0f)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.filter->evaluate(c.dx, c.dy), c.expected, 1e-6f) << c.what;
    }
}

// Type 0 is the box and 1 the triangle; each type from 2 to 8 must give the Gauss filter, since
// this factory has no other profile.
TEST(Filter, ChoiceByTypeAndDeletionThroughTheBase)
{
    // Callers delete through Filter*, as the loop below does, which is undefined without a virtual
    // destructor.
    EXPECT_TRUE(std::has_virtual_destructor<Filter>::value);
    const char* expected[] = {"Box", "Triangle", "Gauss", "Gauss", "Gauss", "Gauss", "Gauss", "Gauss", "Gauss"};
    for (uint32_t type = 0; type <= 8; ++type) {
        Filter* filter = createFilter(type, 1.5f, 2.0f);
        EXPECT_EQ(filter->getName(), expected[type]) << type;
        EXPECT_EQ(filter->getWidth(), 1.5f);
        EXPECT_EQ(filter->getHeight(), 2.0f);
        delete filter;
    }
}

// The size of 2 x 2 matters: at 1 x 1 the factory hands out a box whatever the type, and the
// profile would not be tested.
std::unique_ptr<NewFilter> makeProfile(uint32_t type)
{
    return std::unique_ptr<NewFilter>(createNewFilter(type, Vec2<float>(2.0f, 2.0f)));
}

TEST(NewFilter, ProfileValues)
{
    struct Case {
        uint32_t type;
        float x, expected;
    };
    // The profiles reach 2 to each side of the centre. The box is still 1 at exactly 2, and the
    // triangle has fallen to 1 - 1 / 2 = 0.5 at 1. Negative positions check the symmetry.
    const Case cases[] = {
        {FilterType::Box, 0.0f, 1.0f},
        {FilterType::Box, 2.0f, 1.0f},
        {FilterType::Box, 2.5f, 0.0f},
        {FilterType::Triangle, -1.0f, 0.5f},
        {FilterType::Triangle, 1.0f, 0.5f},
        {FilterType::Cubic, 0.0f, 2.0f / 3.0f},
        {FilterType::Cubic, -1.0f, 1.0f / 6.0f},
        {FilterType::Gauss, 1.0f, 0.5f},
        {FilterType::Gauss, 0.0f, 1.0f},
        {FilterType::CatmullRom, 0.0f, 1.0f},
        {FilterType::CatmullRom, 1.0f, 0.0f},
        {FilterType::CatmullRom, -1.0f, 0.0f},
        {FilterType::Lanczos, 0.0f, 1.0f},
        {FilterType::Lanczos, 0.5f,
            std::sin(1.099525f * 0.5f) * std::sin(6.283f * 0.5f * 0.35f) / (19.738045f * 0.25f * 0.35f * 0.35f)},
        {FilterType::Mitchell, 0.0f, 0.8888889f},
        {FilterType::Mitchell, 1.0f, 0.8888889f - 2.0f + 1.1666666f},
        {FilterType::Vosk, 0.0f, 0.0f},
        {FilterType::Vosk, -1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(makeProfile(c.type)->evaluate(c.x), c.expected, 1e-6f) << "type " << c.type << " at " << c.x;
    }
    // Starts after the box, which is not yet 0 at 2. The other profiles must be exactly 0 there,
    // so a sample on the border adds nothing.
    for (uint32_t type = FilterType::Triangle; type <= FilterType::Vosk; ++type) {
        const std::unique_ptr<NewFilter> f = makeProfile(type);
        EXPECT_EQ(f->evaluate(2.0f), 0.0f) << type;
        EXPECT_EQ(f->evaluate(-2.5f), 0.0f) << type;
        EXPECT_EQ(f->getFilterType(), type);
    }
    // This profile grows away from the centre, from 0 through 0.5 at 1 to nearly 1, then drops to
    // 0 at 2.
    EXPECT_GT(makeProfile(FilterType::Vosk)->evaluate(1.999f), 0.99f);
}

// Two cases lead to the box: a size of 1 x 1 and an unknown type. Being wide depends on the size
// alone, and one side above 1 is enough, as 1.5 x 1 shows.
TEST(NewFilter, FactoryFallsBackToTheBox)
{
    zrtest::AASettings settings;
    settings.filter.setValue(FilterType::Lanczos);
    settings.filterSize.value = Vec2<float>(1.0f, 1.0f);
    std::unique_ptr<NewFilter> f(createNewFilter(settings));
    EXPECT_NE(dynamic_cast<NewBoxFilterr*>(f.get()), nullptr);
    EXPECT_FALSE(f->isWide());
    // The object is a box but still reports the type that was asked for, so getFilterType() does
    // not tell which class was made.
    EXPECT_EQ(f->getFilterType(), uint32_t(FilterType::Lanczos));

    f.reset(createNewFilter(99, Vec2<float>(2.0f, 2.0f)));
    EXPECT_NE(dynamic_cast<NewBoxFilterr*>(f.get()), nullptr);
    EXPECT_TRUE(f->isWide());

    f.reset(createNewFilter(FilterType::Mitchell, Vec2<float>(1.5f, 1.0f)));
    EXPECT_NE(dynamic_cast<NewMitchellFilterr*>(f.get()), nullptr);
    EXPECT_TRUE(f->isWide());
}

TEST(NewFilter, BoxLevelTableOfOnePixelIsUniform)
{
    std::unique_ptr<NewFilter> f(createNewFilter(FilterType::Lanczos, Vec2<float>(1.0f, 1.0f)));
    std::vector<std::vector<float>> tables;
    // The last two arguments are the first and last level, both included, hence three tables.
    buildLevelFilterTables(*f, tables, 1.0f, 1.0f, 0, 2);
    EXPECT_EQ(f->getSpan(), 1);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[2].size(), 32u);
    // With a span of 1 the table covers one pixel, and a box gives each of its 32 samples the same
    // share.
    for (float w : tables[2]) {
        EXPECT_NEAR(w, 1.0f / 32.0f, 1e-7f);
    }
    for (float w : tables[0]) {
        EXPECT_NEAR(w, 0.25f, 1e-6f);
    }
}

// Checks two rules for all types, sizes and depths: each table sums to 1 over all its pixels, and
// a level 0 weight is the sum of two level 1 weights.
TEST(NewFilter, LevelTablesSumToOneAndMergePairwise)
{
    const Vec2<float> sizes[] = {Vec2<float>(1.0f, 1.0f), Vec2<float>(1.5f, 1.0f), Vec2<float>(3.0f, 2.0f)};
    for (uint32_t type = 0; type <= FilterType::Vosk; ++type) {
        for (const Vec2<float>& size : sizes) {
            // Starts at 1 because the pairwise check below reads the level 1 table.
            for (int32_t maxLevel = 1; maxLevel <= 4; ++maxLevel) {
                std::unique_ptr<NewFilter> f(createNewFilter(type, size));
                std::vector<std::vector<float>> tables;
                buildLevelFilterTables(*f, tables, size.x, size.y, 0, maxLevel);
                const int32_t span = f->getSpan();
                EXPECT_EQ(span, (size.x > 1.0f || size.y > 1.0f) ? 3 : 1);
                ASSERT_EQ(tables.size(), size_t(maxLevel + 1));
                for (int32_t level = 0; level <= maxLevel; ++level) {
                    const std::vector<float>& t = tables[size_t(level)];
                    // One block of weights per covered pixel: with a span of 3, level 2 holds 9 *
                    // 32 = 288.
                    ASSERT_EQ(t.size(), size_t(span * span * LEVEL_SAMPLE_COUNTS[level]));
                    // The 0.0 makes the sum a double, which keeps rounding in the long tables
                    // below the tolerance.
                    const double sum = std::accumulate(t.begin(), t.end(), 0.0);
                    EXPECT_NEAR(sum, 1.0, 1e-5) << "type " << type << " level " << level << " of " << maxLevel;
                }
                const std::vector<float>& l0 = tables[0];
                const std::vector<float>& l1 = tables[1];
                for (int32_t q = 0; q < span * span; ++q) {
                    for (int32_t i = 0; i < 4; ++i) {
                        // Sample i of level 0 takes in samples 2i and 2i + 1 of level 1 within the
                        // same block: for q = 2 and i = 3, entry 11 equals entries 22 and 23
                        // together.
                        EXPECT_NEAR(l0[size_t(q * 4 + i)], l1[size_t(q * 8 + 2 * i)] + l1[size_t(q * 8 + 2 * i + 1)],
                            1e-7f);
                    }
                }
            }
        }
    }
}

TEST(NewFilter, WideTableWeighsTheCentrePixelMost)
{
    std::unique_ptr<NewFilter> f(createNewFilter(FilterType::Gauss, Vec2<float>(1.5f, 1.5f)));
    std::vector<std::vector<float>> tables;
    buildLevelFilterTables(*f, tables, 1.5f, 1.5f, 1, 1);
    // Levels 1 to 1 give a single table, so index 0 holds level 1 here and each block has 8
    // weights.
    ASSERT_EQ(tables.size(), 1u);
    double block[9] = {};
    for (int q = 0; q < 9; ++q) {
        for (int s = 0; s < 8; ++s) {
            block[q] += tables[0][size_t(q * 8 + s)];
        }
    }
    for (int q = 0; q < 9; ++q) {
        // The nine blocks form a 3 x 3 square of pixels, so block 4 is the centre, and 3 and 5 or
        // 1 and 7 are opposite neighbours with equal weight.
        if (q != 4) {
            EXPECT_LT(block[q], block[4]) << q;
            EXPECT_GT(block[q], 0.0) << q;
        }
    }
    EXPECT_NEAR(block[3], block[5], 1e-6);
    EXPECT_NEAR(block[1], block[7], 1e-6);
}

TEST(NewFilter, KernelsAreNormalised)
{
    std::unique_ptr<NewFilter> f(createNewFilter(FilterType::Triangle, Vec2<float>(2.0f, 2.0f)));
    std::vector<float> k(25);
    EXPECT_GT(f->buildKernel(5, 5, k.data()), 0.0f);
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-5);
    // In a 5 x 5 kernel entry 12 is the centre (2 * 5 + 2) and entry 0 a corner.
    EXPECT_GT(k[12], k[0]);
    // A kernel with no columns cannot be normalised; the return value of 0 tells the caller so.
    EXPECT_EQ(f->buildKernel(0, 5, k.data()), 0.0f);
    EXPECT_GT(f->buildLevelKernel(2.0f, 2.0f, 5, 5, k.data(), 1), 0.0f);
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-5);
}

} // namespace
} // namespace zr
