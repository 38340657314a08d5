/*
 * Tests the transfer of shading from source instances to the vertices of target surfaces, where
 * each texture of the settings is a target with a point cloud of its own. Tests describe textures
 * as surfaces with a target name, source names and envelope names, then make the render from the
 * scene. Those interested in the output run bakeAll, which walks passes on the outside and
 * textures on the inside. Others call nextTarget alone and inspect which instances the step picked
 * and which flags it changed. Renders are released before the pass map they were given.
 */
#include "bake/hlvertextransferrender.h"

#include "bake/hlstrender.h"
#include "gi/gimanagerimpl.h"
#include "pointbakescene.h"
#include "scene/lightset.h"
#include "schema/surfacetransfertexture.h"
#include "testsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;
using ::testing::HasSubstr;

namespace {

// Steps the render through `passes`, rendering every target; the clouds by
// pass/target, results other than 0 ending the walk.
uint32_t bakeAll(HLVertexTransferRender& render, RenderPassMap& passes,
    std::vector<std::pair<std::string, std::unique_ptr<PointCloud>>>& clouds)
{
    // A refusal by init returns before a cloud is added, so an empty list with a result other than
    // 0 points to init, and a filled one to renderTarget.
    uint32_t result = render.init(&passes);
    if (result != 0)
        return result;
    render.beginPasses();
    while (RenderPass* pass = render.nextPass()) {
        std::string name;
        while (render.nextTarget(name)) {
            PointCloud* cloud = nullptr;
            result = render.renderTarget(cloud);
            // The entry is added before the result is checked, so the target that failed is the
            // last in the list, possibly with a null cloud.
            clouds.emplace_back(pass->name + "/" + name, std::unique_ptr<PointCloud>(cloud));
            if (result != 0)
                return result;
        }
    }
    return 0;
}

SurfaceTransferTargetBase& surfaceOf(PointBakeScene& s, int texture, int surface)
{
    // The lists hold base types and the casts are unchecked, so both indices must name entries
    // that were added as surface transfer textures and surfaces.
    auto* t = static_cast<SurfaceTransferTextureBase*>(s.transfer.targets.at(texture));
    return *static_cast<SurfaceTransferTargetBase*>(t->targetSurfaces.at(surface));
}

} // namespace

TEST(HLVertexTransferRender, EveryTextureIsATargetOfEveryPass)
{
    PointBakeScene s;
    s.addVertexQuad("a");
    s.addVertexQuad("b", 2.0f);
    s.addTexture("texA", {{"a", {}, {}}});
    // Two surfaces in one texture share a cloud: 2 x 4 vertices give the 8 samples expected for
    // texB, against 4 for texA.
    s.addTexture("texB", {{"b", {}, {}}, {"a", {}, {}}});
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    passes["second"] = new NullRenderPass();
    passes["second"]->name = "second";
    std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
    EXPECT_EQ(render->getNumTargets(), 2u);
    std::vector<std::pair<std::string, std::unique_ptr<PointCloud>>> clouds;
    ASSERT_EQ(bakeAll(*render, passes, clouds), 0u);
    ASSERT_EQ(clouds.size(), 4u);
    // The order matters here: all textures of a pass come before the next pass starts, and the
    // second pass begins again at the first texture.
    const char* names[4] = {"beauty/texA", "beauty/texB", "second/texA", "second/texB"};
    const size_t samples[4] = {4, 8, 4, 8};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(clouds[i].first, names[i]);
        EXPECT_EQ(clouds[i].second->sampleCount(), samples[i]);
    }
    EXPECT_EQ(commandsRun(s.statistics, "beauty", "texA"), (std::vector<std::string>{"Vertex Transfer"}));
    render.reset();
    clearRenderPasses(passes);
}

TEST(HLVertexTransferRender, SourcesAndEnvelopesOfATexture)
{
    struct Case {
        const char* label;
        std::vector<std::string> sources;
        std::vector<std::string> envelopes;
        // Names of the instances whose shading is needed, in the order of the source list. The
        // target is among them only if it gives its own values: with sources nobody and other,
        // just "other" remains.
        std::vector<std::string> prepassInstances;
        // Sources other than the target itself, gathered over all targets. A target that lists
        // only itself therefore has none.
        std::vector<std::string> foreignSources;
        // Whether stepping to the texture leaves the envelope instance with ENVELOPE_ONLY_MASK
        // instead of its own flags.
        bool envelopeHidden;
    };
    const Case cases[] = {
        // Without sources the target gives its own values; its envelopes
        // are not read.
        {"no sources", {}, {"env"}, {"t"}, {}, false},
        {"only itself", {"t"}, {"env"}, {"t"}, {}, true},
        {"itself and another", {"t", "other"}, {}, {"t", "other"}, {"other"}, false},
        {"a missing one and another", {"nobody", "other"}, {"t", "env"}, {"other"}, {"other"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PointBakeScene s;
        Instance* target = s.addVertexQuad("t");
        s.addVertexQuad("other", 2.0f);
        Instance* envelope = s.addVertexQuad("env", 4.0f);
        // The flags are saved before the render exists, since stepping to the target overwrites
        // them.
        const uint32_t flags = envelope->renderStats.mask;
        s.addTexture("tex", {{"t", c.sources, c.envelopes}});
        std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
        std::string name;
        // Stepping to the target is enough to resolve its instances and set the envelope flags;
        // neither init nor a pass is needed for it.
        ASSERT_TRUE(render->nextTarget(name));
        EXPECT_EQ(name, "tex");
        EXPECT_EQ(render->getTargetInstances(), (std::vector<const Instance*>{target}));
        std::vector<std::string> prepass;
        for (const Instance* instance : render->getSourceInstances())
            prepass.push_back(instance->getName());
        EXPECT_EQ(prepass, c.prepassInstances);
        std::vector<std::string> foreign;
        for (const auto& entry : render->getSourcesByTarget())
            for (const Instance* source : entry.second)
                foreign.push_back(source->getName());
        EXPECT_EQ(foreign, c.foreignSources);
        EXPECT_EQ(envelope->renderStats.mask, c.envelopeHidden ? ENVELOPE_ONLY_MASK : flags);
        // The last row names the target among its own envelopes, and it must still keep its flags.
        EXPECT_EQ(target->renderStats.mask, shadingtest::DEFAULT_FLAGS);
    }
}

TEST(HLVertexTransferRender, ATargetSeesWhatItsSourceShowsAboveIt)
{
    PointBakeScene s;
    s.addVertexQuad("t");
    // A red source hovering a little above the target, larger than it.
    shadingtest::FakeSurfaceShader redShader("red", Color(1.0f, 0.0f, 0.0f, 1.0f), Color::BLACK, true);
    MaterialInterface red("red", &redShader, nullptr, nullptr);
    auto* list = new VertexList(4, 1, 0, false);
    // The square runs from -1 to 2 in x and y at a height of 0.1, with normals along +z. The
    // margin keeps the target's vertices clear of its border.
    const Vec3<float> corners[4] = {{-1, -1, 0.1f}, {2, -1, 0.1f}, {2, 2, 0.1f}, {-1, 2, 0.1f}};
    for (uint64_t k = 0; k < 4; ++k)
        list->setVertex(k, corners[k], Vec3<float>(0.0f, 0.0f, 1.0f));
    // Two triangles share the diagonal from corner 0 to corner 2, with one material entry for
    // each.
    Shape* shape = createTriangleShape("src", list, {0, 1, 2, 0, 2, 3}, {&red, &red});
    s.scene.addShape(shape);
    s.scene.addInstance(new Instance("src", Mtx4<float>::identity(), shape, nullptr,
                            RenderStats(shadingtest::DEFAULT_FLAGS)),
        {}, LIGHT_LINK_NONE);
    // Both ranges are well above the gap of 0.1, so the source is within reach of the target's
    // vertices.
    s.transfer.frontRange.value = 1.0f;
    s.transfer.backRange.value = 1.0f;
    s.addTexture("tex", {{"t", {"src"}, {}}});
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
    std::vector<std::pair<std::string, std::unique_ptr<PointCloud>>> clouds;
    ASSERT_EQ(bakeAll(*render, passes, clouds), 0u);
    ASSERT_EQ(clouds.size(), 1u);
    // The match is exact at every vertex: a single one that fell back to the target's own shading
    // would differ from the red.
    for (const std::vector<float>& v : cloudValues(*clouds[0].second))
        EXPECT_EQ(v, (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));
    render.reset();
    clearRenderPasses(passes);
}

TEST(HLVertexTransferRender, ATextureWithoutTargetSurfacesGivesUpWhenReached)
{
    PointBakeScene s;
    s.addVertexQuad("t");
    s.addTexture("first", {{"t", {}, {}}});
    // The empty texture comes second on purpose. init accepts the run because the first texture
    // has a surface, so the lack only shows once the walk gets here.
    s.addTexture("empty", {});
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
    zrtest::StdoutCapture capture;
    std::vector<std::pair<std::string, std::unique_ptr<PointCloud>>> clouds;
    // The 2 comes from renderTarget and not from init: two entries were recorded, the good texture
    // and the empty one.
    EXPECT_EQ(bakeAll(*render, passes, clouds), 2u);
    ASSERT_EQ(clouds.size(), 2u);
    EXPECT_EQ(clouds[1].first, "beauty/empty");
    // No cloud is made for a texture without surfaces, whereas the vertex bake returns an empty
    // one when it finds no instance.
    EXPECT_EQ(clouds[1].second, nullptr);
    // The render still stands on the empty texture, and its prepass gives up with the same result.
    EXPECT_EQ(render->renderPrepassTarget(), 2u);
    EXPECT_THAT(capture.text(), HasSubstr("[ERROR]    No target surfaces to bake, aborting baking"));
    render.reset();
    clearRenderPasses(passes);
}

TEST(HLVertexTransferRender, RefusesARunWithoutShapesOrOutputs)
{
    struct Case {
        std::vector<std::vector<std::string>> textures; // target names per texture
        bool pass;
        const char* warning;
    };
    // In the second row the first texture is empty and the next one is not, and the run is still
    // refused: a surface further down the list does not make up for an empty first texture.
    const Case cases[] = {
        {{}, true, "[WARNING]  No shapes to bake, aborting baking"},
        {{{}, {"t"}}, true, "[WARNING]  No shapes to bake, aborting baking"},
        {{{"t"}}, false, "[WARNING]  No output specified, aborting baking"},
    };
    for (const Case& c : cases) {
        PointBakeScene s;
        s.addVertexQuad("t");
        // An inner list without names still adds a texture, one with no surfaces, which differs
        // from having no texture at all.
        for (size_t i = 0; i < c.textures.size(); ++i) {
            std::vector<BakeScene::TransferSurface> surfaces;
            for (const std::string& t : c.textures[i])
                surfaces.push_back({t, {}, {}});
            s.addTexture("tex" + std::to_string(i), surfaces);
        }
        RenderPassMap passes;
        if (c.pass)
            getOrCreateRenderPass(passes, "beauty");
        std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
        zrtest::StdoutCapture capture;
        EXPECT_EQ(render->init(&passes), 2u);
        EXPECT_THAT(capture.text(), HasSubstr(c.warning));
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLVertexTransferRender, TheLightSetTakesTheFirstSurfacesNameAndTheCameraWarningNeedsOrthoRefl)
{
    // One flag drives two unrelated settings, the surface's name and orthoRefl, so two runs cover
    // both values of each.
    for (bool named : {true, false}) {
        PointBakeScene s;
        s.addVertexQuad("t");
        s.addTexture("tex", {{"t", {}, {}}});
        // Only the name of the surface is cleared. The bake below must still succeed, so the
        // target is not found through that name.
        if (!named)
            surfaceOf(s, 0, 0).name.value.clear();
        s.frameSettings.cameraName.value = "persp";
        s.vertexBake.orthoRefl.value = named;
        RenderPassMap passes;
        getOrCreateRenderPass(passes, "beauty");
        zrtest::StdoutCapture capture;
        std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
        // The condition is the reverse of the vertex bake's: here the warning appears with
        // orthoRefl on and stays away with it off.
        EXPECT_EQ(capture.text().find("[WARNING]  Camera persp not found, using camera camera1 instead!") !=
                std::string::npos,
            named);
        std::vector<std::pair<std::string, std::unique_ptr<PointCloud>>> clouds;
        ASSERT_EQ(bakeAll(*render, passes, clouds), 0u);
        // Read after the bake, when the light set has been named for the target. An empty surface
        // name gives the default name instead of an empty one.
        EXPECT_EQ(render->getGIManager()->renderLightSet->name, named ? "t" : "defaultVertexTransferTarget");
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLVertexTransferRender, RnmWithMonochromeGivesEightValues)
{
    for (bool monochrome : {true, false}) {
        PointBakeScene s;
        s.addVertexQuad("t");
        s.addTexture("tex", {{"t", {}, {}}});
        s.vertexBake.vertexBakeComponents.rnmSettings.monochrome.value = monochrome;
        RenderPassMap passes;
        // The pass is 12 values wide in both runs, so the drop to 8 comes from monochrome alone.
        passes["tpRnm"] = new SizedPass("tpRnm", 12, s.registry);
        std::unique_ptr<HLVertexTransferRender> render = s.makeVertexTransferRender();
        std::vector<std::pair<std::string, std::unique_ptr<PointCloud>>> clouds;
        ASSERT_EQ(bakeAll(*render, passes, clouds), 0u);
        ASSERT_EQ(clouds.size(), 1u);
        // The value count belongs to the float array cloud and not to the base type, and the
        // unchecked cast relies on the render making that kind.
        EXPECT_EQ(static_cast<FloatArrayPointCloud&>(*clouds[0].second).getValueCount(), monochrome ? 8u : 12u);
        render.reset();
        clearRenderPasses(passes);
    }
}
