/*
 * Checks the warning about surfaces that lack the configured UV set, for the texture bake and the
 * texture transfer alike. The same table runs through both renders: quads get one named UV set
 * each, their surfaces may get an override, and the captured log is searched after two passes have
 * stepped to the target. No image is rendered, as stepping to the target is what logs the warning.
 */
#include "bake/imagerender.h"

#include "bakescene.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;

namespace {

using zrtest::occurrences;

// Surfaces that lack the configured UV set bake their first one; both
// texture renders count them per target, an override they have aside.
TEST(TextureRenderTest, SurfacesWithoutTheConfiguredSetAreCountedOncePerTarget)
{
    // The logger is a shared instance, so the warning level is switched on here rather than left
    // to whatever state it is in.
    Logger::instance().setLevelEnabled(LOG_WARNING, true);
    struct Case {
        const char* label;
        // The name of each quad's one set, and the override of its surface
        // ("" for none).
        std::vector<std::string> setNames;
        std::vector<std::string> overrides;
        std::string uvSet;
        // The number of surfaces the warning must state; 0 means no warning at all. In the row "an
        // override found", quad0 has its override "uv" and only quad1 lacks map1, which gives 1.
        uint32_t withoutSet;
    };
    const Case cases[] = {
        {"every surface has the set", {"map1", "map1"}, {"", ""}, "map1", 0},
        {"one lacks it", {"map1", "uv"}, {"", ""}, "map1", 1},
        {"both lack it", {"uv", "uv"}, {"", ""}, "map1", 2},
        {"an override found", {"uv", "uv"}, {"uv", ""}, "map1", 1},
        {"an override missing as well", {"uv", "uv"}, {"nope", ""}, "map1", 2},
        {"an override missing, the set there", {"map1", "map1"}, {"nope", ""}, "map1", 0},
        {"no set configured", {"uv", "uv"}, {"", ""}, "", 0},
    };
    for (const bool transfer : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(transfer ? "transfer, " : "bake, ") + c.label);
            BakeScene s;
            std::vector<std::string> names;
            for (size_t i = 0; i < c.setNames.size(); ++i) {
                names.push_back("quad" + std::to_string(i));
                Instance* quad = s.addQuad(names.back(), 0.0f, 0.0f, 1.0f, 1.0f, float(i));
                quad->shape->vertexList->setUVSetName(0, c.setNames[i]);
            }
            s.textureBake.uvSet.value = c.uvSet;
            if (transfer) {
                std::vector<BakeScene::TransferSurface> surfaces;
                for (const std::string& name : names)
                    surfaces.push_back({name, {}, {}});
                s.addTexture("tex", surfaces);
                auto& texture = *static_cast<SurfaceTransferTextureBase*>(s.transfer.targets.at(0));
                for (size_t i = 0; i < names.size(); ++i) {
                    auto& surface = *static_cast<SurfaceTransferTargetBase*>(texture.targetSurfaces.at(int(i)));
                    // An empty entry switches the override off, so it is not taken for a set with
                    // an empty name.
                    surface.hasUVSetOverride.value = !c.overrides[i].empty();
                    surface.UVSetOverride.value = c.overrides[i];
                }
            } else {
                BakeTextureTargetBase& target = s.addTarget("tex", names);
                for (size_t i = 0; i < names.size(); ++i) {
                    auto& surface = *static_cast<BakeShapeBase*>(target.targetSurfaces.at(int(i)));
                    surface.hasUVSetOverride.value = !c.overrides[i].empty();
                    surface.UVSetOverride.value = c.overrides[i];
                }
            }
            RenderPassMap passes;
            getOrCreateRenderPass(passes, "beauty");
            // A second pass is needed to step to the same target twice and show that the warning
            // is not repeated.
            getOrCreateRenderPass(passes, "tpAlbedo");
            // Both renders are driven through their common base, so the steps below are identical
            // for them.
            std::unique_ptr<ImageRenderBase> render;
            if (transfer)
                render = s.makeTransferRender();
            else
                render = s.makeRender();
            zrtest::StdoutCapture capture;
            std::string name;
            ASSERT_TRUE(firstTarget(*render, passes, name));
            // The second pass meets the target again.
            EXPECT_FALSE(render->nextTarget(name));
            ASSERT_TRUE(render->nextPass());
            ASSERT_TRUE(render->nextTarget(name));
            const std::string text = capture.text();
            const std::string line = "[WARNING]  Target tex: " + std::to_string(c.withoutSet)
                + " surfaces have no UV set map1, baking them with their first set\n";
            EXPECT_EQ(occurrences(text, line), c.withoutSet > 0 ? 1u : 0u) << text;
            // The shorter text also catches a warning with a wrong count or another set name,
            // which the full line above would not match.
            EXPECT_EQ(occurrences(text, "have no UV set"), c.withoutSet > 0 ? 1u : 0u) << text;
            render.reset();
            clearRenderPasses(passes);
        }
    }
}

} // namespace
