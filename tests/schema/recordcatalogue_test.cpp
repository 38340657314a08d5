/*
 * Checks the configuration tree as a whole, starting from its root record. One test follows key
 * paths to the records and compares their dynamic type and name with a table. Another fills the
 * lists and changes plain values with the Populate visitor, then uses CheckAndDump to write the
 * tree as text before and after cloning, with the source destroyed in between. The last looks at
 * one nested record directly.
 */
#include "schema/recordcatalogue.h"

#include "config/enum.h"
#include "config/typevisitor.h"
#include "configdump.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <typeindex>
#include <typeinfo>

namespace {

using namespace zr;
// Shorthand for the concrete class over a record's Base type. This is the type that typeid reports
// for a record in the tree, so the table below has to name it and not the Base.
template <typename X>
using I = ZRCComplexTypeInstantiator<X>;
using Root = I<ZRConfigBase>;

// Follows a path of member keys from a record; a segment ending in "[]" is
// a list, and the path goes on through its prototype element.
const ZRCTypeBase* resolve(const ZRCComplexType& root, const std::string& path)
{
    // An empty path has no segments, so the loop is skipped and the root itself is returned.
    const ZRCTypeBase* at = &root;
    std::istringstream segments(path);
    std::string segment;
    while (std::getline(segments, segment, '/')) {
        // The path can only go on through a record. If segments are left over after a plain value,
        // the cast fails and the result is null.
        const auto* record = dynamic_cast<const ZRCComplexType*>(at);
        if (!record) {
            return nullptr;
        }
        // For "targets[]" the last two of nine characters match, and the key looked up is the
        // first seven, "targets". A bare "[]" is too short to count as a list and is looked up as
        // it stands.
        const bool list = segment.size() > 2 && segment.compare(segment.size() - 2, 2, "[]") == 0;
        at = record->findVariable(list ? segment.substr(0, segment.size() - 2) : segment);
        if (list) {
            // A cast of a null pointer is null again, so a missing key and a key that holds
            // something other than a list both end in the check below.
            const auto* vector = dynamic_cast<const ZRCTypeVector*>(at);
            at = vector ? vector->getPrototype() : nullptr;
        }
        if (!at) {
            return nullptr;
        }
    }
    return at;
}

// The type is compared as well as the name because names repeat: "LUASettings" is LuaSettingsBase
// below RenderComponents but PCLuaSettingsBase below PointCloudBakeComponents. The key and the
// name may also differ, as with the key "targets" and the element name "BakeTextureTarget".
TEST(RecordCatalogue, EveryRecordOfTheTreeSitsUnderItsKeyAsItsInstantiation)
{
    // A type_info object cannot be copied, so the rows hold a type_index, which can be stored and
    // compared by value.
    const struct {
        const char* path;
        std::type_index type;
        const char* typeName;
    } records[] = {
        {"FrameSettings", typeid(I<FrameSettingsBase>), "FrameSettings"},
        {"FrameSettings/outputCorrection", typeid(I<ColorCorrectionSettingsBase>), "outputCorrection"},
        {"FrameSettings/outputVerbosity", typeid(I<OutputVerbosityBase>), "outputVerbosity"},
        {"AASettings", typeid(I<AASettingsBase>), "AASettings"},
        {"ADSSettings", typeid(I<ADSSettingsBase>), "ADSSettings"},
        {"GISettings", typeid(I<GISettingsBase>), "GISettings"},
        {"RenderSettings", typeid(I<RenderSettingsBase>), "RenderSettings"},
        {"AOSettings", typeid(I<AOSettingsBase>), "AOSettings"},
        {"TextureBakeSettings", typeid(I<TextureBakeSettingsBase>), "TextureBakeSettings"},
        {"TextureBakeSettings/Normalize", typeid(I<NormalizationBase>), "Normalize"},
        {"TextureBakeSettings/RenderComponents", typeid(I<RenderComponentsBase>), "RenderComponents"},
        {"TextureBakeSettings/RenderComponents/RNMSettings", typeid(I<RNMSettingsBase>), "RNMSettings"},
        {"TextureBakeSettings/RenderComponents/LUASettings", typeid(I<LuaSettingsBase>), "LUASettings"},
        {"TextureBakeSettings/RenderComponents/LightPassSettings", typeid(I<LightPassSettingsBase>),
         "LightPassSettings"},
        {"TextureBakeSettings/RenderComponents/FullAndIndirectIlluminationSettings",
         typeid(I<FullAndIndirectIlluminationSettingsBase>), "FullAndIndirectIlluminationSettings"},
        {"TextureBakeSettings/RenderComponents/lightPass[]", typeid(I<LightPassEntryBase>), "LightPassEntry"},
        {"TextureBakeSettings/targets[]", typeid(I<BakeTextureTargetBase>), "BakeTextureTarget"},
        {"TextureBakeSettings/targets[]/targetSurfaces[]", typeid(I<BakeShapeBase>), "BakeShape"},
        {"EnvironmentSettings", typeid(I<EnvironmentSettingsBase>), "EnvironmentSettings"},
        {"SurfaceTransferSettings", typeid(I<SurfaceTransferSettingsBase>), "SurfaceTransferSettings"},
        {"SurfaceTransferSettings/rangeRemapLayers[]", typeid(I<RangeRemapSettingsBase>), "RangeRemapSettings"},
        {"SurfaceTransferSettings/targets[]", typeid(I<SurfaceTransferTextureBase>), "SurfaceTransferTexture"},
        {"SurfaceTransferSettings/targets[]/UVPackSettings", typeid(I<UVPackTextureSettingsBase>), "UVPackSettings"},
        {"SurfaceTransferSettings/targets[]/targetSurfaces[]", typeid(I<SurfaceTransferTargetBase>),
         "SurfaceTransferTarget"},
        {"SurfaceTransferSettings/targets[]/targetSurfaces[]/UVPackSettings", typeid(I<UVPackTargetSettingsBase>),
         "UVPackSettings"},
        {"VertexBakeSettings", typeid(I<VertexBakeSettingsBase>), "VertexBakeSettings"},
        {"VertexBakeSettings/VertexBakeSamplingOptions", typeid(I<VertexBakeSamplingOptionsBase>),
         "VertexBakeSamplingOptions"},
        {"VertexBakeSettings/VertexBakeComponents", typeid(I<VertexBakeComponentsBase>), "VertexBakeComponents"},
        {"VertexBakeSettings/VertexBakeComponents/RNMSettings", typeid(I<RNMSettingsBase>), "RNMSettings"},
        {"VertexBakeSettings/VertexBakeComponents/LUASettings", typeid(I<LuaSettingsBase>), "LUASettings"},
        {"VertexBakeSettings/VertexBakeComponents/FullAndIndirectIlluminationSettings",
         typeid(I<FullAndIndirectIlluminationSettingsBase>), "FullAndIndirectIlluminationSettings"},
        {"VertexBakeSettings/VertexBakeComponents/lightPass[]", typeid(I<LightPassEntryBase>), "LightPassEntry"},
        {"PointCloudBakeSettings", typeid(I<PointCloudBakeSettingsBase>), "PointCloudBakeSettings"},
        {"PointCloudBakeSettings/targets[]", typeid(I<PCBakeTargetBase>), "PCBakeTarget"},
        {"PointCloudBakeSettings/targets[]/LightLinks", typeid(I<LightLinksBase>), "LightLinks"},
        {"PointCloudBakeSettings/PointCloudBakeComponents", typeid(I<PointCloudBakeComponentsBase>),
         "PointCloudBakeComponents"},
        {"PointCloudBakeSettings/PointCloudBakeComponents/LUASettings", typeid(I<PCLuaSettingsBase>), "LUASettings"},
        {"PointCloudBakeSettings/PointCloudBakeComponents/FullAndIndirectIlluminationSettings",
         typeid(I<FullAndIndirectIlluminationSettingsBase>), "FullAndIndirectIlluminationSettings"},
    };
    // The root can stay constant and its lists unfilled, since "[]" steps go through prototypes
    // and not through elements.
    const Root root;
    for (const auto& r : records) {
        const ZRCTypeBase* record = resolve(root, r.path);
        // Stops at the first path that leads nowhere, because the next lines dereference the
        // result.
        ASSERT_NE(record, nullptr) << r.path;
        EXPECT_EQ(std::type_index(typeid(*record)), r.type) << r.path;
        EXPECT_EQ(record->getName(), r.typeName) << r.path;
    }
}

// Adds two prototype clones to every list of the tree, to every depth.
class Populate : public ZRCTypeVisitor {
public:
    // Passes the visitor on to the members, which call back the method for their kind; this is how
    // the walk gets deeper.
    void visitComplexType(ZRCComplexType& record) override
    {
        for (const auto& entry : record.members()) {
            entry.second->accept(*this);
        }
    }
    // Elements are added first and visited afterwards, so lists inside them are filled too.
    // Starting from empty lists, two targets with two targetSurfaces each make four surfaces. The
    // prototype itself is not visited and keeps its values.
    void visitTypeVector(ZRCTypeVector& list) override
    {
        list.add(list.getPrototype());
        list.add(list.getPrototype());
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            list.at(i)->accept(*this);
        }
    }
    // Values of these kinds are left as they are; the ones below are changed.
    void visitMtx4f(ZRCType<Mtx4<float>>&) override {}
    void visitEnum(ZRCEnumBase&) override {}
    void visitVec3f(ZRCType<Vec3<float>>&) override {}
    void visitVec2f(ZRCType<Vec2<float>>&) override {}
    void visitVec2i(ZRCType<Vec2<int>>&) override {}
    void visitRGB(ZRCType<_RGB<float>>&) override {}
    void visitColor(ZRCType<Color>&) override {}
    // Moves the value off its default, so that a clone rebuilt from defaults would give a
    // different text. A flag that was false becomes true, and a count of 300 becomes 301.
    void visitString(ZRCType<std::string>& value) override { value.value += "*"; }
    void visitFloat(ZRCType<float>& value) override { value.value += 1.0f; }
    void visitBool(ZRCType<bool>& value) override { value.value = !value.value; }
    void visitUInt(ZRCType<unsigned int>& value) override { value.value += 1u; }
    void visitInt(ZRCType<int>& value) override { value.value += 1; }
};

// Checks, for every record and list element below a value, that a clone
// has the record's own dynamic type and name, and writes the tree's text.
class CheckAndDump : public zrtest::ConfigDump {
public:
    // Counts visited records, so the test can tell a full walk from one that ended early.
    int records = 0;
    void visitComplexType(const ZRCComplexType& record) override
    {
        ++records;
        // The clone lives only for this call. A nested record is thus cloned by itself as well as
        // within its parents.
        std::unique_ptr<ZRCTypeBase> clone(record.clone());
        EXPECT_EQ(std::type_index(typeid(*clone)), std::type_index(typeid(record))) << record.getName();
        EXPECT_EQ(clone->getName(), record.getName());
        // The base class writes the text and carries on into the members; without this call the
        // walk would end at the first record.
        ConfigDump::visitComplexType(record);
    }
};

TEST(RecordCatalogue, AFullTreeClonesWholeAndDiesWhole)
{
    // Run under the address sanitizer: every list element at every depth is
    // freed exactly once, from the source and from the copy.
    auto source = std::make_unique<Root>();
    Populate populate;
    source->accept(populate);

    CheckAndDump original;
    source->accept(original);
    // A lower bound, so a new record does not break the test. The table above names 27 records
    // outside lists, 28 with the root, so passing 40 depends on list elements being reached as
    // well.
    EXPECT_GT(original.records, 40);

    std::unique_ptr<ZRCTypeBase> clone(source->clone());
    // The source has to go before the copy is read: a pointer still shared between them would then
    // lead to freed memory. The comparison needs only the text saved earlier.
    source.reset();
    CheckAndDump copied;
    clone->accept(copied);
    EXPECT_EQ(copied.text, original.text);
}

// The lookups must return the addresses of the record's own members. The override size starts at
// (0, 0) with its flag off.
TEST(RecordCatalogue, SurfaceTransferTextureNestsItsPackingAndTargets)
{
    const I<SurfaceTransferTextureBase> texture;
    EXPECT_EQ(texture.findVariable("UVPackSettings"), &texture.uvPackSettings);
    EXPECT_EQ(texture.findVariable("targetSurfaces"), &texture.targetSurfaces);
    EXPECT_EQ(texture.textureName.value, "");
    EXPECT_FALSE(texture.hasResolutionOverride.value);
    EXPECT_EQ(texture.resolutionOverride.value, Vec2<int>(0, 0));
}

} // namespace
