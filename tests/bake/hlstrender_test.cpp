/*
 * Transfers shading from source surfaces to the textures of target surfaces. The tests cover which
 * targets are kept out of the acceleration structure, how sources and envelopes are bound for each
 * texture, which filters follow the transfer, and the refusal of a texture without targets. Each
 * entry given to addTexture names a target, its sources and its envelopes, in that order.
 */
#include "bake/hlstrender.h"

#include "bakescene.h"
#include "schema/rangeremapsettings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;

namespace {

// A target stays in the structure only if, in each texture, its source list is empty or holds just
// its own name once. One other list is enough to leave it out, even when another texture uses the
// target itself as the source.
TEST(SurfaceTransferTest, TargetsWithOtherSourcesStayOutOfTheAccelerationStructure)
{
    struct Case {
        const char* label;
        std::vector<std::vector<std::string>> sourcesPerTexture;
        bool leftOut;
    };
    const std::vector<Case> cases = {
        {"no sources", {{}}, false},
        {"only itself", {{"t"}}, false},
        {"itself twice", {{"t", "t"}}, true},
        {"itself and another", {{"t", "other"}}, true},
        {"a name no instance bears", {{"nobody"}}, true},
        {"another in the second texture only", {{}, {"other"}}, true},
        {"another in the first texture only", {{"other"}, {"t"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BakeScene s;
        for (size_t i = 0; i < c.sourcesPerTexture.size(); ++i)
            s.addTexture("tex" + std::to_string(i), {{"t", c.sourcesPerTexture[i], {}}});
        std::set<std::string> names;
        collectTransferTargets(s.transfer, names);
        EXPECT_EQ(names.count("t") == 1, c.leftOut);
        // The size is checked too, so that no source name, such as other or nobody, slips into the
        // set.
        EXPECT_EQ(names.size(), c.leftOut ? 1u : 0u);
    }
}

TEST(SurfaceTransferTest, SourcesAndEnvelopesAreBoundPerTexture)
{
    BakeScene s;
    s.addQuad("target", 0.0f, 0.0f, 1.0f, 1.0f);
    s.addQuad("source", 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
    Instance* shell = s.addQuad("shell", 0.0f, 0.0f, 1.0f, 1.0f, 0.2f);
    // The source list mixes an existing surface with a missing one, and the existing one is enough
    // for the texture to count as having sources.
    s.addTexture("withSource", {{"target", {"source", "missing"}, {"shell", "target"}}});
    s.addTexture("selfOnly", {{"target", {"target"}, {}}});
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLSTRender> render = s.makeTransferRender();
    std::string name;
    ASSERT_TRUE(firstTarget(*render, passes, name));
    EXPECT_EQ(name, "withSource");
    EXPECT_TRUE(render->getHasSources());
    EXPECT_EQ(shell->renderStats.mask, ENVELOPE_ONLY_MASK);
    ASSERT_TRUE(render->nextTarget(name));
    EXPECT_EQ(name, "selfOnly");
    // A target that names only itself counts as having no sources, and the answer must change with
    // the texture and not linger from the one before.
    EXPECT_FALSE(render->getHasSources());
    ASSERT_EQ(render->getTargetBindings().size(), 1u);
    // The envelope keeps its mask for the rest of the run.
    EXPECT_EQ(shell->renderStats.mask, ENVELOPE_ONLY_MASK);
    EXPECT_FALSE(render->nextTarget(name));
    render.reset();
    clearRenderPasses(passes);
}

TEST(SurfaceTransferTest, FiltersOfATexture)
{
    BakeScene s;
    s.addQuad("target", 0.0f, 0.0f, 1.0f, 1.0f);
    s.addQuad("source", 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
    s.addTexture("tex", {{"target", {"source"}, {}}});
    s.textureBake.edgeDilation.value = 0;
    // Two of the three remap entries name the baked pass, so exactly two Post Filter commands are
    // expected; the tpAlbedo entry must add none.
    for (const char* layer : {"beauty", "tpAlbedo", "beauty"}) {
        ZRCComplexTypeInstantiator<RangeRemapSettingsBase> remap;
        remap.layer.value = layer;
        remap.newRangeMax.value = 1.0f;
        s.transfer.rangeRemapLayers.add(&remap);
    }
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLSTRender> render = s.makeTransferRender();
    render->setMergeMode(false);
    EXPECT_EQ(runBake(*render, passes, s.io), 0u);
    // Bilinear filtering alone brings no dilation; only the entries of the
    // pass's layer remap it.
    EXPECT_EQ(commandsRun(s.statistics, "beauty", "tex"),
        (std::vector<std::string>{"Surface Transfer", "Bilinear Filter", "Post Filter", "Post Filter"}));
    render.reset();
    clearRenderPasses(passes);
}

TEST(SurfaceTransferTest, ATextureWithoutTargetSurfacesGivesUp)
{
    Logger::instance().setLevelEnabled(LOG_ERROR, true);
    BakeScene s;
    s.addQuad("target", 0.0f, 0.0f, 1.0f, 1.0f);
    // The texture exists but lists no target surface. The run gets as far as this texture, logs an
    // error and returns 2.
    s.addTexture("empty", {});
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLSTRender> render = s.makeTransferRender();
    zrtest::StdoutCapture capture;
    EXPECT_EQ(runBake(*render, passes, s.io), 2u);
    EXPECT_NE(capture.text().find("[ERROR]    No target surfaces to bake, aborting baking"), std::string::npos);
    render.reset();
    clearRenderPasses(passes);
}

} // namespace
