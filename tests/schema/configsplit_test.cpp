/*
 * Checks the functions that split one configuration into a list of smaller ones, either by a
 * requested number of parts or with one part per list element. Helpers build a source from texture
 * and surface names, then reduce the parts back to nested name lists that can be compared with a
 * table. Text dumps taken before and after a split show that the source stays unchanged, and dumps
 * of single groups show what a part carries over from it.
 */
#include "schema/configsplit.h"

#include "config/enum.h"
#include "config/typevisitor.h"
#include "configdump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zr;
using Root = ZRCComplexTypeInstantiator<ZRConfigBase>;
using Texture = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
using Target = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;
using BakeTarget = ZRCComplexTypeInstantiator<BakeTextureTargetBase>;
using Groups = std::vector<std::vector<std::string>>;

std::string dump(const ZRCTypeBase& value)
{
    return zrtest::dumpConfig(value);
}

void addTexture(ZRConfigBase& root, const std::string& name, const std::vector<std::string>& surfaces)
{
    Texture texture;
    texture.textureName.value = name;
    // Marks source textures with a non-default override, so that a texture copied from the source
    // can be told from one built afresh.
    texture.hasResolutionOverride.value = true;
    texture.resolutionOverride.value = Vec2<int>(2048, 1024);
    for (const std::string& surface : surfaces) {
        Target target;
        target.target.value = surface;
        texture.targetSurfaces.add(&target);
    }
    // Comes after the loop because the root must receive the texture with its surfaces already in
    // it; the local is gone after this call.
    root.surfaceTransferSettings.targets.add(&texture);
}

// Textures A (a1 to a4), B (none) and C (c1 to c3), plus one bake target so
// that the texture bake group differs from its default.
void fillAbc(ZRConfigBase& root)
{
    addTexture(root, "A", {"a1", "a2", "a3", "a4"});
    // A texture without surfaces between two filled ones: splitting by part count passes over it,
    // while splitting per texture still gives it a part.
    addTexture(root, "B", {});
    addTexture(root, "C", {"c1", "c2", "c3"});
    BakeTarget bake;
    bake.textureName.value = "bake";
    root.textureBakeSettings.targets.add(&bake);
}

// The reference points into `part`, so it holds only as long as that part and its texture list
// stay untouched.
const Texture& onlyTexture(const ZRConfigBase& part)
{
    const ZRCTypeVector& textures = part.surfaceTransferSettings.targets;
    EXPECT_EQ(textures.size(), 1u);
    return dynamic_cast<const Texture&>(*textures.at(0));
}

std::vector<std::string> surfaceNames(const Texture& texture)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < texture.targetSurfaces.size(); ++i) {
        names.push_back(dynamic_cast<const Target&>(*texture.targetSurfaces.at(static_cast<int>(i))).target.value);
    }
    return names;
}

// Also checks that part k names its texture "split" plus k, counted from 0. The per-element splits
// keep the source names, so their tests do not use this helper.
Groups groups(const ZRConfigList& parts)
{
    Groups result;
    for (size_t k = 0; k < parts.size(); ++k) {
        const Texture& texture = onlyTexture(parts[k]);
        EXPECT_EQ(texture.textureName.value, "split" + std::to_string(k));
        result.push_back(surfaceNames(texture));
    }
    return result;
}

TEST(SplitConfigurationIntoParts, GroupsTargetSurfacesAcrossTextures)
{
    // Groups run across texture borders, so a4 shares a part with c1 and c2. The requested count
    // is not an upper limit: for 7 surfaces, 3 gives groups of 3, 3 and 1, and 2 gives 4 and 3,
    // but 4 gives seven groups of one.
    const struct {
        int partCount;
        Groups expected;
    } cases[] = {
        {3, {{"a1", "a2", "a3"}, {"a4", "c1", "c2"}, {"c3"}}},
        {2, {{"a1", "a2", "a3", "a4"}, {"c1", "c2", "c3"}}},
        {4, {{"a1"}, {"a2"}, {"a3"}, {"a4"}, {"c1"}, {"c2"}, {"c3"}}},
        {1, {{"a1", "a2", "a3", "a4", "c1", "c2", "c3"}}},
        // Below 1 counts as 1.
        {0, {{"a1", "a2", "a3", "a4", "c1", "c2", "c3"}}},
        {-5, {{"a1", "a2", "a3", "a4", "c1", "c2", "c3"}}},
        // More parts than surfaces: one surface each.
        {100, {{"a1"}, {"a2"}, {"a3"}, {"a4"}, {"c1"}, {"c2"}, {"c3"}}},
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, so that no case depends on what an earlier split did to its
        // source.
        Root source;
        fillAbc(source);
        const std::string before = dump(source);
        ZRConfigList parts;
        splitConfigurationIntoParts(parts, source, c.partCount);
        EXPECT_EQ(groups(parts), c.expected) << "part count " << c.partCount;
        EXPECT_EQ(dump(source), before) << "part count " << c.partCount;
    }
}

TEST(SplitConfigurationIntoParts, PartsCarryDefaultTexturesAndTheSourceElsewhere)
{
    Root source;
    fillAbc(source);
    ZRConfigList parts;
    splitVertexTransferConfiguration(parts, source, 3);
    // Stops here on a wrong count; with an empty list the loop below would pass without checking
    // anything.
    ASSERT_EQ(parts.size(), 3u);
    const Texture fresh;
    for (const Root& part : parts) {
        const Texture& texture = onlyTexture(part);
        // The source textures have this flag set and a resolution of 2048 by 1024, so these checks
        // fail if a part reuses a source texture instead of a default one.
        EXPECT_FALSE(texture.hasResolutionOverride.value);
        EXPECT_EQ(texture.resolutionOverride.value, fresh.resolutionOverride.value);
        EXPECT_EQ(dump(texture.uvPackSettings), dump(fresh.uvPackSettings));
        EXPECT_EQ(dump(part.textureBakeSettings), dump(source.textureBakeSettings));
        EXPECT_EQ(dump(part.frameSettings), dump(source.frameSettings));
    }
}

TEST(SplitConfigurationIntoParts, SmallAndEmptyInputs)
{
    // Parts come from surfaces, not from textures: two textures without surfaces give no part even
    // when 3 are requested, and three surfaces with 4 requested give three parts.
    const struct {
        std::vector<std::vector<std::string>> textures;
        int partCount;
        Groups expected;
    } cases[] = {
        {{{"t1", "t2", "t3"}}, 4, {{"t1"}, {"t2"}, {"t3"}}},
        {{{"a1", "a2"}, {}}, 1, {{"a1", "a2"}}},
        {{{}, {}}, 3, {}},
        {{}, 2, {}},
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        Root source;
        for (const auto& surfaces : c.textures) {
            addTexture(source, "t", surfaces);
        }
        ZRConfigList parts;
        splitConfigurationIntoParts(parts, source, c.partCount);
        EXPECT_EQ(groups(parts), c.expected) << c.textures.size() << " textures, part count " << c.partCount;
    }
}

TEST(SplitPerElement, TextureBakeGivesOnePartPerTarget)
{
    Root source;
    for (const char* name : {"t0", "t1", "t2"}) {
        BakeTarget target;
        target.textureName.value = name;
        source.textureBakeSettings.targets.add(&target);
    }
    // Gives the surface transfer group some content, so that comparing it in the parts and
    // clearing it in one of them below means something.
    addTexture(source, "A", {"a1"});
    const std::string before = dump(source);

    ZRConfigList parts;
    // The count of 2 does not limit the result: three bake targets give three parts.
    splitConfigurationPerBakeTextureTarget(parts, source, 2);
    ASSERT_EQ(parts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const ZRCTypeVector& targets = parts[static_cast<size_t>(i)].textureBakeSettings.targets;
        ASSERT_EQ(targets.size(), 1u);
        const auto& target = dynamic_cast<const BakeTarget&>(*targets.at(0));
        EXPECT_EQ(target.textureName.value, "t" + std::to_string(i));
        // A different address shows that the part holds its own copy of the target.
        EXPECT_NE(&target, source.textureBakeSettings.targets.at(i));
        EXPECT_EQ(dump(parts[static_cast<size_t>(i)].surfaceTransferSettings), dump(source.surfaceTransferSettings));
    }
    EXPECT_EQ(dump(source), before);

    // Parts are independent of each other and of the source.
    parts[0].surfaceTransferSettings.targets.clear();
    EXPECT_EQ(parts[1].surfaceTransferSettings.targets.size(), 1u);
    EXPECT_EQ(dump(source), before);
}

TEST(SplitPerElement, SurfaceTransferGivesOnePartPerTexture)
{
    Root source;
    fillAbc(source);
    const std::string before = dump(source);
    ZRConfigList parts;
    splitConfigurationPerSurfaceTransferTexture(parts, source, 7);
    ASSERT_EQ(parts.size(), 3u);
    const char* names[] = {"A", "B", "C"};
    // B keeps its part with 0 surfaces, unlike in the split by part count, where it leaves no
    // trace.
    const size_t counts[] = {4, 0, 3};
    for (size_t i = 0; i < 3; ++i) {
        const Texture& texture = onlyTexture(parts[i]);
        EXPECT_EQ(texture.textureName.value, names[i]);
        EXPECT_EQ(texture.targetSurfaces.size(), counts[i]);
        // The flag set by addTexture survives, so here the part carries the source texture itself
        // with its settings, not a default one with the surfaces moved in.
        EXPECT_TRUE(texture.hasResolutionOverride.value);
        EXPECT_EQ(dump(parts[i].textureBakeSettings), dump(source.textureBakeSettings));
    }
    EXPECT_EQ(dump(source), before);

    Root empty;
    ZRConfigList none;
    // Both calls write to the same list, so a part produced by either one fails the check.
    splitConfigurationPerSurfaceTransferTexture(none, empty, 1);
    splitConfigurationPerBakeTextureTarget(none, empty, 1);
    EXPECT_TRUE(none.empty());
}

} // namespace
