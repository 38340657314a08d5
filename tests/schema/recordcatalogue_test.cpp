#include "schema/recordcatalogue.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;
using Texture = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
using Target = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;
using BakeTarget = ZRCComplexTypeInstantiator<BakeTextureTargetBase>;

TEST(RecordCatalogue, ListsCarryTheirElementTypes)
{
    const ZRCComplexTypeInstantiator<ZRConfigBase> root;
    const struct {
        const ZRCComplexType* owner;
        const char* key;
        const char* elementType;
    } lists[] = {
        {&root.textureBakeSettings, "targets", "BakeTextureTarget"},
        {&root.surfaceTransferSettings, "targets", "SurfaceTransferTexture"},
    };
    for (const auto& l : lists) {
        const auto* list = dynamic_cast<const ZRCTypeVector*>(l.owner->findVariable(l.key));
        ASSERT_NE(list, nullptr) << l.owner->getName();
        EXPECT_TRUE(list->empty());
        EXPECT_EQ(list->getPrototype()->getName(), l.elementType);
    }
    EXPECT_NE(dynamic_cast<const BakeTarget*>(root.textureBakeSettings.targets.getPrototype()), nullptr);
    EXPECT_NE(dynamic_cast<const Texture*>(root.surfaceTransferSettings.targets.getPrototype()), nullptr);
}

TEST(RecordCatalogue, SurfaceTransferTextureNestsItsPackingAndTargets)
{
    const Texture texture;
    EXPECT_EQ(texture.getName(), "SurfaceTransferTexture");
    EXPECT_EQ(texture.findVariable("UVPackSettings"), &texture.uvPackSettings);
    EXPECT_NE(dynamic_cast<const ZRCComplexTypeInstantiator<UVPackTextureSettingsBase>*>(
                  texture.findVariable("UVPackSettings")),
              nullptr);
    EXPECT_EQ(texture.findVariable("targetSurfaces"), &texture.targetSurfaces);
    EXPECT_EQ(texture.targetSurfaces.getPrototype()->getName(), "SurfaceTransferTarget");
    EXPECT_EQ(texture.textureName.value, "");
    EXPECT_FALSE(texture.hasResolutionOverride.value);
    EXPECT_EQ(texture.resolutionOverride.value, Vec2<int>(0, 0));
}

TEST(RecordCatalogue, ClonedTextureCopiesItsTargetsWhole)
{
    Texture texture;
    texture.textureName.value = "tex";
    texture.hasResolutionOverride.value = true;
    texture.resolutionOverride.value = Vec2<int>(256, 128);
    for (const char* name : {"a", "b"}) {
        Target target;
        target.target.value = name;
        texture.targetSurfaces.add(&target);
    }
    std::unique_ptr<ZRCTypeBase> cloned(texture.clone());
    auto& clone = dynamic_cast<Texture&>(*cloned);
    EXPECT_EQ(clone.textureName.value, "tex");
    EXPECT_TRUE(clone.hasResolutionOverride.value);
    EXPECT_EQ(clone.resolutionOverride.value, Vec2<int>(256, 128));
    ASSERT_EQ(clone.targetSurfaces.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto* target = dynamic_cast<const Target*>(clone.targetSurfaces.at(i));
        ASSERT_NE(target, nullptr);
        EXPECT_NE(target, texture.targetSurfaces.at(i));
        EXPECT_EQ(target->target.value, i == 0 ? "a" : "b");
    }
    texture.targetSurfaces.clear();
    EXPECT_EQ(clone.targetSurfaces.size(), 2u);
}

} // namespace
