// The example room's light map target through the frame prepass and the
// finalize step: the cache the texture bake's final gather will read.
#include "loadfixture.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "gi/gimanagerimpl.h"
#include "intersect/completegrid.h"
#include "platform/log.h"
#include "ptcache/pathtracerprerenderer.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/texturebakesettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "testsupport.h"
#include "tilerender/texbakesamplegenerator.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;

// Totals copied out of the renderer after the prepass; both stay 0 if the room failed to load.
struct Prepass {
    uint32_t paths = 0;
    uint32_t rays = 0;
};

// The room loaded as the bake loads it, a 256 x 256 "lightmap" target over
// its three instances, and a path tracer cache filled by the frame prepass
// on `threads` threads and finalized.
class ExampleRoom {
public:
    // Runs the whole pipeline in one go: load, settings, intersection structure, GI manager,
    // sample generator, prepass, finalize. The mode defaults to Off with an empty file name, so a
    // test that wants a cache file passes both.
    ExampleRoom(uint32_t threads, UseMapFileMode::Value mode = UseMapFileMode::Off, const std::string& file = "")
    {
        Logger::instance().setLevelEnabled(LOG_INFO | LOG_PROGRESS | LOG_BENCH, false);
        // A failed load returns here with the unique_ptr members still null and `finalized` false,
        // so a test has to check `finalized` before it touches the cache.
        if (!load.run(EXAMPLES_DIR, {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"})) {
            ADD_FAILURE() << load.errorText << load.log;
            return;
        }
        Scene& scene = *load.scene;
        // These overrides go in before the pass data and the generator are built from the same
        // frame settings. The 256 x 256 resolution matches the target size given to the generator
        // and to the frame below.
        load.frame().renderThreads.value = threads;
        load.frame().resolution.value = Vec2<int>(256, 256);
        load.frame().tileSize.value = Vec2<int>(32, 32);
        gi.enableGI.value = true;
        // A small prepass keeps the test fast: a path per 16 texels.
        gi.ptAccuracy.value = 0.0625f;
        gi.ptPreview.value = false;
        gi.ptPointSize.value = 0.1f;
        gi.ptUseFile.setValue(mode);
        gi.ptFile.value = file;
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        manager.reset(new GIManagerImpl(&scene, gi, &handler, false));
        // The prepass lights come from the manager if it has a set of its own, otherwise from the
        // scene.
        LightSet* lights = manager->prepassLightSet ? manager->prepassLightSet : scene.getLightSet();
        extraData.reset(new IntersectionExtraDataManager(&registry, &pass.extraDataNames));
        master.reset(new PassThreadData(ads.get(), &pass, &load.render(), lights, manager.get(), scene.getCamera(0),
            extraData.get(), &load.frame(), nullptr, false));

        std::vector<BakeInstanceEntry> entries;
        for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
            BakeInstanceEntry e;
            e.instance = scene.getInstance(i);
            const uint32_t set = e.instance->shape->vertexList->findUVSet("lightmap");
            e.uvSetIndex = set;
            e.tangentSetIndex = set;
            // The entries hold the address of one shared transform, which is why it is a member
            // and not a local of this constructor.
            e.uvTransform = &identity;
            entries.push_back(e);
        }
        generator.reset(new TexBakeSampleGenerator(scene.getCamera(0), load.textureBake(), load.render(),
            load.frame(), Vec2<int>(256, 256), entries, WindingOrder::Clockwise, UVRange(), UVRange(), registry));

        cache.reset(new PathTracerCache());
        // Preparation comes before the renderer is made, since the renderer takes `prepassNeeded`
        // from the cache.
        cache->prepare(&scene, manager.get());
        const ZRCComplexTypeInstantiator<AASettingsBase> aa;
        renderer.reset(new PathTracerPreRenderer(aa, &registry, nullptr, manager->settings, cache.get(),
            cache->prepassNeeded, false));
        const Resolution size{256, 256};
        Frame frame(size);
        // The frame needs a layer under the name of the pass that `master` renders.
        frame.addLayer(new LinearMemoryLayerT<Color>(pass.name, size));
        renderer->render(frame, *master, generator.get(), &io);
        // The counters are read after render() has returned, and the cache is finalized last, from
        // the points the prepass left in it.
        prepass.paths = renderer->totalPaths;
        prepass.rays = renderer->totalRays;
        finalized = cache->buildAndSave(*master, io);
    }

    // Looks up the finalized cache at a point with normal `n`, without tracing through the
    // renderer. The lookup context needs the pass data of this room, so the spot is pointed at
    // `master` first; alpha is returned as 0.
    Color irradiance(const Vec3<float>& p, const Vec3<float>& n)
    {
        pttest::Spot spot(p, n);
        spot.context->passData = master.get();
        float r = 0.0f, g = 0.0f, b = 0.0f;
        cache->getIrradiance(*spot.context, &cache->samplingOptions, r, g, b);
        return Color(r, g, b, 0.0f);
    }

    // Members are destroyed in reverse order, so the scene and settings declared first outlive the
    // objects further down that were built with pointers to them. Keep the order when adding a
    // member.
    sceneiotest::Load load;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    GatherEventHandler handler;
    IntersectionExtraDataRegistry registry;
    RenderPass pass{"illumination"};
    UVTransform identity;
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<GIManagerImpl> manager;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<PassThreadData> master;
    std::unique_ptr<TexBakeSampleGenerator> generator;
    std::unique_ptr<PathTracerCache> cache;
    std::unique_ptr<PathTracerPreRenderer> renderer;
    pttest::TestIO io;
    Prepass prepass;
    bool finalized = false;
};

TEST(ExampleRoom, FramePrepassFillsTheCacheWithIndirectLight)
{
    ExampleRoom one(1);
    ASSERT_TRUE(one.finalized);
    // 65536 texels at 0.0625 paths each come to 4096, so 3000 is a lower bound with some slack.
    EXPECT_GT(one.prepass.paths, 3000u);
    EXPECT_GT(one.prepass.rays, one.prepass.paths / 2);
    EXPECT_GT(one.cache->pointCloud->samples.size(), 100u);
    // The light shines down from under the ceiling: what reaches the
    // ceiling came off the walls and floor.
    const Color ceiling = one.irradiance(Vec3<float>(0.3f, 2.0f, 0.3f), Vec3<float>(0.0f, -1.0f, 0.0f));
    EXPECT_GT(ceiling.r + ceiling.g + ceiling.b, 0.0f);
    // The floor beside the red wall sees more red than green.
    const Color floor = one.irradiance(Vec3<float>(-0.9f, 0.0f, 0.5f), Vec3<float>(0.0f, 1.0f, 0.0f));
    EXPECT_GT(floor.r, floor.g);

    // The tiles' own seeds make the paths independent of the threads.
    ExampleRoom eight(8);
    // The totals are compared, not the points. Had the second room failed to load, its totals
    // would be 0 and differ from the first room's, which are known to be above 3000.
    EXPECT_EQ(eight.prepass.paths, one.prepass.paths);
    EXPECT_EQ(eight.prepass.rays, one.prepass.rays);
}

TEST(ExampleRoom, OneThreadOverwriteRunsWriteTheSameFile)
{
    zrtest::TempDir dir;
    // Each run sits in a block of its own, so the first room is gone before the second starts and
    // both are gone before the files are read.
    const std::string a = dir.file("a.ptc"), b = dir.file("b.ptc");
    { ExampleRoom run(1, UseMapFileMode::Overwrite, a); }
    { ExampleRoom run(1, UseMapFileMode::Overwrite, b); }
    const std::string first = zrtest::readFile(a);
    // 68 bytes is the size of a cache file with no points and no nodes. Asking for more also keeps
    // the comparison below from passing on two empty strings.
    EXPECT_GT(first.size(), 68u);
    EXPECT_EQ(first, zrtest::readFile(b));
}

} // namespace
