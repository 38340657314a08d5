/*
 * Writes small XML scenes to temporary files, reads them back and compares the resulting compact
 * records with expected defaults, enum numbers, lists and values. The file-based tests go through
 * readScene, which gathers the elements of its documents in one list together with the console
 * text; the tests then pick records out with at(), by position and type. Those positions follow
 * the order of the elements in the XML, so reordering a test's XML means renumbering its checks.
 * The last test reads no file: it builds the catalogue types directly and checks lookup keys,
 * member counts, documentation and cloning.
 */
#include "sceneio/scenefile.h"
#include "sceneio/scenerecordcatalogue.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zr;

// Outcome of one readScene call. It owns the records, so a reference obtained through at() is
// valid only while this object lives.
struct ReadScene {
    // With several documents this is the outcome of the last one only, because each read
    // overwrites it.
    bool result = false;
    std::string console;
    std::vector<std::unique_ptr<SceneCompactBase>> elements;

    // Can fail in two ways, both by exception, which googletest reports as a failed test:
    // elements.at throws for an index out of range, and the null check throws when the record has
    // another type.
    template <typename C>
    const C& at(size_t i) const
    {
        const C* typed = dynamic_cast<const C*>(elements.at(i).get());
        if (!typed)
            throw std::runtime_error("element of another kind");
        return *typed;
    }
};

// Reads the documents in turn into one shared list, so records of a later document follow those of
// an earlier one. An empty vector reads nothing and leaves result false.
ReadScene readScene(const std::vector<std::string>& documents)
{
    zrtest::TempDir dir;
    ReadScene read;
    std::vector<SceneCompactBase*> raw;
    // The capture starts before the first read and its text is taken once after the last, so
    // console holds the messages of all documents in reading order.
    zrtest::StdoutCapture out;
    for (size_t i = 0; i < documents.size(); ++i)
        read.result = readSceneFile(dir.write("scene" + std::to_string(i) + ".xml", documents[i]), raw);
    read.console = out.text();
    // The reader fills the list with plain pointers. Wrapping each one here makes the result
    // delete it through SceneCompactBase.
    for (SceneCompactBase* element : raw)
        read.elements.emplace_back(element);
    return read;
}

// Supplies the root element, so body may hold several sibling elements or nothing at all. Tests
// that need another root or a broken document use the vector overload.
ReadScene readScene(const std::string& body)
{
    return readScene(std::vector<std::string>{"<ZRScene>" + body + "</ZRScene>"});
}

// Compares exactly, without a tolerance. A NaN in any place gives false, since NaN differs from
// everything.
bool isIdentity(const Mtx4<float>& m)
{
    const Mtx4<float> id = Mtx4<float>::identity();
    for (int i = 0; i < 16; ++i) {
        if (m.m[i] != id.m[i])
            return false;
    }
    return true;
}

// Self-closing tags set no member, so each record shows its default values. The assertion on the
// element count has to come before the indexed access below.
TEST(SceneRecords, EmptyElementsGiveTheirDefaults)
{
    const ReadScene s = readScene("<LightSource/><Camera/><Material/><Instance/>");
    ASSERT_TRUE(s.result);
    ASSERT_EQ(s.elements.size(), 4u);
    EXPECT_EQ(s.console, "");

    const auto& light = s.at<XMLLightSourceCompact>(0);
    EXPECT_EQ(light.name, "");
    EXPECT_EQ(light.color, Color(0, 0, 0, 0));
    EXPECT_EQ(light.lowerColor, Color(0, 0, 0, 0));
    EXPECT_EQ(light.type, 0u);
    EXPECT_TRUE(light.castShadows);
    EXPECT_EQ(light.diffusePhotons, 0);
    EXPECT_EQ(light.specularPhotons, 0);
    EXPECT_EQ(light.decayCutoff, FLT_MAX);
    EXPECT_TRUE(light.decayClampToOne);
    EXPECT_EQ(light.directLightScale, 1.0f);
    EXPECT_EQ(light.indirectLightScale, 1.0f);
    EXPECT_TRUE(light.rampColors.empty());
    EXPECT_FALSE(light.clampToIntensity);
    EXPECT_EQ(light.shadowSamples, 1);
    EXPECT_EQ(light.minShadowSamples, 0u);
    EXPECT_EQ(light.attenuationType, 0u);
    // The enum test maps inclusive to 0 and exclusive to 1, so the default of 2 is neither of
    // those modes.
    EXPECT_EQ(light.lightLinkMode, 2u);
    EXPECT_TRUE(light.lightLinkedInstances.empty());
    EXPECT_TRUE(isIdentity(light.objectToWorld));

    const auto& camera = s.at<XMLCameraCompact>(1);
    EXPECT_EQ(camera.name, "");
    EXPECT_EQ(camera.fov, Vec2<float>(1.0f, 1.0f));
    EXPECT_EQ(camera.type, 0u);
    EXPECT_EQ(camera.environmentType, 2u);
    EXPECT_EQ(camera.imagePlaneShift, Vec2<float>(0.0f, 0.0f));
    EXPECT_EQ(camera.imagePlaneSize, Vec2<float>(10.0f, 10.0f));
    for (int i = 0; i < 16; ++i) {
        // The ones sit on the diagonal at 0, 5, 10 and 15, the tens at 3, 7 and 11. These are not
        // the slots where a translation read from a file lands; ValuesReachTheCompactRecords finds
        // that at 12, 13 and 14.
        const float expected = (i % 5 == 0) ? 1.0f : (i == 3 || i == 7 || i == 11) ? 10.0f : 0.0f;
        EXPECT_EQ(camera.objectToWorld.m[i], expected) << "element " << i;
    }

    const auto& material = s.at<XMLMaterialCompact>(2);
    EXPECT_EQ(material.name, "");
    EXPECT_TRUE(material.twosided);
    for (float scale : {material.primaryGIIntensity, material.primaryGISaturation, material.secondaryGIIntensity,
             material.secondaryGISaturation, material.diffuseGIBoost, material.emissiveGIScale,
             material.specularGIScale, material.shininess})
        EXPECT_EQ(scale, 1.0f);
    EXPECT_FALSE(material.diffuseAlphaAsTransparency);
    // The seven blocks share one type and one set of defaults. Their scale starts at 0, unlike the
    // material's own factors above, which start at 1.
    for (const XMLTextureBlockCompact* block : {&material.diffuse, &material.ambient, &material.transparency,
             &material.emissive, &material.specular, &material.reflection, &material.normal}) {
        EXPECT_EQ(block->color, Color(0, 0, 0, 0));
        EXPECT_EQ(block->scale, 0.0f);
        EXPECT_EQ(block->fileTexture, "");
        EXPECT_FALSE(block->useVertexColor);
        EXPECT_EQ(block->uvLayerOverride, "");
    }

    const auto& instance = s.at<XMLInstanceCompact>(3);
    EXPECT_EQ(instance.name, "");
    EXPECT_EQ(instance.shape, "");
    EXPECT_TRUE(isIdentity(instance.objectToWorld));
    EXPECT_EQ(instance.lightLinkMode, 2u);
    EXPECT_TRUE(instance.lightLinkedLights.empty());
    EXPECT_TRUE(instance.materialOverrides.empty());
    // True although the XML has no VertexBakeSamplingOptions element, so this flag does not tell
    // whether the file wrote one.
    EXPECT_TRUE(instance.hasVertexBakeSamplingOptions);
    EXPECT_EQ(instance.vertexBakeSamplingOptions.type, 1u);
    EXPECT_EQ(instance.vertexBakeSamplingOptions.minSamples, 2);
    EXPECT_EQ(instance.vertexBakeSamplingOptions.maxSamples, 8);
    EXPECT_EQ(instance.vertexBakeSamplingOptions.subDivStepSize, 0);
    EXPECT_EQ(instance.vertexBakeSamplingOptions.footPrintScale, 1.0f);
    // Starting from an empty mask shows exactly the bits the defaults switch on. 0x4EDFF has 15
    // bits set; the five missing from the low 20 are 0x200, 0x1000, 0x10000, 0x20000 and 0x80000.
    RenderStats stats(0);
    instance.renderStats.applyTo(stats);
    EXPECT_EQ(stats.mask, 0x4EDFFu);
}

// Checks the bit mapping first with a record built in code and then key by key through the parser.
// Keys that default to true are written as false and the five that default to false are written as
// true, because writing the default value would leave the mask unchanged and prove nothing.
TEST(SceneRecords, RenderFlagsSetAndClearOnlyTheirBits)
{
    XMLRenderStatsCompact allFalse;
    for (bool* flag : {&allFalse.primaryVisibility, &allFalse.castShadows, &allFalse.receiveShadows,
             &allFalse.selfOcclusion, &allFalse.motionBlur, &allFalse.smoothShading, &allFalse.visibleInReflections,
             &allFalse.visibleInRefractions, &allFalse.visibleInFG, &allFalse.doubleSided, &allFalse.opposite,
             &allFalse.castGI, &allFalse.receiveGI, &allFalse.staticGI, &allFalse.smoothGI, &allFalse.castOcclusion,
             &allFalse.receiveOcclusion, &allFalse.envelop, &allFalse.isImagePlane, &allFalse.shadowBias})
        *flag = false;
    RenderStats full(0xFFFFFFFFu);
    allFalse.applyTo(full);
    // The twenty flags cover the low 20 bits, 0x000FFFFF. The upper 12 bits survive, so applyTo
    // must edit the mask it is given and not assign a new one.
    EXPECT_EQ(full.mask, 0xFFF00000u);

    // Each flag alone, read from a file, owns exactly its bit.
    const struct {
        const char* key;
        uint32_t bit;
    } flags[] = {{"PrimaryVisibility", 0x1}, {"CastShadows", 0x2}, {"ReceiveShadows", 0x4},
        {"SelfOcclusion", 0x40000}, {"MotionBlur", 0x8}, {"SmoothShading", 0x10}, {"VisibleInReflections", 0x20},
        {"VisibleInRefractions", 0x40}, {"VisibleInFG", 0x80}, {"DoubleSided", 0x100}, {"CastGI", 0x400},
        {"ReceiveGI", 0x800}, {"SmoothGI", 0x2000}, {"CastOcclusion", 0x4000}, {"ReceiveOcclusion", 0x8000}};
    for (const auto& f : flags) {
        const std::string key = f.key;
        const ReadScene s =
            readScene("<Instance><RenderStats><" + key + ">false</" + key + "></RenderStats></Instance>");
        ASSERT_EQ(s.elements.size(), 1u) << key;
        RenderStats stats(0);
        s.at<XMLInstanceCompact>(0).renderStats.applyTo(stats);
        // For SelfOcclusion this is 0x4EDFF without 0x40000, which gives 0x0EDFF. A key tied to a
        // wrong or second bit would give another number.
        EXPECT_EQ(stats.mask, 0x4EDFFu & ~f.bit) << key;
    }
    for (const auto& f : {std::make_pair("Opposite", 0x200u), std::make_pair("StaticGI", 0x1000u),
             std::make_pair("Envelop", 0x10000u), std::make_pair("IsImagePlane", 0x20000u),
             std::make_pair("ShadowBias", 0x80000u)}) {
        const std::string key = f.first;
        const ReadScene s =
            readScene("<Instance><RenderStats><" + key + ">true</" + key + "></RenderStats></Instance>");
        RenderStats stats(0);
        s.at<XMLInstanceCompact>(0).renderStats.applyTo(stats);
        // For Opposite this is 0x4EDFF with 0x200 added, which gives 0x4EFFF.
        EXPECT_EQ(stats.mask, 0x4EDFFu | f.second) << key;
    }
}

// Each case holds one element with one enum value, so a warning can only belong to that value. An
// unknown name leaves the default in place: "lamp" ends as type 0 and "pervertex" as sampling type
// 1, the same numbers the empty elements give.
TEST(SceneRecords, EnumNamesFoldCaseExceptTheSamplingType)
{
    const struct {
        const char* element;
        uint32_t expected;
        bool warns;
    } cases[] = {
        {"<LightSource><Type>spot</Type></LightSource>", 2, false},
        {"<LightSource><Type>SPOT</Type></LightSource>", 2, false},
        {"<LightSource><Type>Spot</Type></LightSource>", 2, false},
        {"<LightSource><Type>lamp</Type></LightSource>", 0, true},
        {"<LightSource><AttenuationType>Sarnic</AttenuationType></LightSource>", 1, false},
        {"<LightSource><LightLinkMode>exclusive</LightLinkMode></LightSource>", 1, false},
        {"<Camera><Type>ortho</Type></Camera>", 1, false},
        {"<Camera><EnvironmentType>Cubemap</EnvironmentType></Camera>", 0, false},
        {"<Instance><LightLinkMode>Inclusive</LightLinkMode></Instance>", 0, false},
        {"<Instance><VertexBakeSamplingOptions><Type>PerVertex</Type></VertexBakeSamplingOptions></Instance>", 0,
            false},
        {"<Instance><VertexBakeSamplingOptions><Type>pervertex</Type></VertexBakeSamplingOptions></Instance>", 1,
            true},
    };
    for (const auto& c : cases) {
        const ReadScene s = readScene(c.element);
        ASSERT_EQ(s.elements.size(), 1u) << c.element;
        // None of the cases expects 99, so a record of a type not handled below fails the
        // comparison instead of passing by chance.
        uint32_t value = 99;
        if (auto* light = dynamic_cast<const XMLLightSourceCompact*>(s.elements[0].get())) {
            const std::string text = c.element;
            // The XML text itself tells which field to compare. The opening bracket in the search
            // matters: "<Type>" does not occur in "<AttenuationType>", while "Type>" would match
            // both.
            value = text.find("<Type>") != std::string::npos              ? light->type
                    : text.find("<AttenuationType>") != std::string::npos ? light->attenuationType
                                                                          : light->lightLinkMode;
        } else if (auto* camera = dynamic_cast<const XMLCameraCompact*>(s.elements[0].get())) {
            value = std::string(c.element).find("<Type>") != std::string::npos ? camera->type
                                                                              : camera->environmentType;
        } else if (auto* instance = dynamic_cast<const XMLInstanceCompact*>(s.elements[0].get())) {
            // The sampling cases are recognised by their enclosing element; the remaining instance
            // case sets the link mode.
            value = std::string(c.element).find("Sampling") != std::string::npos
                        ? instance->vertexBakeSamplingOptions.type
                        : instance->lightLinkMode;
        }
        EXPECT_EQ(value, c.expected) << c.element;
        // Compares in both directions, so a missing warning fails as well as an unexpected one.
        EXPECT_EQ(s.console.find("Warning, could not set value ") != std::string::npos, c.warns)
            << c.element << ": " << s.console;
    }
}

TEST(SceneRecords, UnknownRootAndTagsAreReportedAndSkipped)
{
    // The Instance below the unknown root is neither read nor reported, which leaves a single
    // message for the whole document.
    const ReadScene scene = readScene(std::vector<std::string>{"<Scene><Instance/></Scene>"});
    EXPECT_TRUE(scene.elements.empty());
    EXPECT_EQ(scene.console, "[XMLSAXParser] Unknown node: Scene\n");

    // Element names are case sensitive, unlike most enum values: lightSource is not taken for
    // LightSource and yields no record.
    const ReadScene tags = readScene("<lightSource/><Instance><Bogus><Name>a</Name></Bogus></Instance>");
    ASSERT_EQ(tags.elements.size(), 1u);
    // The unknown member's children are read as members of the element.
    EXPECT_EQ(tags.at<XMLInstanceCompact>(0).name, "a");
    EXPECT_EQ(tags.console, "[XMLSAXParser] Unknown node: lightSource\n[XMLSAXParser] Unknown node: Bogus\n");

    EXPECT_TRUE(readScene("").elements.empty());
}

// The ramp mixes full entries, partial entries and a foreign tag. The <other/> tag adds no entry,
// so the last <element> becomes index 2, and a position that is not written stays 0.
TEST(SceneRecords, ListsKeepFileOrder)
{
    const ReadScene s = readScene("<LightSource><LightRampColors>"
                                  "<element><r>1</r><g>0.5</g><b>0.25</b><pos>0.1</pos></element>"
                                  "<element><r>2</r><pos>0.5</pos></element>"
                                  "<other/>"
                                  "<element><b>3</b></element>"
                                  "</LightRampColors>"
                                  "<LightLinkedInstances><element>x</element><element>y</element>"
                                  "</LightLinkedInstances></LightSource>"
                                  "<Instance><LightLinkedLights><element>l1</element><element>l2</element>"
                                  "</LightLinkedLights><MaterialOverrides><element>m1</element>"
                                  "</MaterialOverrides><MaterialOverrides><element>m2</element>"
                                  "</MaterialOverrides></Instance>");
    ASSERT_EQ(s.elements.size(), 2u);
    const auto& ramp = s.at<XMLLightSourceCompact>(0).rampColors;
    ASSERT_EQ(ramp.size(), 3u);
    EXPECT_EQ(ramp[0].r, 1.0f);
    EXPECT_EQ(ramp[0].g, 0.5f);
    EXPECT_EQ(ramp[0].b, 0.25f);
    EXPECT_EQ(ramp[0].pos, 0.1f);
    EXPECT_EQ(ramp[1].r, 2.0f);
    EXPECT_EQ(ramp[1].pos, 0.5f);
    EXPECT_EQ(ramp[2].b, 3.0f);
    EXPECT_EQ(ramp[2].pos, 0.0f);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(s.at<XMLLightSourceCompact>(0).lightLinkedInstances, (std::vector<std::string>{"x", "y"}));
    const auto& instance = s.at<XMLInstanceCompact>(1);
    EXPECT_EQ(instance.lightLinkedLights, (std::vector<std::string>{"l1", "l2"}));
    // A list written twice gathers both occurrences.
    EXPECT_EQ(instance.materialOverrides, (std::vector<std::string>{"m1", "m2"}));
}

// Each element writes only some of its members, so the checks cover the values written as well as
// neighbours that must keep their defaults.
TEST(SceneRecords, ValuesReachTheCompactRecords)
{
    const ReadScene s = readScene(
        "<Material><Name>wood</Name><Twosided>false</Twosided><Shininess>20</Shininess>"
        "<Diffuse><FileTexture>maps/wood.tga</FileTexture></Diffuse>"
        "<Normal><UVLayerOverride>map2</UVLayerOverride><Bogus>1</Bogus></Normal>"
        "<Emissive><Color><r>1</r><g>0.5</g><b>0</b><a>1</a></Color><Scale>2</Scale>"
        "<UseVertexColor>true</UseVertexColor></Emissive></Material>"
        "<Instance><Name>i</Name><Shape>s</Shape><ObjectToWorld>"
        "<r><c>1</c><c>0</c><c>0</c><c>5</c></r><r><c>0</c><c>1</c><c>0</c><c>6</c></r>"
        "<r><c>0</c><c>0</c><c>1</c><c>7</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>"
        "<VertexBakeSamplingOptions><MinSamples>3</MinSamples><FootPrintScale>0.5</FootPrintScale>"
        "</VertexBakeSamplingOptions></Instance>"
        "<Camera><Name>cam</Name><Fov><x>0.5</x><y>0.25</y></Fov></Camera>");
    ASSERT_EQ(s.elements.size(), 3u);
    // Inside a texture block an unknown tag is reported in this wording, not with the
    // "[XMLSAXParser]" prefix seen for one directly under Instance. Comparing the whole text also
    // shows that nothing else was reported.
    EXPECT_EQ(s.console, "Warning, unknown node: Bogus\n");
    const auto& m = s.at<XMLMaterialCompact>(0);
    EXPECT_EQ(m.name, "wood");
    EXPECT_FALSE(m.twosided);
    EXPECT_EQ(m.shininess, 20.0f);
    EXPECT_EQ(m.diffuse.fileTexture, "maps/wood.tga");
    // Naming a file texture changes neither colour nor scale; both stay at zero unless the XML
    // writes them.
    EXPECT_EQ(m.diffuse.color, Color(0, 0, 0, 0));
    EXPECT_EQ(m.diffuse.scale, 0.0f);
    EXPECT_EQ(m.normal.uvLayerOverride, "map2");
    EXPECT_EQ(m.emissive.color, Color(1, 0.5f, 0, 1));
    EXPECT_EQ(m.emissive.scale, 2.0f);
    EXPECT_TRUE(m.emissive.useVertexColor);
    EXPECT_EQ(m.ambient.fileTexture, "");
    const auto& i = s.at<XMLInstanceCompact>(1);
    EXPECT_EQ(i.name, "i");
    EXPECT_EQ(i.shape, "s");
    // Values are stored column by column: row r, column c goes to m[c * 4 + r]. The 5 in row 0,
    // column 3 therefore lands at 12, and the 6 one row below at 13.
    EXPECT_EQ(i.objectToWorld.m[12], 5.0f); // the fourth "c" of the first row
    EXPECT_EQ(i.objectToWorld.m[13], 6.0f);
    EXPECT_EQ(i.objectToWorld.m[14], 7.0f);
    EXPECT_EQ(i.vertexBakeSamplingOptions.minSamples, 3);
    // Only MinSamples and FootPrintScale are written, so the maximum keeps its default of 8.
    EXPECT_EQ(i.vertexBakeSamplingOptions.maxSamples, 8);
    EXPECT_EQ(i.vertexBakeSamplingOptions.footPrintScale, 0.5f);
    const auto& c = s.at<XMLCameraCompact>(2);
    EXPECT_EQ(c.name, "cam");
    EXPECT_EQ(c.fov, Vec2<float>(0.5f, 0.25f));
}

// The second document never closes its root element. Its read fails, yet both cameras in it were
// complete by then and stay in the list after the one from the first document.
TEST(SceneRecords, FilesAppendToOneListAndABrokenFileKeepsItsClosedElements)
{
    const ReadScene s = readScene(std::vector<std::string>{
        "<ZRScene><Camera><Name>a</Name></Camera></ZRScene>",
        "<ZRScene><Camera><Name>b</Name></Camera><Camera><Name>c</Name></Camera>",
    });
    EXPECT_FALSE(s.result);
    ASSERT_EQ(s.elements.size(), 3u);
    EXPECT_EQ(s.at<XMLCameraCompact>(0).name, "a");
    EXPECT_EQ(s.at<XMLCameraCompact>(1).name, "b");
    EXPECT_EQ(s.at<XMLCameraCompact>(2).name, "c");
}

// The member counts change whenever a member is added to or removed from a catalogue type, and
// have to be updated here. The 18 of the material are its name, two flags, eight factors and seven
// texture blocks.
TEST(SceneRecordCatalogue, NestingKeysDocumentationAndClones)
{
    ZRCComplexTypeInstantiator<XMLMaterialBase> material;
    const ZRCComplexType* diffuse = dynamic_cast<const ZRCComplexType*>(material.findVariable("Diffuse"));
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->getName(), "XMLTextureBlockBase");
    // Lookup goes by the member's key, not by the name of its type, so the type name reported
    // above finds nothing.
    EXPECT_EQ(material.findVariable("XMLTextureBlockBase"), nullptr);
    EXPECT_EQ(material.members().size(), 18u);
    EXPECT_TRUE(material.documentation().empty());

    ZRCComplexTypeInstantiator<XMLInstanceBase> instance;
    EXPECT_NE(dynamic_cast<ZRCComplexType*>(instance.findVariable("RenderStats")), nullptr);
    EXPECT_NE(dynamic_cast<ZRCComplexType*>(instance.findVariable("VertexBakeSamplingOptions")), nullptr);
    EXPECT_TRUE(instance.documentation().empty());

    ZRCComplexTypeInstantiator<XMLLightSourceBase> light;
    // Reported type names follow no common rule: this one drops the Base of its class, the texture
    // block keeps it, and the render flags report plain "RenderStats".
    EXPECT_EQ(light.getName(), "XMLLightSource");
    EXPECT_EQ(light.members().size(), 29u);
    EXPECT_EQ(light.documentation(), (std::map<std::string, std::string>{{"Name", "The name of the Light Source."}}));
    ZRCComplexTypeInstantiator<RampColorBase> entry;
    entry.r.value = 0.5f;
    light.lightRampColors.add(&entry);
    // Adding the same object again gives a second entry; duplicates are not merged.
    light.lightRampColors.add(&entry);
    light.name.value = "key";
    // The caller must delete what clone returns, so it goes straight into a unique_ptr.
    std::unique_ptr<ZRCTypeBase> copy(light.clone());
    auto* copied = dynamic_cast<ZRCComplexTypeInstantiator<XMLLightSourceBase>*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // Extends only the copy. The counts of 2 and 3 below show that the two objects do not share
    // one list.
    copied->lightRampColors.add(&entry);
    EXPECT_EQ(light.lightRampColors.size(), 2u);
    EXPECT_EQ(copied->lightRampColors.size(), 3u);
    // A compact record can be built straight from a catalogue object, without a file, and takes
    // over the list in the same order.
    const XMLLightSourceCompact compact(*copied);
    EXPECT_EQ(compact.name, "key");
    ASSERT_EQ(compact.rampColors.size(), 3u);
    EXPECT_EQ(compact.rampColors[1].r, 0.5f);

    ZRCComplexTypeInstantiator<XMLCameraBase> camera;
    EXPECT_EQ(camera.members().size(), 7u);
    ZRCComplexTypeInstantiator<XMLRenderStatsBase> flags;
    EXPECT_EQ(flags.getName(), "RenderStats");
    // The same twenty flags that the render flag test switches off one by one.
    EXPECT_EQ(flags.members().size(), 20u);
}

} // namespace
