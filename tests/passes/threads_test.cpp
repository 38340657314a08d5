// Eight threads evaluate the same passes at once, each through its own pass
// data and extra-data stack, and get what one thread gets alone. Run under
// ThreadSanitizer to find shared writes.
#include "passestest.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "passes/albedopass.h"
#include "passes/combinedilluminationpass.h"
#include "passes/illuminationpass.h"
#include "passes/lightpass.h"
#include "passes/rnmpass.h"
#include "platform/thread.h"
#include "scene/extradata.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/gisettings.h"
#include "schema/lightpassentry.h"
#include "schema/rendercomponents.h"
#include "schema/rnmsettings.h"

#include <functional>

namespace {

using namespace passestest;

// Runs a function on a ZRThread with thread data of its own.
class BodyThread : public ZRThread {
public:
    explicit BodyThread(std::function<void()> body_) : ZRThread(&data), body(std::move(body_)) {}
    // Joining here, in the derived destructor, keeps body and data alive until run() has returned;
    // members are destroyed only after this body ends.
    ~BodyThread() override { join(); }
    void run() override { body(); }

private:
    TLSData data;
    std::function<void()> body;
};

constexpr int SAMPLES = 48;
constexpr int THREADS = 8;

// Every pass's colour and wide output at each sample, flattened.
using Results = std::vector<float>;

// The constructor does the registering, building and preparing on one thread. After that run() may
// be called from several threads at once, because its pass data, frames, hits and results are
// locals.
struct SharedPasses {
    SharedPasses()
    {
        flushDenormals();
        floorShader = addFloor(world);
        // Hangs halfway between the light at y = 2 and the floor. The line from a floor point (x,
        // 0, 0.25) to the light crosses y = 1 at x / 2, so samples with |x| below 1 are shadowed
        // and the outer ones lit.
        world.addQuad("blocker", Vec3<float>(-0.5f, 1, 0.5f), Vec3<float>(1, 0, 0), Vec3<float>(0, 0, -1),
            world.materials.back().get());
        world.scene.addLight(squarePointLight("key", Vec3<float>(0, 2, 0), Color::WHITE), {}, LIGHT_LINK_NONE);
        FakeLight* gi = new FakeLight("gi", Color(0.125f, 0.125f, 0.25f, 1.0f), 0.5f);
        gi->setIndirect(true);
        world.scene.addLight(gi, {}, LIGHT_LINK_NONE);
        const ZRCType<std::string> key("element", "key");
        fullAndIndirect.fullyBakedLights.add(&key);
        zr::ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
        entry.lights.add(&key);
        const ZRCType<std::string> target("element", "floor");
        entry.affectedTargets.add(&target);
        components.lightPass.add(&entry);

        passes.emplace_back(new IlluminationPass("tpIllumination", registry, giSettings, false, 0));
        passes.emplace_back(new CombinedIlluminationPass(fullAndIndirect, giSettings, registry, 0));
        passes.emplace_back(new LightPass(components.lightPass, registry));
        passes.emplace_back(new AlbedoPass());
        // Set before the pass is built, because its constructor registers the wide output with the
        // size these settings ask for.
        rnmSettings.includeNormalComponent.value = true;
        passes.emplace_back(new RnmPass(rnmSettings, giSettings, registry));
        // The union of the names lets one layout serve every pass.
        for (auto& pass : passes) {
            names.insert(pass->extraDataNames.begin(), pass->extraDataNames.end());
        }
        world.build();
        // Named before prepare, so that the passes meet a light set called as the light pass
        // entry's target.
        world.scene.getLightSet()->name = "floor";
        for (auto& pass : passes) {
            pass->prepare(world.scene);
        }
    }

    // One thread's walk over the samples with its own records.
    Results run()
    {
        // Set on every thread that walks the samples, so that tiny values are flushed alike and
        // the results can be compared exactly.
        flushDenormals();
        PassThreadData& master = *world.pass;
        // Borrows the shared pointers of the master but has its own ray counter, which the
        // intersection below writes to.
        PassThreadData data(master.ads, master.pass, master.renderSettings, master.lightSet, master.giManager,
            master.camera, master.extraDataManager, master.frameSettings, master.renderExtraData, false);
        IntersectionExtraDataLayout layout(0, 0, names, registry);
        IntersectionExtraDataStack stack;
        Results results;
        for (int i = 0; i < SAMPLES; ++i) {
            // Steps of 4 / 48 from -2 up to about 1.917. The rays start at y = 0.5, below the
            // blocker, and so reach the floor.
            const float x = -2.0f + 4.0f * float(i) / float(SAMPLES);
            for (auto& pass : passes) {
                // Paired with the pop at the end of the loop body, so frames do not pile up over
                // the 48 samples and five passes.
                stack.push();
                Ray ray = makeRay(Vec3<float>(x, 0.5f, 0.25f), Vec3<float>(0, -1, 0));
                Intersection found;
                found.clear();
                ShadingIntersection hit;
                if (!master.ads->intersectUnbounded(ray, found, data.rayCounter)) {
                    ADD_FAILURE() << "no hit at " << x;
                    return results;
                }
                hit.reset();
                IntersectionConverter converter(found, ray, hit, data);
                found.primitive->accept(converter);
                hit.extraData = stack.allocate(&layout);
                // Entries that the current pass leaves unwritten would otherwise hold whatever the
                // stack memory had before, and the comparison between threads would fail at
                // random.
                std::memset(hit.extraData->getBlock(), 0, size_t(layout.getBlockSize()));
                ShaderContext context(&hit, &ray, &data);
                Color out(0, 0, 0, 0);
                pass->evaluate(context, floorShader, out);
                results.insert(results.end(), {out.r, out.g, out.b, out.a});
                // Null for a pass without a wide output, which then adds just its four colour
                // floats.
                if (WideOutputMapper* mapper = pass->getWideOutputMapper()) {
                    int32_t index = -1, size = 0;
                    registry.find(mapper->getDescription(), index, size);
                    const std::vector<float> wide = readFloats(hit.extraData, index, mapper->getSize());
                    results.insert(results.end(), wide.begin(), wide.end());
                }
                stack.pop();
            }
        }
        data.rayCounter.reset();
        return results;
    }

    TestScene world;
    FakeSurfaceShader* floorShader = nullptr;
    zr::ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    zr::ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase> fullAndIndirect;
    zr::ZRCComplexTypeInstantiator<RenderComponentsBase> components;
    zr::ZRCComplexTypeInstantiator<RNMSettingsBase> rnmSettings;
    IntersectionExtraDataRegistry registry;
    std::set<std::string> names;
    // Declared last and so destroyed first, while the settings, registry and scene used by the
    // passes still exist.
    std::vector<std::unique_ptr<RenderPass>> passes;
};

TEST(PassThreadsTest, EightThreadsShareThePassesAndAgreeWithOne)
{
    SharedPasses shared;
    const Results alone = shared.run();
    ASSERT_FALSE(alone.empty());
    // Sized before the threads start: each writes its own element, and the vector never
    // reallocates under them.
    std::vector<Results> results(THREADS);
    {
        // The inner block ends by destroying the threads, which joins them, so the results are
        // complete before they are read.
        std::vector<std::unique_ptr<BodyThread>> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back(new BodyThread([&shared, &results, t]() { results[size_t(t)] = shared.run(); }));
        }
        for (auto& thread : threads) {
            thread->start();
        }
    }
    for (int t = 0; t < THREADS; ++t) {
        // Exact equality is meant, since every walk does the same arithmetic in the same order.
        EXPECT_EQ(results[size_t(t)], alone) << "thread " << t;
    }
}

} // namespace
