// The vertex and point-cloud prepasses of the old cache integrators and of
// the ambient-occlusion prepass: real vertex bakes that fill the caches at
// the vertices, and the commands' names, titles and shared operators.
#include "giscenes.h"

#include "gi/aopass.h"
#include "gi/aoprepass.h"
#include "gi/creationhooks.h"
#include "gi/irradiancecacheliold.h"
#include "gi/occlusionli.h"
#include "gi/radiancecacheliold.h"
#include "gi/radiancecacheold.h"
#include "gi/vertexbakegatheroperator.h"
#include "scene/boundingbox.h"
#include "schema/aosettings.h"
#include "tilerender/vertexbakecommand.h"
#include "tilerender/vertexbaketest.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace giscenes;
using vertexbaketest::BakeIO;

using AOSettings = ZRCComplexTypeInstantiator<AOSettingsBase>;

const Color SKY(0.2f, 0.5f, 1.0f, 1.0f);

// Whose cache the prepass fills. It selects the settings, the way to count samples and the call
// that creates the command.
enum class Owner { OldIrradiance, OldRadiance, AdaptiveOcclusion };

// Records the gather events of the bakes.
class EventLog : public GatherEventHandler::EventCallback {
public:
    // Receives only the events it is registered for; the test picks the begin and the end of a
    // pass.
    void onEvent(int32_t event) override { events.push_back(event); }
    std::vector<int32_t> events;
};

// A floor under a wider ceiling, both grey, under the sky: every vertex
// sees the other quad or the sky at a finite distance. 8 vertices.
void floorUnderCeiling(GIScene& s)
{
    s.setSky(SKY);
    MaterialInterface* grey = s.material("grey", shadingtest::grey(0.5f));
    s.addQuad("floor", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(2.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 2.0f, 0.0f),
        grey);
    // The edges come in the opposite order to the floor's: their cross product points down and the
    // floor's points up, so the two quads face each other.
    s.addQuad("ceiling", Vec3<float>(-2.0f, -2.0f, 1.0f), Vec3<float>(0.0f, 4.0f, 0.0f),
        Vec3<float>(4.0f, 0.0f, 0.0f), grey);
}

// The records a vertex prepass is built from: the bake settings, the
// vertex set over every instance of the scene, its generator and the
// template thread record over the scene's grid and GI manager.
class VertexPrepassRun {
public:
    // The scene must already be built and has to outlive this object, as the pass record is made
    // over its manager, lights, camera and acceleration structure.
    VertexPrepassRun(GIScene& s, uint32_t threads) : generator(settings, registry)
    {
        frameSettings.renderThreads.value = threads;
        settings.vertexBias.value = 0.0f;
        settings.viewDependent.value = false;
        settings.orthoRefl.value = false;
        settings.normalDirection.setValue(NormalDirectionType::Front);
        // One sample per vertex: 4 for each of the two quads, 8 for the scene. The counts in the
        // tests rest on this.
        settings.vertexBakeSamplingOptions.Type.setValue(VertexSamplingType::PerVertex);
        pass.reset(new PassThreadData(s.ads.get(), &s.renderPass, &s.renderSettings, s.manager->renderLightSet,
            s.manager.get(), s.camera.get(), nullptr, &frameSettings, nullptr, false));
        std::vector<const Instance*> targets;
        for (uint32_t i = 0; i < s.scene.getInstanceCount(); ++i) {
            targets.push_back(s.scene.getInstance(i));
        }
        createVertexSampleSet(set, targets, true, 4, &settings.vertexBakeSamplingOptions);
    }
    ~VertexPrepassRun() { pass->rayCounter.reset(); }

    // The caller owns the command, which may be null. It is made from this object's members, so it
    // must not outlive the run.
    CommandInterface* create(GIScene& s, uint32_t index)
    {
        return s.manager->createVertexPrepass(index, pass.get(), &registry, &set, &generator, &settings);
    }

    // Members are initialised in the order of declaration. The settings and the registry have to
    // stay above the generator, whose constructor takes both.
    vertexbaketest::VertexBakeSettings settings;
    vertexbaketest::FrameSettings frameSettings;
    IntersectionExtraDataRegistry registry;
    VertexBakeSampleGenerator generator;
    VertexSampleSet set;
    std::unique_ptr<PassThreadData> pass;
};

TEST(VertexPrepasses, FillTheCacheUntilEveryVertexIsCovered)
{
    struct Case {
        const char* name;
        Owner owner;
        const char* command;
        const char* title;
    };
    const Case cases[] = {
        {"old irradiance cache", Owner::OldIrradiance, "Irradiance Cache Prepass (Vertex)",
            "Precalculating Irradiance Cache"},
        {"old radiance cache", Owner::OldRadiance, "Radiance Cache Prepass (Vertex)", "Precalculating Radiance Cache"},
        {"adaptive occlusion", Owner::AdaptiveOcclusion, "Ambient Occlusion Prepass (Vertex)",
            "Precalculating Ambient Occlusion"},
    };
    for (const Case& c : cases) {
        // With four threads the order in which vertices are gathered varies, and so may the number
        // of samples. That is why the checks below use bounds and not an exact count.
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            GIScene s;
            floorUnderCeiling(s);
            if (c.owner == Owner::AdaptiveOcclusion) {
                // With GI off, the only prepass the manager can report is that of the ambient
                // occlusion.
                s.gi.enableGI.value = false;
            } else {
                finalGather(s.gi, LightIntegratorType::FinalGather,
                    c.owner == Owner::OldRadiance ? FinalGatherCacheType::RadianceSH
                                                  : FinalGatherCacheType::Irradiance,
                    64, 1);
                // Only the old caches have a vertex prepass.
                s.gi.fgUseLegacy.value = true;
            }
            s.build();
            std::unique_ptr<AOPass> ao;
            if (c.owner == Owner::AdaptiveOcclusion) {
                AOSettings settings;
                settings.aoAdaptive.value = true;
                settings.aoMinRay.value = 16;
                settings.aoMaxRay.value = 64;
                BoundingBox box;
                // The box takes in the instances that cast or receive occlusion.
                s.scene.getInstanceBounds(RenderStats(RF_CAST_OCCLUSION | RF_RECEIVE_OCCLUSION), box);
                ao.reset(new AOPass(&box, settings, &s.handler));
            }
            // The three owners keep their samples in different places. The casts are unchecked and
            // rely on the settings chosen above for the same owner.
            const auto samples = [&]() -> size_t {
                switch (c.owner) {
                case Owner::OldIrradiance:
                    return static_cast<IrradianceCacheLiOld*>(s.manager->primaryIntegrator)->levels[0]->sampleCount();
                case Owner::OldRadiance:
                    return static_cast<RadianceCacheLiOld*>(s.manager->primaryIntegrator)->cache->sampleCount();
                default: {
                    uint32_t points = 0, bytes = 0;
                    // Reports the points and their memory; only the points matter here.
                    static_cast<AdaptiveOcclusionLi*>(ao->integrator)->cacheStatistics(points, bytes);
                    return points;
                }
                }
            };
            EventLog log;
            // Registered before the first bake, so its opening event is not missed.
            s.handler.registerEventCallback(&log, GatherPassBegin);
            s.handler.registerEventCallback(&log, GatherPassEnd);

            // Declared before the commands and thus destroyed after them; they work on its vertex
            // set, generator and pass.
            VertexPrepassRun run(s, threads);
            // An ASSERT, because index 0 below is valid only if a prepass exists.
            ASSERT_EQ(s.manager->getNumVertexPrepasses(), 1u);
            std::unique_ptr<CommandInterface> first(run.create(s, 0));
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->getName(), c.command);
            BakeIO io;
            EXPECT_TRUE(first->execute(io));
            EXPECT_EQ(io.title, c.title);
            // One begin and one end for the whole bake, however many threads share the work.
            EXPECT_EQ(log.events, (std::vector<int32_t>{GatherPassBegin, GatherPassEnd}));
            const size_t filled = samples();
            EXPECT_GT(filled, 0u);
            // One vertex adds one sample at most.
            EXPECT_LE(filled, 8u);

            // Every vertex is covered now: a second bake only looks up.
            std::unique_ptr<CommandInterface> second(run.create(s, 0));
            ASSERT_NE(second, nullptr);
            BakeIO again;
            EXPECT_TRUE(second->execute(again));
            // Even with four threads, no vertex may have been left uncovered by the first bake, or
            // this one would add a sample.
            EXPECT_EQ(samples(), filled);
            // The log is declared after the scene and dies first, so the handler must let go of it
            // here.
            s.handler.unregister(&log);
        }
    }
}

// The commands the point-cloud hook made, with the operator they got.
struct PointCloudCall {
    // Not owned: the tests compare the pointer and look at its handler.
    VertexBakeOperator* bakeOperator;
    std::string title, name;
};
// A global because the hook is a plain function. It is cleared at the start of each case so that
// the indices 0 and 1 refer to that case.
std::vector<PointCloudCall> pointCloudCalls;

// Unlike a recorder that returns null, this one hands back a real command under the given name, so
// the tests can check that the name and the result pass through the manager. The caller owns it.
CommandInterface* recordPointCloudPrepass(BakeWorkQueue*, PointCloudBakeSettingsBase*, VertexBakeOperator* op,
    PassThreadData*, IntersectionExtraDataRegistry*, const std::string& title, const std::string& name)
{
    pointCloudCalls.push_back(PointCloudCall{op, title, name});
    return new CommandInterface(name, 16, false);
}

// Counts the samples a bake's operator hands to its handler.
class OperatorProbe : public GatherEventHandler::GatherCallback {
public:
    // The counter is a plain int, so it may be used only with bakes on one thread.
    bool onGather(ShaderContext&, float*) override
    {
        ++gathers;
        return true;
    }
    int gathers = 0;
};

TEST(VertexPrepasses, OneOperatorPerOwnerForBothBakesOverTheFirstHandler)
{
    struct Case {
        const char* name;
        Owner owner;
        const char* pointCloudCommand;
        const char* title;
    };
    const Case cases[] = {
        {"old irradiance cache", Owner::OldIrradiance, "Irradiance Cache Prepass (Point Cloud)",
            "Precalculating Irradiance Cache"},
        {"old radiance cache", Owner::OldRadiance, "Radiance Cache Prepass (Point Cloud)",
            "Precalculating Radiance Cache"},
        {"adaptive occlusion", Owner::AdaptiveOcclusion, "Ambient Occlusion Prepass (Point Cloud)",
            "Precalculating Ambient Occlusion"},
    };
    // Put back at the end of the test; the hook is shared by the whole program.
    auto* saved = pointCloudBakeCommandHook;
    pointCloudBakeCommandHook = recordPointCloudPrepass;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pointCloudCalls.clear();
        GIScene s;
        floorUnderCeiling(s);
        if (c.owner == Owner::AdaptiveOcclusion) {
            s.gi.enableGI.value = false;
        } else {
            finalGather(s.gi, LightIntegratorType::FinalGather,
                c.owner == Owner::OldRadiance ? FinalGatherCacheType::RadianceSH
                                              : FinalGatherCacheType::Irradiance,
                16, 1);
            s.gi.fgUseLegacy.value = true;
        }
        s.build();
        std::unique_ptr<AOPass> ao;
        if (c.owner == Owner::AdaptiveOcclusion) {
            AOSettings settings;
            settings.aoAdaptive.value = true;
            settings.aoMinRay.value = 16;
            settings.aoMaxRay.value = 16;
            // Written out by hand around the two quads: the ceiling reaches from -2 to 2, and the
            // heights run from 0 to 1.
            const BoundingBox box(Vec3<float>(-2, -2, 0), Vec3<float>(2, 2, 1));
            ao.reset(new AOPass(&box, settings, &s.handler));
        }
        ASSERT_EQ(s.manager->getNumPointCloudPrepasses(), 1u);
        VertexPrepassRun run(s, 1);
        // The three null arguments at the end are enough, since the recording hook doesn't touch
        // them and the command is never executed.
        std::unique_ptr<CommandInterface> cloud(
            s.manager->createPointCloudPrepass(0, run.pass.get(), &run.registry, nullptr, nullptr, nullptr));
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->getName(), c.pointCloudCommand);
        ASSERT_EQ(pointCloudCalls.size(), 1u);
        EXPECT_EQ(pointCloudCalls[0].title, c.title);
        // The hook sees only the base type; the cast gives access to the handler that the operator
        // was made with.
        auto* shared = static_cast<VertexBakeGatherOperator*>(pointCloudCalls[0].bakeOperator);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->handler, &s.handler);

        // A later prepass over another handler keeps the first operator:
        // its samples still reach this handler's callbacks.
        GatherEventHandler other;
        // The arms have to share a type, and the adaptive integrator is cast down to its own class
        // first and then up to the common base.
        SampleCacheLi* owner = c.owner == Owner::AdaptiveOcclusion
            ? static_cast<SampleCacheLi*>(static_cast<AdaptiveOcclusionLi*>(ao->integrator))
            : static_cast<SampleCacheLi*>(s.manager->primaryIntegrator);
        // The ambient occlusion prepass is made by a free function, the others by the integrator
        // itself. Both get the other handler, which the operator made earlier must ignore.
        std::unique_ptr<CommandInterface> vertex(c.owner == Owner::AdaptiveOcclusion
                ? createAOVertexPrepass(run.pass.get(), &s.scene, &other, &run.registry, &run.set, &run.generator,
                      &run.settings)
                : owner->createVertexPrepass(run.pass.get(), &s.scene, &other, &run.registry, &run.set,
                      &run.generator, &run.settings));
        ASSERT_NE(vertex, nullptr);
        OperatorProbe probe;
        // One probe on each handler shows where the samples really go.
        s.handler.registerGatherCallback(&probe);
        OperatorProbe stray;
        other.registerGatherCallback(&stray);
        BakeIO io;
        EXPECT_TRUE(vertex->execute(io));
        // Two quads with four vertices each, one sample per vertex: 8.
        EXPECT_EQ(probe.gathers, 8);
        EXPECT_EQ(stray.gathers, 0);
        // The probe dies before the scene at the end of this round, so the handler must not keep
        // its pointer.
        s.handler.unregister(&probe);

        // The third prepass of this owner. It must get the operator of the first one, even after a
        // vertex prepass was made in between.
        std::unique_ptr<CommandInterface> cloudAgain(
            s.manager->createPointCloudPrepass(0, run.pass.get(), &run.registry, nullptr, nullptr, nullptr));
        ASSERT_EQ(pointCloudCalls.size(), 2u);
        EXPECT_EQ(pointCloudCalls[1].bakeOperator, shared);
    }
    pointCloudBakeCommandHook = saved;
}

TEST(VertexPrepasses, NoneWithoutAPrepass)
{
    auto* saved = pointCloudBakeCommandHook;
    // Installed so that a point-cloud command made by mistake leaves an entry in the list, which
    // has to be empty at the end.
    pointCloudBakeCommandHook = recordPointCloudPrepass;
    pointCloudCalls.clear();
    GIScene s;
    floorUnderCeiling(s);
    s.gi.enableGI.value = true;
    s.gi.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
    s.gi.secondaryIntegrator.setValue(LightIntegratorType::None);
    s.build();
    VertexPrepassRun run(s, 1);
    EXPECT_EQ(s.manager->getNumVertexPrepasses(), 0u);
    // Index 0 is already out of range when there are no prepasses, and gives null.
    EXPECT_EQ(run.create(s, 0), nullptr);

    // The old caches of a primary integrator other than the final gather.
    IrradianceCacheLiOld irradiance(&s.handler, nullptr, false, false);
    irradiance.prepare(&s.scene, s.manager.get());
    RadianceCacheLiOld radiance(&s.handler, nullptr);
    radiance.prepare(&s.scene, s.manager.get());
    // The casts give both elements the same type, which the initialiser list needs.
    for (SampleCacheLi* li : {static_cast<SampleCacheLi*>(&irradiance), static_cast<SampleCacheLi*>(&radiance)}) {
        SCOPED_TRACE(li->getName());
        EXPECT_FALSE(li->hasVertexPrepass());
        // All the records are valid here, so the null comes from the integrator's own refusal.
        EXPECT_EQ(li->createVertexPrepass(run.pass.get(), &s.scene, &s.handler, &run.registry, &run.set,
                      &run.generator, &run.settings),
            nullptr);
        // The recording hook would have returned a command, so null shows that it was not even
        // called.
        EXPECT_EQ(li->createPointCloudPrepass(run.pass.get(), &s.scene, &s.handler, &run.registry, nullptr, nullptr,
                      nullptr),
            nullptr);
    }
    // The AO prepass while no adaptive occlusion integrator lives.
    EXPECT_FALSE(isAOPrepassEnabled());
    EXPECT_EQ(createAOVertexPrepass(run.pass.get(), &s.scene, &s.handler, &run.registry, &run.set, &run.generator,
                  &run.settings),
        nullptr);
    EXPECT_TRUE(pointCloudCalls.empty());
    pointCloudBakeCommandHook = saved;
}

} // namespace
