/*
 * Exercises the scene container and its parts: world boxes and displacement of instances, lookup
 * by name, bounds filtered by render flags, ownership of lights, light linking and the base light
 * source. Light links are given by name when instances and lights are added; resolveLightLinks()
 * turns them into linkTable, with one row per instance and one bit per light. The link tests
 * therefore add everything first, resolve once and query last. Small test classes report their
 * deletions through a counter owned by the test, which must outlive them.
 */
#include "scene/camera.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scenetest.h"

#include <stdexcept>

using namespace zr;

namespace {

// A light that counts its deletions.
class TestLight : public LightSource {
public:
    // The counter is optional; tests that don't look at ownership leave it null.
    TestLight(const std::string& name, int* deleted = nullptr) : LightSource(name), m_deleted(deleted) {}
    ~TestLight() override
    {
        if (m_deleted) {
            ++*m_deleted;
        }
    }
    void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool) override
    {
        // The result ignores all arguments, so a caller's shadowed and unshadowed colors can be
        // compared with exact values.
        out = Color(0.5f, 0.25f, 2.0f, 1.0f);
    }
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 1.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0, 0, 1);
    }
    Color& getColor(Color& out) override { return out = Color::BLACK; }
    // Gives the light a finite reach: points with x of 100 or more are outside it, whatever the
    // link table says.
    bool affectsPoint(const Vec3<float>& p) override { return p.x < 100.0f; }

private:
    int* m_deleted;
};

class NamedRecord : public ZRCTypeBase {
public:
    // Unlike TestLight's counter, this one is required, since the destructor increments it without
    // a null check.
    NamedRecord(const std::string& name, int* deleted) : ZRCTypeBase(name), m_deleted(deleted) {}
    ~NamedRecord() override { ++*m_deleted; }
    std::string toString() const override { return std::string(); }
    void accept(ZRCTypeVisitor&) override {}
    void accept(ZRCTypeVisitorConst&) const override {}
    ZRCTypeBase* clone() const override { return nullptr; }

private:
    int* m_deleted;
};

// A unit cube's box as the shape's bounds.
Shape* unitCube(float margin = 0.0f)
{
    // There is no vertex list, so the box and margin are set by hand; this is enough for tests
    // that look at bounds, names and links but not at triangles.
    Shape* shape = new Shape("cube", nullptr);
    shape->bounds = BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    shape->boundsMargin = margin;
    return shape;
}

void expectBox(const BoundingBox& b, Vec3<float> min, Vec3<float> max, float tolerance = 1e-5f)
{
    scenetest::expectVec(b.min, min.x, min.y, min.z, tolerance);
    scenetest::expectVec(b.max, max.x, max.y, max.z, tolerance);
}

// Returns a raw pointer that callers pass straight to Scene::addInstance(). The shape may be null
// where a test needs just the name and the links.
Instance* instanceNamed(const std::string& name, Shape* shape = nullptr, uint32_t flags = 0x4EDFF)
{
    return new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(flags));
}

} // namespace

TEST(Instance, WorldBoxes)
{
    std::unique_ptr<Shape> cube(unitCube()), padded(unitCube(0.5f));
    const RenderStats flags(0x4EDFF);
    // A quarter turn about z sends x to y and y to -x, so the cube's x range becomes [-1, 0]; the
    // shift by 10 then makes it [9, 10].
    expectBox(Instance("turned", scenetest::rotationZ(90, 10), cube.get(), nullptr, flags).worldBox, {9, 0, 0},
        {10, 1, 1});
    // The margin of 0.5 widens the box on all six sides, z included: x goes from [9, 10] to [8.5,
    // 10.5].
    expectBox(Instance("padded", scenetest::rotationZ(90, 10), padded.get(), nullptr, flags).worldBox,
        {8.5f, -0.5f, -0.5f}, {10.5f, 1.5f, 1.5f});
    // Turned by 45 degrees, corner (1, 0) lands at x = 0.7071, corner (0, 1) at x = -0.7071 and
    // corner (1, 1) at y = 1.4142. The expected values have four decimals, hence the looser
    // tolerance.
    expectBox(Instance("diagonal", scenetest::rotationZ(45), cube.get(), nullptr, flags).worldBox,
        {-0.7071f, 0, 0}, {0.7071f, 1.4142f, 1}, 1e-4f);
    Instance fresh("fresh", Mtx4<float>::identity(), cube.get(), nullptr, flags);
    // An instance outside a scene holds this placeholder; adding it to a scene replaces it with
    // its position there, as the Container test checks.
    EXPECT_EQ(fresh.getIndex(), 0x7FFFFFFFu);
}

TEST(Instance, DisplacementAndNamedObjects)
{
    struct Displacement : DisplacementShaderInterface {
        float displacementAt(const Vec2<float>&, const Vec2<float>&, const Vec2<float>&,
            const Vec3<float>&) const override
        {
            return 0.0f;
        }
    } displacement;
    MaterialInterface plain("plain", nullptr, nullptr, nullptr);
    MaterialInterface displaced("displaced", nullptr, nullptr, &displacement);
    VertexList* list = new VertexList(3, 0, 0, false);
    list->setVertex(1, Vec3<float>(1, 0, 0), Vec3<float>(0, 0, 1));
    list->setVertex(2, Vec3<float>(0, 1, 0), Vec3<float>(0, 0, 1));
    std::unique_ptr<Shape> shape(createTriangleShape("tri", list, {0, 1, 2}, {&plain}));
    std::unique_ptr<Shape> empty(new Shape("empty", new VertexList()));
    const RenderStats flags(1);
    // With no instance material, the shape's own material counts, and it has no displacement. In
    // the next check the instance's material takes precedence over the shape's.
    EXPECT_EQ(Instance("a", Mtx4<float>::identity(), shape.get(), nullptr, flags).getDisplacement(), nullptr);
    EXPECT_EQ(Instance("b", Mtx4<float>::identity(), shape.get(), &displaced, flags).getDisplacement(),
        &displacement);
    // A shape without triangles yields no displacement, even though the instance's material has
    // one.
    EXPECT_EQ(Instance("c", Mtx4<float>::identity(), empty.get(), &displaced, flags).getDisplacement(), nullptr);

    int deleted = 0;
    {
        Instance holder("holder", Mtx4<float>::identity(), shape.get(), &plain, flags);
        replaceNamedObject(holder.namedObjects, static_cast<ZRCTypeBase*>(new NamedRecord("VertexBakeSamplingOptions", &deleted)));
        NamedRecord* second = new NamedRecord("VertexBakeSamplingOptions", &deleted);
        // The same name replaces the entry: the old record is deleted at once and the list keeps a
        // single element.
        replaceNamedObject(holder.namedObjects, static_cast<ZRCTypeBase*>(second));
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(holder.namedObjects.size(), 1u);
        EXPECT_EQ(holder.findNamedObject("VertexBakeSamplingOptions"), second);
        // The lookup is case-sensitive; a lower-case first letter finds nothing.
        EXPECT_EQ(holder.findNamedObject("vertexBakeSamplingOptions"), nullptr);
    }
    EXPECT_EQ(deleted, 2); // the shape and material outlive the instance
    EXPECT_EQ(shape->triangles.size(), 1u);
    EXPECT_EQ(plain.getName(), "plain");
}

TEST(Scene, Container)
{
    Scene scene;
    EXPECT_EQ(scene.getShapeCount(), 0u);
    EXPECT_EQ(scene.getInstanceCount(), 0u);
    EXPECT_EQ(scene.getCameraCount(), 0u);
    EXPECT_TRUE(scene.getLightSet()->lights.empty());
    EXPECT_FALSE(scene.getFlag());
    EXPECT_EQ(scene.getMaterialConverter(), nullptr);

    const float shift[2] = {0, 0};
    Camera* first = new PerspectiveCamera("camera1", Mtx4<float>::identity(), CameraEnvironment(), 1, 1, shift, 0,
        0, 0, 0);
    scene.addCamera(first);
    scene.addCamera(new PerspectiveCamera("camera1", Mtx4<float>::identity(), CameraEnvironment(), 1, 1, shift, 0,
        0, 0, 0));
    // Duplicate camera names are accepted, and a lookup returns the one added first.
    EXPECT_EQ(scene.findCamera("camera1"), first);
    EXPECT_EQ(scene.findCamera("Camera1"), nullptr);
    // The count is one past the last valid index, so this checks the exact upper limit of the
    // range check.
    EXPECT_THROW(scene.getCamera(scene.getCameraCount()), std::out_of_range);

    Shape* cube = unitCube();
    scene.addShape(cube);
    EXPECT_EQ(scene.findShape("cube"), cube);
    // Names must match in full; a prefix is not enough.
    EXPECT_EQ(scene.findShape("cub"), nullptr);
    for (const char* name : {"a", "b", "c"}) {
        scene.addInstance(instanceNamed(name, cube), {}, LIGHT_LINK_NONE);
    }
    EXPECT_EQ(scene.getInstance(2)->getIndex(), 2u);
    EXPECT_EQ(scene.findInstance("c"), scene.getInstance(2));
}

TEST(Scene, InstanceBounds)
{
    Scene scene;
    Shape* shape = new Shape("box", nullptr);
    shape->bounds = BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 2, 3));
    scene.addShape(shape);
    Shape* big = new Shape("big", nullptr);
    big->bounds = BoundingBox(Vec3<float>(-100, -100, -100), Vec3<float>(100, 100, 100));
    scene.addShape(big);
    scene.addInstance(instanceNamed("box", shape, 0x400), {}, LIGHT_LINK_NONE);
    scene.addInstance(instanceNamed("big", big, 0x1000), {}, LIGHT_LINK_NONE); // StaticGI only

    BoundingBox box;
    // One common bit is enough to be included: 0x400 & 0xC00 is nonzero, while 0x1000 & 0xC00 is
    // 0, so the big box must not show up. The result is also widened by 0.01 on each side.
    scene.getInstanceBounds(RenderStats(0xC00), box);
    expectBox(box, {-0.01f, -0.01f, -0.01f}, {1.01f, 2.01f, 3.01f});

    BoundingBox none(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    // No instance has bit 0x2. The caller's box is then kept instead of being reset, but still
    // gets the 0.01 margin, so the contents passed in matter.
    scene.getInstanceBounds(RenderStats(0x2), none);
    expectBox(none, {-0.01f, -0.01f, -0.01f}, {1.01f, 1.01f, 1.01f});
}

TEST(Scene, OwnsLightsButNotTheConverter)
{
    int deleted = 0;
    {
        Scene scene;
        // The address does not point to an object. The scene may store it but must not use or
        // delete it, or the test would crash when the scene is destroyed.
        scene.setMaterialConverter(reinterpret_cast<MaterialConverterInterface*>(0x1234));
        scene.addLight(new TestLight("key", &deleted), {}, LIGHT_LINK_NONE);
        // The light joins the common list like any other, here as number 1, and is also entered in
        // environmentLights.
        scene.addLightIndexed(new TestLight("sky", &deleted), {}, LIGHT_LINK_NONE);
        LightSet& set = *scene.getLightSet();
        ASSERT_EQ(set.lights.size(), 2u);
        EXPECT_EQ(set.lights[1]->index, 1u);
        ASSERT_EQ(set.environmentLights.size(), 1u);
        EXPECT_EQ(set.environmentLights[0]->name, "sky");
        EXPECT_EQ(set.findLight("key"), set.lights[0]);
        scene.resolveLightLinks();
        EXPECT_EQ(scene.lightLinkData, nullptr);
        // After resolution a new light is refused instead of crashing.
        scenetest::LogCapture log;
        scene.addLight(new TestLight("late", &deleted), {}, LIGHT_LINK_NONE);
        EXPECT_EQ(log.text(), "[ERROR]    Light late added after the light links were resolved, ignoring it\n");
        // The refused light is deleted right away, so the caller must not use its pointer after
        // addLight(). The other two are deleted with the scene, giving 3.
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 3);
}

// Light linking: one table of scenes, each given as instance and light
// registrations, with the bits expected per instance (one char per light).
TEST(Scene, LightLinks)
{
    struct Object {
        const char* name;
        int32_t mode;
        std::vector<std::string> names;
    };
    struct Case {
        const char* what;
        std::vector<Object> instances;
        std::vector<Object> lights;
        std::vector<std::string> bits;
        std::string log;
    };
    const int32_t IN = LIGHT_LINK_INCLUSIVE, EX = LIGHT_LINK_EXCLUSIVE, NO = LIGHT_LINK_NONE;
    // The expected bits can be worked out in two steps. An inclusive instance starts with just the
    // lights it lists, an exclusive one with all but those. Then an inclusive light sets its bit
    // on the instances it names and an exclusive light clears it, so the light's list has the last
    // word. In the re-inclusion case both rows start as 10, and fill, naming a, turns that row
    // into 11 while b keeps 10. With two instances of the same name, the light's link goes to the
    // later one.
    const Case cases[] = {
        {"all NONE", {{"a", NO, {}}, {"b", NO, {}}}, {{"key", NO, {}}, {"fill", NO, {}}}, {"11", "11"}, ""},
        {"inclusive instance", {{"a", IN, {"key"}}}, {{"key", NO, {}}, {"fill", NO, {}}}, {"10"}, ""},
        {"exclusive, empty list", {{"a", EX, {}}}, {{"key", IN, {}}, {"fill", IN, {}}}, {"11"}, ""},
        {"exclusive, re-included by the light", {{"a", EX, {"fill"}}, {"b", EX, {"fill"}}},
            {{"key", IN, {}}, {"fill", IN, {"a"}}}, {"11", "10"}, ""},
        {"exclusive light wins over the instance's list", {{"floor", IN, {"key"}}, {"wall", IN, {"key"}}},
            {{"key", EX, {"floor"}}}, {"0", "1"}, ""},
        {"inclusive light on an inclusive instance", {{"wall", IN, {}}}, {{"key", IN, {"wall"}}}, {"1"}, ""},
        {"missing names", {{"a", IN, {"lamp2", "key"}}}, {{"key", IN, {"ghost"}}}, {"1"},
            "[WARNING]  Light linked light lamp2 not present\n"
            "[WARNING]  Light linked instance ghost not present\n"},
        {"no lights", {{"a", NO, {}}, {"b", IN, {}}}, {}, {"", ""}, ""},
        {"two instances named box", {{"box", IN, {}}, {"box", IN, {}}}, {{"key", IN, {"box"}}}, {"0", "1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        for (const Object& o : c.instances) {
            scene.addInstance(instanceNamed(o.name), o.names, o.mode);
        }
        for (const Object& o : c.lights) {
            scene.addLight(new TestLight(o.name), o.names, o.mode);
        }
        // Capturing starts after the scene is filled, so the text compared below comes from
        // resolving the links alone.
        scenetest::LogCapture log;
        scene.resolveLightLinks();
        EXPECT_EQ(log.text(), c.log);
        const auto& table = scene.getLightSet()->linkTable;
        // Asserted because the loop below indexes c.bits by table row. Without lights there is
        // still one row per instance, each of them empty.
        ASSERT_EQ(table.size(), c.bits.size());
        for (size_t i = 0; i < table.size(); ++i) {
            std::string bits;
            for (bool b : table[i]) {
                bits += b ? '1' : '0';
            }
            EXPECT_EQ(bits, c.bits[i]) << "instance " << i;
        }
    }
}

TEST(LightSet, LinkTest)
{
    Scene scene;
    scene.addInstance(instanceNamed("lit"), {}, LIGHT_LINK_INCLUSIVE);
    scene.addLight(new TestLight("key"), {"lit"}, LIGHT_LINK_INCLUSIVE);
    scene.addLight(new TestLight("fill"), {}, LIGHT_LINK_INCLUSIVE);
    scene.resolveLightLinks();
    LightSet& set = *scene.getLightSet();
    TestLight gi("gi"); // added by other means: a number beyond every vector
    // The table has one row of two bits, so 7 lies past its end; such a light counts as linked,
    // and so does instance 5 below.
    gi.index = 7;
    const Vec3<float> near(0, 0, 0), far(1000, 0, 0);
    EXPECT_TRUE(set.isLinked(0, *set.lights[0], near));
    // The link bit is set, but x = 1000 fails the light's affectsPoint(); both conditions have to
    // hold.
    EXPECT_FALSE(set.isLinked(0, *set.lights[0], far)); // outside the light's reach
    EXPECT_FALSE(set.isLinked(0, *set.lights[1], near));
    EXPECT_TRUE(set.isLinked(0, gi, near));
    EXPECT_TRUE(set.isLinked(5, *set.lights[1], near)); // an instance beyond the table
}

TEST(LightSource, BaseSlots)
{
    TestLight light("lamp");
    EXPECT_EQ(light.components, 0u);
    light.setDiffuse(true);
    // Setting a component twice must equal setting it once, and clearing one that is not set must
    // change nothing, so the final value is just the two bits.
    light.setDiffuse(true);
    light.setCastShadows(true);
    light.setSpecular(false);
    EXPECT_EQ(light.components, ComponentDiffuse | ComponentShadow);
    light.setDiffuse(false);
    EXPECT_EQ(light.components, ComponentShadow);
    EXPECT_EQ(light.bounds.min.x, -1e12f);
    EXPECT_EQ(light.bounds.max.z, 1e12f);
    Vec3<float> direction;
    // The base class ignores the position and gives a fixed direction; the distance of -1 below is
    // likewise a constant that no real distance can equal.
    light.getDirection(direction, Vec3<float>(1, 2, 3));
    EXPECT_EQ(direction, Vec3<float>(0, 1, 0));
    EXPECT_EQ(light.getDistance(Vec3<float>(0, 0, 0)), -1.0f);
    Color shadowed, unshadowed;
    alignas(16) unsigned char contextBytes[64] = {}; // the test light never reads it
    ShaderContext& context = *reinterpret_cast<ShaderContext*>(contextBytes);
    light.illuminateShadowed(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1), context, shadowed, unshadowed);
    EXPECT_EQ(shadowed, Color(0.5f, 0.25f, 2.0f, 1.0f));
    // The base version applies no shadowing of its own: both outputs receive the color from
    // illuminate().
    EXPECT_EQ(unshadowed, shadowed);
}

TEST(LightSource, Ramps)
{
    const Color red(1, 0, 0, 1), blue(0, 0, 1, 1);
    struct Case {
        std::vector<Color> colors;
        std::vector<float> positions;
        float t;
        Color expected;
    };
    // No keys give white, and any t above 1 gives black, even past a single key. Below the first
    // key its color is held. At t = 0.25 the mix is 0.75 red plus 0.25 blue. In the last row the
    // keys are 0.00005 apart; interpolation would give 0.4 blue, but the lower key's color is
    // returned instead of dividing by so small a gap.
    const Case cases[] = {
        {{}, {}, 0.5f, Color::WHITE},
        {{red}, {0.3f}, 0.0f, red},
        {{red}, {0.3f}, 1.0f, red},
        {{red}, {0.3f}, 1.0001f, Color::BLACK},
        {{red, blue}, {0.0f, 1.0f}, -0.5f, red},
        {{red, blue}, {0.0f, 1.0f}, 0.25f, Color(0.75f, 0, 0.25f, 1)},
        {{red, blue}, {0.0f, 1.0f}, 1.0f, blue},
        {{red, blue}, {0.5f, 0.50005f}, 0.50002f, red}, // too close to divide
    };
    for (const Case& c : cases) {
        Color out;
        EXPECT_EQ(LightSource::evaluateRampColor(out, c.t, c.colors, c.positions), c.expected) << c.t;
    }
}
