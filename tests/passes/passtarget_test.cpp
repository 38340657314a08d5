/*
 * Checks how a pass reserves room for a bake target and which surface record its output transform
 * then describes. The free-standing tests run setupPassTarget on a registry and a name set, and
 * look at the indices, the printed error and the refused read. The fixture registers the same
 * entries, builds one layout with both and one with the uv set alone, and each case picks its
 * frames from these. The render type reaches applyOutputTransform from the frame settings through
 * the pass data and the context. Setup has to come before a layout is built, because the layout is
 * made from the names and the registry that setup fills.
 */
#include "passes/passtarget.h"

#include "passes/passthreaddata.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "shading/shadercontext.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zr;

TEST(PassTargetTest, SetupDefinesBothEntriesOnceAndNamesThem)
{
    IntersectionExtraDataRegistry registry;
    std::set<std::string> names;
    PassTargetIndices first, second;
    setupPassTarget(first, registry, names);
    // The names are already defined with matching sizes here, so the second call takes over the
    // indices of the first instead of failing or adding entries.
    const PassTargetIndices returned = setupPassTarget(second, registry, names);
    EXPECT_GE(first.targetIntersection, 0);
    EXPECT_GE(first.bakeUVSetIndex, 0);
    EXPECT_NE(first.targetIntersection, first.bakeUVSetIndex);
    EXPECT_EQ(second.targetIntersection, first.targetIntersection);
    EXPECT_EQ(second.bakeUVSetIndex, first.bakeUVSetIndex);
    EXPECT_EQ(returned.targetIntersection, second.targetIntersection);
    EXPECT_EQ(names, (std::set<std::string>{"bakeUVSetIndex", "targetIntersection"}));
}

TEST(PassTargetTest, ASizeClashLeavesTheEntryAbsent)
{
    IntersectionExtraDataRegistry registry;
    // Defined before the setup, so that the setup's own request, sizeof(ShadingIntersection)
    // bytes, is the one that clashes.
    registry.define("targetIntersection", 8);
    std::set<std::string> names;
    PassTargetIndices indices;
    zrtest::StdoutCapture out;
    setupPassTarget(indices, registry, names);
    EXPECT_EQ(out.text(),
        "[ERROR]    Intersection Extra Data targetIntersection has already been defined with different size (old "
        "size 8, new size " +
            std::to_string(sizeof(ShadingIntersection)) + ")\n");
    // -1 marks the entry as absent; the clash does not stop the uv set entry from being defined.
    EXPECT_EQ(indices.targetIntersection, -1);
    EXPECT_GE(indices.bakeUVSetIndex, 0);

    // A frame laid out from the names holds the 8-byte entry, which the
    // failed index never reaches.
    IntersectionExtraDataStack stack;
    const IntersectionExtraDataLayout layout(0, 0, names, registry);
    IntersectionExtraData* frame = stack.allocate(&layout);
    ASSERT_NE(frame, nullptr);
    ShadingIntersection record;
    // The index has to be refused before the copy, since a whole record read from the 8-byte entry
    // would run past its end.
    EXPECT_FALSE(readTargetRecord(frame, indices.targetIntersection, record));
    // Here the index is valid and the frame is missing, the other reason for a refusal.
    EXPECT_FALSE(readTargetRecord(nullptr, indices.bakeUVSetIndex, record));
}

// A hit and a stored target record that differ in normal, tangents and uv
// set, and frames to carry them.
class OutputTransformTest : public ::testing::Test {
protected:
    OutputTransformTest()
        : passData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frameSettings, nullptr, true)
    {
        // Fills both the indices and the names; the layout below is built from those names.
        setupPassTarget(indices, registry, names);
        layout.reset(new IntersectionExtraDataLayout(0, 0, names, registry));
        // Made from the same registry, so bakeUVSetIndex finds the uv set in frames of either
        // layout, while targetIntersection has no entry in this one.
        uvOnlyNames = {"bakeUVSetIndex"};
        uvOnlyLayout.reset(new IntersectionExtraDataLayout(0, 0, uvOnlyNames, registry));

        // The alternative tangents have length 2 on the hit and 3 on the target, the plain ones
        // length 1, so a vector taken from the wrong record or the wrong pair shows.
        hit.normal = Vec3<float>(0.0f, 0.0f, 1.0f);
        hit.tangentU = Vec3<float>(1.0f, 0.0f, 0.0f);
        hit.tangentV = Vec3<float>(0.0f, 1.0f, 0.0f);
        hit.altTangentU = Vec3<float>(2.0f, 0.0f, 0.0f);
        hit.altTangentV = Vec3<float>(0.0f, 2.0f, 0.0f);
        target.normal = Vec3<float>(0.0f, 1.0f, 0.0f);
        target.tangentU = Vec3<float>(0.0f, 0.0f, 1.0f);
        target.tangentV = Vec3<float>(1.0f, 0.0f, 0.0f);
        target.altTangentU = Vec3<float>(0.0f, 0.0f, 3.0f);
        target.altTangentV = Vec3<float>(3.0f, 0.0f, 0.0f);
    }

    // The assertion leaves just this helper when the entry is missing; the calling test runs on
    // with a failure recorded.
    void store(IntersectionExtraData* frame, int32_t index, const void* bytes, size_t size)
    {
        unsigned char* entry = frame->getEntry(index);
        ASSERT_NE(entry, nullptr);
        std::memcpy(entry, bytes, size);
    }

    // Declared before passData, whose constructor takes its address. Tests change the render type
    // later through this object.
    zr::ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    PassThreadData passData;
    IntersectionExtraDataRegistry registry;
    std::set<std::string> names, uvOnlyNames;
    std::unique_ptr<IntersectionExtraDataLayout> layout, uvOnlyLayout;
    IntersectionExtraDataStack stack;
    PassTargetIndices indices;
    ShadingIntersection hit, target;
};

// With the entry present, a surface transfer yields the target's vectors and the uv set of the
// target's frame, 2, or 0 if the target has no frame. Without the entry it falls back to the hit
// and its uv set 5. Texture and point cloud bakes stay with the hit even when a target is stored.
TEST_F(OutputTransformTest, TransfersDescribeTheStoredTargetTextureBakesTheHit)
{
    struct Case {
        uint32_t renderType;
        bool entryPresent;
        bool targetHasFrame;
        bool useAltTangents;
        bool expectTarget;
        uint32_t expectedUVSet;
    };
    // The hit's frame stores uv set 5, the target's frame uv set 2.
    const Case cases[] = {
        {RenderType::TextureBake, true, true, false, false, 5},
        {RenderType::TextureBake, true, false, true, false, 5},
        {RenderType::TextureBake, false, false, false, false, 5},
        {RenderType::SurfaceTransfer, true, true, false, true, 2},
        {RenderType::SurfaceTransfer, true, true, true, true, 2},
        {RenderType::SurfaceTransfer, true, false, false, true, 0},
        {RenderType::SurfaceTransfer, false, false, false, false, 5},
        {RenderType::VertexTransfer, true, true, true, true, 2},
        {RenderType::VertexTransfer, true, false, false, true, 0},
        {RenderType::VertexTransfer, false, true, false, false, 5},
        {RenderType::PointCloudBake, true, true, false, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "render type " << c.renderType << ", entry " << c.entryPresent
                                          << ", target frame " << c.targetHasFrame << ", alt " << c.useAltTangents);
        stack.push();
        frameSettings.renderType.setValue(c.renderType);
        IntersectionExtraData* hitFrame = stack.allocate(c.entryPresent ? layout.get() : uvOnlyLayout.get());
        ASSERT_NE(hitFrame, nullptr);
        const uint32_t hitUV = 5, targetUV = 2;
        store(hitFrame, indices.bakeUVSetIndex, &hitUV, 4);
        // A copy, because extraData changes from case to case. The record goes into the hit's
        // frame byte by byte, its pointer to the target's frame included, so both frames must live
        // until the transform has run.
        ShadingIntersection stored = target;
        stored.extraData = nullptr;
        if (c.targetHasFrame) {
            stored.extraData = stack.allocate(uvOnlyLayout.get());
            store(stored.extraData, indices.bakeUVSetIndex, &targetUV, 4);
        }
        if (c.entryPresent) {
            store(hitFrame, indices.targetIntersection, &stored, sizeof(stored));
        }
        ShadingIntersection sample = hit;
        sample.extraData = hitFrame;
        ShaderContext context(&sample, nullptr, &passData);

        Vec3<float> N, Tu, Tv;
        // No case expects 99, so an output left unwritten fails the comparison.
        uint32_t uvSet = 99;
        EXPECT_TRUE(applyOutputTransform(indices, context, N, Tu, Tv, uvSet, c.useAltTangents));
        const ShadingIntersection& expected = c.expectTarget ? target : hit;
        EXPECT_EQ(N, expected.normal);
        EXPECT_EQ(Tu, c.useAltTangents ? expected.altTangentU : expected.tangentU);
        EXPECT_EQ(Tv, c.useAltTangents ? expected.altTangentV : expected.tangentV);
        EXPECT_EQ(uvSet, c.expectedUVSet);
        stack.pop();
    }
}

TEST_F(OutputTransformTest, WithoutAFrameTheHitIsUsedWithUVSetZero)
{
    frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
    ShadingIntersection sample = hit;
    // With no frame there is neither a target record nor a stored uv set, which gives 0 here and
    // not the 5 of the table above.
    sample.extraData = nullptr;
    ShaderContext context(&sample, nullptr, &passData);
    Vec3<float> N, Tu, Tv;
    uint32_t uvSet = 99;
    applyOutputTransform(indices, context, N, Tu, Tv, uvSet, false);
    EXPECT_EQ(N, hit.normal);
    EXPECT_EQ(Tu, hit.tangentU);
    EXPECT_EQ(uvSet, 0u);
}

} // namespace
