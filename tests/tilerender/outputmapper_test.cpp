/*
 * Checks a render pass that evaluates no samples and the mapper that turns an array of floats into
 * a colour and names its channels. The tests share no state, as each builds its own objects.
 */
#include "shading/renderpass.h"
#include "tilerender/distancefieldparameters.h"
#include "tilerender/outputmapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using zr::Color;
using zr::WideOutputMapper;

TEST(NullRenderPassTest, BeautyComputesNothingItself)
{
    zr::NullRenderPass pass;
    EXPECT_EQ(pass.name, "beauty");
    EXPECT_FALSE(pass.evaluatesSamples);
    EXPECT_EQ(pass.getWideOutputMapper(), nullptr);
    EXPECT_TRUE(pass.extraDataNames.empty());
    // Not a pass the distance-field sampler can take its values from.
    zr::RenderPass* base = &pass;
    // The cast goes through the base pointer, so the object's runtime type decides: null means it
    // does not implement the interface.
    EXPECT_EQ(dynamic_cast<zr::DistanceFieldParametersInterface*>(base), nullptr);
}

TEST(WideOutputMapperTest, ColourTakesTheFirstThreeFloatsOfTheArrayGiven)
{
    struct Case {
        uint32_t size;
        std::vector<float> input;
        Color expected;
    };
    // Missing channels become 0 and the fourth component is 1 throughout: size 2 with {0.25, 0.5}
    // gives (0.25, 0.5, 0, 1). Size 9 shows that floats after the third are ignored. At size 0 the
    // empty vector's data() may be null, so the mapper must not read from it.
    const Case cases[] = {
        {0, {}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {1, {0.75f}, {0.75f, 0.0f, 0.0f, 1.0f}},
        {2, {0.25f, 0.5f}, {0.25f, 0.5f, 0.0f, 1.0f}},
        {3, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f, 1.0f}},
        {9, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}, {0.1f, 0.2f, 0.3f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WideOutputMapper mapper("passWideOutput", c.size);
        EXPECT_EQ(mapper.getSize(), c.size);
        EXPECT_EQ(mapper.getDescription(), "passWideOutput");
        // The colour comes from the array handed in, never the mapper's own
        // buffer (which stays zero).
        EXPECT_EQ(mapper.toColor(c.input.data()), c.expected);
        float* own = mapper.getValues();
        if (c.size == 0) {
            EXPECT_EQ(own, nullptr);
        } else {
            // Ends the test on null, before the loop reads through the pointer.
            ASSERT_NE(own, nullptr);
            for (uint32_t i = 0; i < c.size; ++i)
                EXPECT_EQ(own[i], 0.0f);
        }
    }
}

TEST(WideOutputMapperTest, ChannelNamesAreTheBareIndex)
{
    WideOutputMapper mapper("rnmPassWideOutput", 16);
    EXPECT_EQ(mapper.getChannelName(0), "0");
    EXPECT_EQ(mapper.getChannelName(12), "12");
    // Past the size too: the name is only the index.
    EXPECT_EQ(mapper.getChannelName(4294967295u), "4294967295");
}

} // namespace
