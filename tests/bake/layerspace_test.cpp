// The room a target's layers need in the temporary folder is checked once,
// before the first of them is reserved, for everything the target holds
// there at once: its own layers and the copies its filters and the driver's
// writing make beside them. A target that cannot have it all ends at once.
#include "bake/commandexecutor.h"
#include "bake/hlbakerender.h"
#include "bake/renderframecommand.h"
#include "bakescene.h"
#include "frame/tiledlayer.h"
#include "gi/gimanagerimpl.h"
#include "gi/lightintegrator.h"
#include "platform/memorymappedfile.h"
#include "testsupport.h"
#include "tilerender/tilerenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zr;
using namespace baketest;

namespace {

// The free space every block and check is told of.
int64_t g_freeBytes = -1;

int64_t fixedFreeSpace(int)
{
    return g_freeBytes;
}

// Every layer goes to a file in a folder of its own, whose free space the
// test decides.
class LayerSpaceTest : public ::testing::Test {
protected:
    LayerSpaceTest()
        : tmpdir("TMPDIR", tmp.path()), previousQuery(detail::setFreeSpaceQueryForTesting(fixedFreeSpace)),
          previousLimit(detail::setInMemoryLimitForTesting(0))
    {
        Logger::instance().setLevelEnabled(LOG_WARNING | LOG_ERROR, true);
    }
    ~LayerSpaceTest() override
    {
        detail::setInMemoryLimitForTesting(previousLimit);
        detail::setFreeSpaceQueryForTesting(previousQuery);
    }

    zrtest::TempDir tmp;
    zrtest::ScopedEnv tmpdir;
    detail::FreeSpaceQuery previousQuery;
    int64_t previousLimit;
};

// A 32 x 32 target in 64 x 64 tiles: its colour layer and "Z".
const int64_t COLOUR_BYTES = 64 * 64 * 16;
const int64_t DEPTH_BYTES = 64 * 64 * 4;

// Counts the renders of the prepass it stands for.
class CountingRenderer : public RendererInterface {
public:
    void render(Frame&, PassThreadData&, SampleGenerator*, RenderIOInterface*) override { ++renders; }
    void renderTiles(Frame&, PassThreadData&, SampleGenerator*) override {}
    bool keepsOutputLayer() override { return true; }
    int renders = 0;
};

// A frame prepass that renders into the target's layers, as the GI caches'
// prepasses do, through the renderer given.
class LayerPrepassIntegrator : public LightIntegrator {
public:
    explicit LayerPrepassIntegrator(RendererInterface& renderer_) : LightIntegrator("Fake"), renderer(renderer_) {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    bool hasFramePrepass() override { return true; }
    FrameCommand* createFramePrepass(PassThreadData* threadData, Scene*, GatherEventHandler* events,
        IntersectionExtraDataRegistry*, SampleGenerator* generator) override
    {
        return new RenderFrameCommand(threadData, &renderer, events, generator, "Prepass", "Fake Prepass (Frame)");
    }
    void getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }

    RendererInterface& renderer;
};

TEST_F(LayerSpaceTest, ATargetWhoseLayersDoNotFitTogetherEndsBeforeAnyIsReserved)
{
    const int64_t own = COLOUR_BYTES + DEPTH_BYTES;
    const struct {
        const char* name;
        std::function<void(BakeScene&)> settings;
        LayerCopies written;
        int64_t freeBytes;
        bool fits;
        // The commands of the target that ran.
        std::vector<std::string> commands;
    } cases[] = {
        {"no step adds a layer",
            [](BakeScene& s) {
                s.textureBake.bilinearFilter.value = false;
                s.textureBake.edgeDilation.value = 0;
            },
            LayerCopies(), own, true, {"Texture Bake"}},
        // Its copies of the layer and of "Z", then the dilation's copy.
        {"the bilinear filter's copies", [](BakeScene& s) { s.textureBake.edgeDilation.value = 0; }, LayerCopies(),
            own + COLOUR_BYTES, false, {"Texture Bake"}},
        {"the bilinear filter's copies when they fit", [](BakeScene& s) { s.textureBake.edgeDilation.value = 0; },
            LayerCopies(), own + COLOUR_BYTES + DEPTH_BYTES, true,
            {"Texture Bake", "Bilinear Filter", "Edge Dilation Filter"}},
        {"the edge dilation's copy",
            [](BakeScene& s) {
                s.textureBake.bilinearFilter.value = false;
                s.textureBake.edgeDilation.value = 2;
            },
            LayerCopies(), own, false, {"Texture Bake"}},
        {"the premultiplication's copy",
            [](BakeScene& s) {
                s.textureBake.bilinearFilter.value = false;
                s.textureBake.edgeDilation.value = 0;
                s.frameSettings.premultiply.value = false;
            },
            LayerCopies(), own, false, {"Texture Bake"}},
        {"the shape normalisation's layer",
            [](BakeScene& s) {
                s.textureBake.bilinearFilter.value = false;
                s.textureBake.edgeDilation.value = 0;
                s.textureBake.normalize.normalizeValues.value = true;
            },
            LayerCopies(), own, false, {"Texture Bake"}},
        // The driver's crop of every layer for a multi-layer image.
        {"the copies written",
            [](BakeScene& s) {
                s.textureBake.bilinearFilter.value = false;
                s.textureBake.edgeDilation.value = 0;
            },
            LayerCopies{1, 1, 1}, own + COLOUR_BYTES, false, {"Texture Bake"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_freeBytes = c.freeBytes;
        BakeScene s;
        s.addQuad("floor", 0.0f, 0.0f, 1.0f, 1.0f);
        s.addTarget("tex", {"floor"});
        c.settings(s);
        RenderPassMap passes;
        getOrCreateRenderPass(passes, "beauty");
        {
            std::unique_ptr<HLBakeRender> render = s.makeRender();
            render->setWrittenCopies(c.written);
            std::string name;
            ASSERT_TRUE(firstTarget(*render, passes, name));
            Frame frame(Resolution(32, 32));
            zrtest::StdoutCapture capture;
            EXPECT_EQ(render->renderTarget(&frame, "beauty"), c.fits ? 0u : 2u);
            const std::string text = capture.text();
            EXPECT_EQ(commandsRun(s.statistics, "beauty", "tex"), c.commands);
            if (c.fits) {
                EXPECT_EQ(text.find("No space left on device"), std::string::npos) << text;
            } else {
                // Nothing reserved, nothing rendered, nothing filtered.
                EXPECT_TRUE(frame.getLayers().empty());
                EXPECT_NE(text.find("[ERROR]    No space left on device\n[ERROR]    Target tex: 32 x 32 needs "),
                    std::string::npos)
                    << text;
                EXPECT_NE(text.find("for its layers, which cannot be allocated or reserved in " + tmp.path() +
                              "\n[ERROR]    RenderFrameCommand failed: target layer beauty not defined\n"),
                    std::string::npos)
                    << text;
                EXPECT_EQ(text.find("Cannot create layer"), std::string::npos) << text;
            }
        }
        clearRenderPasses(passes);
    }
}

// A GI prepass makes the target's layers before its passes do: it ends the
// target before rendering when a pass's filters would find no room later.
TEST_F(LayerSpaceTest, APrepassCountsTheLayersOfTheTargetsPasses)
{
    const int64_t own = COLOUR_BYTES + DEPTH_BYTES;
    const struct {
        const char* name;
        bool bilinear;
        int renders;
    } cases[] = {
        {"a pass that adds nothing", false, 1},
        {"a pass with the bilinear filter", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_freeBytes = own;
        BakeScene s;
        s.addQuad("floor", 0.0f, 0.0f, 1.0f, 1.0f);
        s.addTarget("tex", {"floor"});
        s.textureBake.bilinearFilter.value = c.bilinear;
        s.textureBake.edgeDilation.value = 0;
        s.giSettings.enableGI.value = true;
        RenderPassMap passes;
        getOrCreateRenderPass(passes, "beauty");
        CountingRenderer renderer;
        {
            std::unique_ptr<HLBakeRender> render = s.makeRender();
            GIManagerImpl* gi = render->getGIManager();
            if (gi->primaryIntegrator != gi->secondaryIntegrator)
                delete gi->primaryIntegrator;
            gi->primaryIntegrator = new LayerPrepassIntegrator(renderer);
            ASSERT_EQ(render->init(&passes), 0u);
            render->resetPrepasses();
            ASSERT_TRUE(render->nextPrepass());
            std::string name;
            ASSERT_TRUE(render->nextTarget(name));
            Frame frame(Resolution(32, 32));
            zrtest::StdoutCapture capture;
            EXPECT_EQ(render->renderPrepassTarget(&frame), c.renders ? 0u : 2u);
            const std::string text = capture.text();
            EXPECT_EQ(renderer.renders, c.renders);
            EXPECT_EQ(text.find("No space left on device") == std::string::npos, c.renders == 1) << text;
        }
        clearRenderPasses(passes);
    }
}

} // namespace
