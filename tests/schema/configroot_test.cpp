/*
 * Checks the root settings record: its groups can be looked up and walked by type name, and
 * cloning, copying and visitor assignment give a root its own textures. Textures serve as the
 * probe for ownership because they sit in a list of pointers, where a shared element shows up as
 * an equal address or as a list emptied from the other side. Two helpers fill and read that list;
 * each test builds its own roots, so the tests need no particular order.
 */
#include "schema/configroot.h"

#include "config/assignvisitor.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace zr;
using Root = ZRCComplexTypeInstantiator<ZRConfigBase>;
using Texture = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;

// The texture is a local that dies on return, so the tests rely on the list keeping its own copy
// and not the pointer.
void addTexture(ZRConfigBase& root, const std::string& name)
{
    Texture texture;
    texture.textureName.value = name;
    root.surfaceTransferSettings.targets.add(&texture);
}

std::string textureName(const ZRCTypeVector& list, int index)
{
    return dynamic_cast<const Texture&>(*list.at(index)).textureName.value;
}

TEST(ZRConfigBase, GroupsAreFoundByTheirTypeNamesOnly)
{
    const Root root;
    EXPECT_EQ(root.getName(), "ZRConfig");
    const struct {
        const char* key;
        const ZRCTypeBase* group;
    } groups[] = {
        {"FrameSettings", &root.frameSettings},
        {"AASettings", &root.aaSettings},
        {"ADSSettings", &root.adsSettings},
        {"GISettings", &root.giSettings},
        {"RenderSettings", &root.renderSettings},
        {"AOSettings", &root.aoSettings},
        {"TextureBakeSettings", &root.textureBakeSettings},
        {"EnvironmentSettings", &root.environmentSettings},
        {"SurfaceTransferSettings", &root.surfaceTransferSettings},
        {"VertexBakeSettings", &root.vertexBakeSettings},
        {"PointCloudBakeSettings", &root.pointCloudBakeSettings},
    };
    for (const auto& g : groups) {
        // Compares addresses, so the lookup must return this root's own member and not an equal
        // record elsewhere.
        EXPECT_EQ(root.findVariable(g.key), g.group) << g.key;
        EXPECT_EQ(g.group->getName(), g.key);
    }
    EXPECT_EQ(root.members().size(), 11u);
    // Lookup matches case and does not descend: "frameSettings" differs from a real key only in
    // its first letter, "targets" sits one level down, and "ZRConfig" is the root itself.
    for (const char* key : {"resolution", "ZRConfig", "targets", "frameSettings", ""}) {
        EXPECT_EQ(root.findVariable(key), nullptr) << key;
    }
}

TEST(ZRConfigBase, GroupsAreWalkedInKeyOrder)
{
    const Root root;
    std::vector<std::string> keys;
    for (const auto& entry : root.members()) {
        keys.push_back(entry.first);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"AASettings", "ADSSettings", "AOSettings", "EnvironmentSettings",
                                              "FrameSettings", "GISettings", "PointCloudBakeSettings",
                                              "RenderSettings", "SurfaceTransferSettings", "TextureBakeSettings",
                                              "VertexBakeSettings"}));
}

TEST(ZRConfigBase, RootDocumentsNothing)
{
    const Root root;
    EXPECT_TRUE(root.documentation().empty());
    EXPECT_EQ(root.toString(), "");
}

TEST(ZRConfigBase, CloneOwnsItsOwnTextures)
{
    for (const bool clearSource : {true, false}) {
        auto source = std::make_unique<Root>();
        addTexture(*source, "first");
        addTexture(*source, "second");
        // The caller owns the raw pointer from clone(), so it is wrapped before the assertion
        // below, which can leave the test early.
        std::unique_ptr<ZRCTypeBase> cloned(source->clone());
        auto* clone = dynamic_cast<Root*>(cloned.get());
        ASSERT_NE(clone, nullptr);

        ZRCTypeVector& cleared = clearSource ? source->surfaceTransferSettings.targets
                                             : clone->surfaceTransferSettings.targets;
        const ZRCTypeVector& kept = clearSource ? clone->surfaceTransferSettings.targets
                                                : source->surfaceTransferSettings.targets;
        cleared.clear();
        // After the reset `cleared` dangles; only `kept`, which then belongs to the clone, may
        // still be read.
        if (clearSource) {
            source.reset(); // destroying the source leaves the clone whole
        }
        ASSERT_EQ(kept.size(), 2u) << clearSource;
        EXPECT_EQ(textureName(kept, 0), "first");
        EXPECT_EQ(textureName(kept, 1), "second");
    }
}

TEST(ZRConfigBase, CopiesReportNothingAndGrowContainers)
{
    Root source;
    addTexture(source, "only");
    // Capture starts once the source is filled, so only output from copying and assigning counts.
    zrtest::StdoutCapture out;
    std::vector<Root> roots;
    for (int i = 0; i < 5; ++i) {
        roots.push_back(source); // reallocation copies every earlier root
    }
    Root assigned;
    ZRCAssignVisitor assign(&source);
    assigned.accept(assign);
    EXPECT_EQ(out.text(), "");
    for (const Root& root : roots) {
        ASSERT_EQ(root.surfaceTransferSettings.targets.size(), 1u);
        EXPECT_EQ(textureName(root.surfaceTransferSettings.targets, 0), "only");
        // Equal names could come from a shared element; a different address shows that the copy
        // has its own.
        EXPECT_NE(root.surfaceTransferSettings.targets.at(0), source.surfaceTransferSettings.targets.at(0));
    }
    EXPECT_EQ(assigned.surfaceTransferSettings.targets.size(), 1u);
}

TEST(ZRConfigBase, RepeatedBuildCloneAndDestroyLeavesNothing)
{
    // Meaningful under the leak sanitizer.
    for (int i = 0; i < 1000; ++i) {
        Root root;
        addTexture(root, "t");
        // The clone is destroyed before the root on every pass, so a texture owned by both would
        // be freed twice.
        std::unique_ptr<ZRCTypeBase> clone(root.clone());
        ASSERT_NE(clone, nullptr);
    }
}

} // namespace
