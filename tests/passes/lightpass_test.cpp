// The light pass's groups and target lookup, its distance-field values, and
// the albedo pass's white ambient shading.
#include "passestest.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "passes/albedopass.h"
#include "passes/distancefieldparameters.h"
#include "passes/lightpass.h"
#include "passes/passtarget.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "schema/lightpassentry.h"
#include "schema/rendercomponents.h"

#include <cstring>

namespace {

using namespace passestest;

// Lights "red" and "blue" over a floor facing +y; one light-pass entry per
// call of addEntry.
struct LightPassScene {
    // Both lights have the weight 0.5, so one of them adds 0.5 to its own channel and 0.5 to the
    // alpha.
    LightPassScene()
    {
        flushDenormals();
        floorShader = addFloor(world);
        for (const auto& light : {std::make_pair("red", Color(1, 0, 0, 1)), std::make_pair("blue", Color(0, 0, 1, 1))}) {
            world.scene.addLight(new FakeLight(light.first, light.second, 0.5f), {}, LIGHT_LINK_NONE);
        }
    }
    // Call it before build, which makes the pass from the list of entries. The order of the calls
    // matters when two entries name the same target.
    void addEntry(const std::vector<std::string>& lights, const std::vector<std::string>& targets, uint32_t bakeType)
    {
        zr::ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
        for (const std::string& name : lights) {
            const ZRCType<std::string> element("element", name);
            entry.lights.add(&element);
        }
        for (const std::string& name : targets) {
            const ZRCType<std::string> element("element", name);
            entry.affectedTargets.add(&element);
        }
        entry.bakeType.setValue(bakeType);
        components.lightPass.add(&entry);
    }
    void build()
    {
        pass.reset(new LightPass(components.lightPass, registry));
        frames.reset(new PassFrames(*pass, registry));
        world.build();
        // The pass takes the render type from these settings through the context, so a test can
        // change it between two evaluations without building again.
        world.pass->frameSettings = &frameSettings;
        pass->prepare(world.scene);
    }
    // The value of one sample; `bakeShape` is stored under
    // "targetBakeShape" when given (null stores a null pointer).
    Color evaluate(const std::string* const* bakeShape)
    {
        // A new frame for each call, so a name stored by an earlier evaluation can't be found
        // again.
        FloorSample sample(world, frames.get());
        int32_t index = -1, size = 0;
        if (bakeShape && registry.find("targetBakeShape", index, size)) {
            // Copies the pointer and not the text, so the string has to live until evaluate
            // returns.
            std::memcpy(sample.hit.extraData->getEntry(index), bakeShape, sizeof(*bakeShape));
        }
        ShaderContext context(&sample.hit, &sample.ray, world.pass.get());
        // The pass works with the light set of the target's group, and the shared pass data must
        // have its former set back afterwards.
        LightSet* before = world.pass->lightSet;
        Color out(-1, -1, -1, -1);
        pass->evaluate(context, floorShader, out);
        EXPECT_EQ(world.pass->lightSet, before);
        return out;
    }
    Color evaluateTarget(const std::string& name)
    {
        // The extra level is needed because the frame entry holds a pointer to the string, and
        // evaluate copies from that pointer's address.
        const std::string* address = &name;
        return evaluate(&address);
    }

    TestScene world;
    FakeSurfaceShader* floorShader = nullptr;
    zr::ZRCComplexTypeInstantiator<RenderComponentsBase> components;
    zr::ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    IntersectionExtraDataRegistry registry;
    std::unique_ptr<LightPass> pass;
    std::unique_ptr<PassFrames> frames;
};

TEST(LightPassTest, TargetsFindTheirGroups)
{
    LightPassScene scene;
    // No light is called "nothing", so this group lights with red alone.
    scene.addEntry({"red", "nothing"}, {"A", "B"}, LightPassType::LightMap);
    // Blue is listed twice but must count once: the group has two lights, and B's blue is 0.5 and
    // not 1.
    scene.addEntry({"blue", "red", "blue"}, {"B"}, LightPassType::LightMap);
    scene.addEntry({}, {"S"}, LightPassType::ShadowMap);
    scene.addEntry({}, {"F"}, LightPassType::FullShading);
    // 7 is none of the three bake types used above. Its target gives the fixed colour (1, 0, 0,
    // 0), which differs from the (0.5, 0, 0, 0.5) that red light would give.
    scene.addEntry({"red"}, {"X"}, 7);
    scene.build();
    EXPECT_EQ(scene.pass->name, "LightPass");
    EXPECT_TRUE(scene.pass->evaluatesSamples);
    EXPECT_TRUE(scene.pass->isPrepared());
    EXPECT_EQ(scene.pass->extraDataNames, (std::set<std::string>{"targetBakeShape", "targetIntersection"}));
    // One group per entry in the same order, including the entries without lights and the one with
    // the unknown type.
    ASSERT_EQ(scene.pass->getGroups().size(), 5u);
    EXPECT_EQ(scene.pass->getGroups()[1].lightSet->lights.size(), 2u);

    struct Case {
        const char* target;
        Color expected;
    };
    // The alpha is summed like the colour: A has one light and 0.5, B has two and 0.5 + 0.5 = 1.
    // The shadow entry has no lights and gives zeros, and a name that no entry lists gives zeros
    // too.
    const Case cases[] = {
        {"A", {0.5f, 0.0f, 0.0f, 0.5f}},
        // The second entry naming B wins.
        {"B", {0.5f, 0.0f, 0.5f, 1.0f}},
        {"S", {0.0f, 0.0f, 0.0f, 0.0f}},
        {"F", FLOOR_COLOUR},
        {"X", {1.0f, 0.0f, 0.0f, 0.0f}},
        {"nobody", {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(scene.evaluateTarget(c.target), c.expected);
    }
    // No name stored, or a null one: transparent black.
    EXPECT_EQ(scene.evaluate(nullptr), Color::BLACK);
    const std::string* none = nullptr;
    EXPECT_EQ(scene.evaluate(&none), Color::BLACK);
    // A light set named after the target wins over the stored name.
    scene.world.scene.getLightSet()->name = "A";
    // By its stored name B the sample would have given (0.5, 0, 0.5, 1).
    EXPECT_EQ(scene.evaluateTarget("B"), Color(0.5f, 0.0f, 0.0f, 0.5f));
    scene.world.scene.getLightSet()->name.clear();
}

TEST(LightPassTest, TransfersTakeTheNameFromTheStoredTarget)
{
    LightPassScene scene;
    scene.addEntry({"red"}, {"target"}, LightPassType::LightMap);
    scene.build();
    // In a transfer the name is looked up in the frame of the target record and not in the frame
    // of the hit.
    scene.frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
    const std::string sourceName = "source", targetName = "target";
    const std::string* sourceAddress = &sourceName;
    const std::string* targetAddress = &targetName;

    // The target's own frame carries its name; the hit's frame names the
    // source.
    ShadingIntersection target;
    target.extraData = scene.frames->allocate();
    int32_t shapeIndex = -1, recordIndex = -1, size = 0;
    ASSERT_TRUE(scene.registry.find("targetBakeShape", shapeIndex, size));
    ASSERT_TRUE(scene.registry.find("targetIntersection", recordIndex, size));
    // Written into the target's own frame, which the copied record below will still point to.
    std::memcpy(target.extraData->getEntry(shapeIndex), &targetAddress, sizeof(targetAddress));

    FloorSample sample(scene.world, scene.frames.get());
    std::memcpy(sample.hit.extraData->getEntry(shapeIndex), &sourceAddress, sizeof(sourceAddress));
    // Comes after target.extraData is set: the bytes include that pointer, and the pass follows it
    // to reach the target's name.
    std::memcpy(sample.hit.extraData->getEntry(recordIndex), &target, sizeof(target));
    ShaderContext context(&sample.hit, &sample.ray, scene.world.pass.get());
    Color out;
    scene.pass->evaluate(context, scene.floorShader, out);
    EXPECT_EQ(out, Color(0.5f, 0.0f, 0.0f, 0.5f));
    // In a texture bake the same sample is the source's.
    scene.frameSettings.renderType.setValue(RenderType::TextureBake);
    // The name now comes from the hit's own frame. It is "source", which no entry lists, so the
    // result is transparent black.
    scene.pass->evaluate(context, scene.floorShader, out);
    EXPECT_EQ(out, Color::BLACK);
}

TEST(LightPassTest, DistanceFieldValuesTravelThroughTheInterface)
{
    zr::ZRCComplexTypeInstantiator<RenderComponentsBase> components;
    IntersectionExtraDataRegistry registry;
    LightPass pass(components.lightPass, registry);
    RenderPass* base = &pass;
    // Code that holds only a RenderPass pointer reaches the values by this cast. It gives null for
    // a pass without the interface, so the pointer is checked before use.
    auto* parameters = dynamic_cast<DistanceFieldParametersInterface*>(base);
    ASSERT_NE(parameters, nullptr);
    // Both values are 0 until they are set, and reading them needs neither light entries nor a
    // call of prepare.
    EXPECT_EQ(parameters->getDistanceFieldFilterSize(), 0u);
    EXPECT_EQ(parameters->getDistanceFieldParameter(), 0.0f);
    pass.setDistanceFieldFilterSize(3);
    pass.setDistanceFieldParameter(0.5f);
    EXPECT_EQ(parameters->getDistanceFieldFilterSize(), 3u);
    EXPECT_EQ(parameters->getDistanceFieldParameter(), 0.5f);
}

// Sums the ambient light of the context's lights and traces one ray;
// remembers what it saw.
class AmbientShader : public SurfaceShaderInterface {
public:
    AmbientShader() : SurfaceShaderInterface("ambient", new ShadingSampleInterface()) {}
    void shade(ShaderContext& context, Color& out) const override
    {
        seenMask = context.componentMask;
        seenData = context.passData;
        out = Color(0, 0, 0, 1);
        LightSetIterator it;
        context.getLights(it);
        while (LightSource* light = it.next()) {
            // Skips lights that share no component with the current mask, so under the ambient
            // mask only lights with an ambient part are summed.
            if (light->components & context.componentMask) {
                Color c;
                light->illuminate(c, context.hit->position, context.hit->normal, context, true);
                const float w = light->cosineFactor(context.hit->position, context.hit->normal);
                // The factors 0.5, 0.25 and 1 act as the surface's ambient colour, so a white
                // light of cosine factor 1 gives back exactly these three numbers.
                out = Color(out.r + c.r * w * 0.5f, out.g + c.g * w * 0.25f, out.b + c.b * w, 1.0f);
            }
        }
        // Only its count matters: it shows whether rays traced while the pass data is swapped
        // still reach the caller's counter. What it finds is ignored.
        Ray up = makeRay(context.hit->position, Vec3<float>(0, 1, 0), RAY_REFLECTION);
        Intersection found;
        found.clear();
        context.intersect(up, found, 0.0f);
    }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::BLACK; }

    mutable uint32_t seenMask = 0;
    // Only compared and never dereferenced, since the data used during shading need not exist once
    // evaluate has returned.
    mutable const PassThreadData* seenData = nullptr;
};

TEST(AlbedoPassTest, PrimaryHitsShadeTheAmbientResponseToWhite)
{
    LightPassScene scene;
    scene.build();
    AlbedoPass pass;
    EXPECT_EQ(pass.name, "tpAlbedo");
    EXPECT_TRUE(pass.evaluatesSamples);
    ASSERT_EQ(pass.getAlbedoLights().lights.size(), 1u);
    const LightSource& light = *pass.getAlbedoLights().lights[0];
    EXPECT_EQ(light.getName(), "AlbedoLight");
    // Of the three component bits only the ambient one may be set, so the light adds nothing to
    // diffuse or specular shading.
    EXPECT_EQ(light.components & (ComponentDiffuse | ComponentSpecular | ComponentAmbient), ComponentAmbient);

    AmbientShader shader;
    for (const uint8_t type : {uint8_t(RAY_PRIMARY), uint8_t(RAY_FINAL_GATHER), uint8_t(RAY_REFLECTION)}) {
        SCOPED_TRACE(int(type));
        FloorSample sample(scene.world, nullptr, type);
        PassThreadData& own = *scene.world.pass;
        // Starts from zero for each ray type, so the count below belongs to this one evaluation.
        own.rayCounter.reset();
        ShaderContext context(&sample.hit, &sample.ray, &own);
        Color out(-1, -1, -1, -1);
        shader.seenData = nullptr;
        pass.evaluate(context, &shader, out);
        EXPECT_EQ(context.passData, &own);
        // Other ray types get transparent black at once; seenData, cleared before the call, is
        // still null and proves that the shader didn't run.
        if (type != RAY_PRIMARY) {
            EXPECT_EQ(out, Color::BLACK);
            EXPECT_EQ(shader.seenData, nullptr);
            continue;
        }
        // These are the shader's own factors, so the light acts as pure white at full weight and
        // the scene's red and blue lights don't show.
        EXPECT_EQ(out, Color(0.5f, 0.25f, 1.0f, 1.0f));
        EXPECT_EQ(context.componentMask, ComponentAmbient);
        EXPECT_EQ(shader.seenMask, ComponentAmbient);
        // During shading the context carried different pass data, which brings in the pass's own
        // light, yet the ray traced there is counted in the caller's data.
        EXPECT_NE(shader.seenData, &own);
        EXPECT_EQ(own.rayCounter.getRayCount(RAY_REFLECTION), 1u);
    }
}

} // namespace
