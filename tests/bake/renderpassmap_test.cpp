/*
 * Checks how a map of render passes turns names into pass objects. A lookup makes a built-in pass
 * on first use and then returns the same object, gives null for a name it does not know, and hands
 * back a pass that the driver stored first. The map holds plain pointers, so each test ends by
 * emptying it with clearRenderPasses.
 */
#include "bake/renderpassmap.h"

#include "passes/albedopass.h"
#include "passes/geometrypasses.h"
#include "shading/renderpass.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace zr;

namespace {

enum class Kind { Null, Shadow, Mask, Secondary, Albedo };

struct BuiltIn {
    const char* name;
    Kind kind;
    uint32_t mask; // MaskPass only
};

// A dynamic_cast also succeeds for classes derived from the one named, so a true result means "is
// at least this kind".
bool hasKind(RenderPass* pass, Kind kind)
{
    switch (kind) {
    case Kind::Null: return dynamic_cast<NullRenderPass*>(pass) != nullptr;
    case Kind::Shadow: return dynamic_cast<ShadowPassOverride*>(pass) != nullptr;
    case Kind::Mask: return dynamic_cast<MaskPass*>(pass) != nullptr;
    case Kind::Secondary: return dynamic_cast<SecondaryPassOverride*>(pass) != nullptr;
    case Kind::Albedo: return dynamic_cast<AlbedoPass*>(pass) != nullptr;
    }
    return false;
}

TEST(RenderPassMap, BuiltInNamesMakeTheirPassOnce)
{
    const BuiltIn table[] = {
        {"beauty", Kind::Null, 0},
        {"shadow", Kind::Shadow, 0},
        {"color", Kind::Mask, 0xFFFFFFBFu},
        {"specular", Kind::Mask, 0xFFFFFF3Au},
        {"diffuse", Kind::Mask, 0xFFFFFF39u},
        {"tpDiffuse", Kind::Mask, 0x41},
        {"tpSpecular", Kind::Mask, 0x42},
        {"tpAmbient", Kind::Mask, 0x44},
        {"tpIncandescence", Kind::Mask, 0xC0},
        {"tpSss", Kind::Mask, 0x20},
        {"tpReflections", Kind::Secondary, 0},
        {"tpRefractions", Kind::Secondary, 0},
        {"tpAlbedo", Kind::Albedo, 0},
    };
    RenderPassMap passes;
    for (const BuiltIn& entry : table) {
        SCOPED_TRACE(entry.name);
        RenderPass* pass = getOrCreateRenderPass(passes, entry.name);
        // Has to be fatal, because the lines below read through the pointer.
        ASSERT_NE(pass, nullptr);
        EXPECT_TRUE(hasKind(pass, entry.kind));
        EXPECT_EQ(pass->name, entry.name);
        if (auto* mask = dynamic_cast<MaskPass*>(pass)) {
            EXPECT_EQ(mask->getMask(), entry.mask);
            EXPECT_TRUE(mask->getFinalGatherAll());
        }
        // Taken after the first call, so the repeated lookup must return the same pointer without
        // adding an entry.
        size_t size = passes.size();
        EXPECT_EQ(getOrCreateRenderPass(passes, entry.name), pass);
        EXPECT_EQ(passes.size(), size);
    }
    EXPECT_EQ(passes.size(), sizeof(table) / sizeof(table[0]));
    clearRenderPasses(passes);
    EXPECT_TRUE(passes.empty());
}

TEST(RenderPassMap, OtherNamesYieldNullAndChangeNothing)
{
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "tpDiffuse");
    for (const char* name : {"Beauty", "beauty ", "", "tpAO", "tpdiffuse"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(getOrCreateRenderPass(passes, name), nullptr);
        // Stops the test if the map is empty, since the next line dereferences begin().
        ASSERT_EQ(passes.size(), 1u);
        EXPECT_EQ(passes.begin()->first, "tpDiffuse");
    }
    clearRenderPasses(passes);
}

TEST(RenderPassMap, DriverPassesAreReturnedUnchangedAndIterateByName)
{
    RenderPassMap passes;
    // A plain RenderPass under a built-in name. Had the lookup made its own pass for "beauty", it
    // would be a NullRenderPass at another address.
    auto* own = new RenderPass("beauty");
    passes["beauty"] = own;
    EXPECT_EQ(getOrCreateRenderPass(passes, "tpSpecular")->name, "tpSpecular");
    EXPECT_EQ(getOrCreateRenderPass(passes, "beauty"), own);
    EXPECT_EQ(dynamic_cast<NullRenderPass*>(own), nullptr);
    getOrCreateRenderPass(passes, "tpAlbedo");
    std::vector<std::string> order;
    for (auto& entry : passes)
        order.push_back(entry.first);
    // The passes were added as beauty, tpSpecular, tpAlbedo, so this order comes from sorting by
    // name and not from insertion.
    EXPECT_EQ(order, (std::vector<std::string>{"beauty", "tpAlbedo", "tpSpecular"}));
    clearRenderPasses(passes);
}

TEST(RenderPassMap, ClearNamedObjectsLeavesAUsableEmptyMap)
{
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "tpDiffuse");
    getOrCreateRenderPass(passes, "beauty");
    clearNamedObjects(passes);
    EXPECT_TRUE(passes.empty());
    // The pass is not compared with the one made before the clear, because a new object may well
    // get the same address.
    RenderPass* fresh = getOrCreateRenderPass(passes, "tpDiffuse");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes.at("tpDiffuse"), fresh);
    clearRenderPasses(passes);
}

} // namespace
