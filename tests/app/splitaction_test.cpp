/*
 * Splits configurations with runSplitAction and checks what lands on disk, what is printed and
 * what code comes back. A successful split leaves files named after the base path with ".0", ".1"
 * and so on, and the tests load these again with readConfigXML to compare their single target with
 * the source. The other paths are a warning with code 0 when there is nothing to split, and error
 * codes for an unsuitable render type or an unwritable part.
 */
#include "app/splitaction.h"

#include "config/instantiator.h"
#include "schema/recordcatalogue.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// The target is a local that ends with this call, while callers split the configuration
// afterwards, so they depend on the list not needing it any longer.
void addTarget(Config& configuration, const std::string& name)
{
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = name;
    configuration.textureBakeSettings.targets.add(&target);
}

TEST(SplitAction, WritesOnePartPerTextureTarget)
{
    zrtest::TempDir dir;
    Config configuration;
    configuration.frameSettings.renderType.setValue(RenderType::TextureBake);
    for (const char* name : {"a", "b", "c"}) {
        addTarget(configuration, name);
    }
    const std::string base = dir.file("job.xml");
    // Three targets give three parts although the last argument is 2, so that argument does not
    // set the number of parts here.
    EXPECT_EQ(runSplitAction(configuration, base, 2), 0u);
    for (int i = 0; i < 3; ++i) {
        Config part;
        ASSERT_TRUE(readConfigXML(base + "." + std::to_string(i), part)) << i;
        ASSERT_EQ(part.textureBakeSettings.targets.size(), 1u);
        const auto* target = dynamic_cast<const BakeTextureTargetBase*>(part.textureBakeSettings.targets.at(0));
        ASSERT_NE(target, nullptr);
        // Part order follows target order: part 0 holds "a", part 1 "b" and part 2 "c".
        EXPECT_EQ(target->textureName.value, std::string(1, static_cast<char>('a' + i)));
    }
    // Numbering starts at 0, so ".3" would be a fourth part.
    EXPECT_EQ(zrtest::readFile(base + ".3"), "");
}

TEST(SplitAction, WarnsWhenThereIsNothingToSplit)
{
    struct Case {
        const char* name;
        uint32_t type;
        bool textureWithoutSurfaces;
    };
    const Case cases[] = {
        {"texture bake without targets", RenderType::TextureBake, false},
        {"surface transfer without targets", RenderType::SurfaceTransfer, false},
        {"vertex transfer without target surfaces", RenderType::VertexTransfer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Config configuration;
        configuration.frameSettings.renderType.setValue(c.type);
        // The vertex transfer case does have a list entry, a texture to which no surface is added.
        // It must still count as nothing to split, so an empty-list test alone would not be
        // enough.
        if (c.textureWithoutSurfaces) {
            ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
            configuration.surfaceTransferSettings.targets.add(&texture);
        }
        zrtest::StdoutCapture capture;
        EXPECT_EQ(runSplitAction(configuration, dir.file("job"), 3), 0u);
        EXPECT_EQ(capture.text(), "[WARNING]  Nothing to split: the configuration has no bake targets\n");
        // Looking at the whole directory catches a stray file under any name, not just "job.0".
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(SplitAction, RefusesRenderTypesThatCannotBeSplit)
{
    zrtest::TempDir dir;
    // Each type gets a fresh capture because the whole text is compared; the directory is shared,
    // so the check after the loop covers all three runs.
    for (uint32_t type : {RenderType::Render, RenderType::VertexBake, RenderType::PointCloudBake}) {
        Config configuration;
        configuration.frameSettings.renderType.setValue(type);
        zrtest::StdoutCapture capture;
        EXPECT_EQ(runSplitAction(configuration, dir.file("job"), 2), 0x20000004u);
        EXPECT_EQ(capture.text(), "[ERROR]    ERROR: Splitting is not supported for modes other than Vertex Transfer.\n");
    }
    EXPECT_EQ(zrtest::readFile(dir.file("job.0")), "");
}

TEST(SplitAction, ReportsAPartThatCannotBeWritten)
{
    zrtest::TempDir dir;
    Config configuration;
    configuration.frameSettings.renderType.setValue(RenderType::TextureBake);
    // Without a target the split would end at the nothing-to-split warning and not reach the
    // write, which fails because the folder "missing" does not exist.
    addTarget(configuration, "a");
    zrtest::StdoutCapture capture;
    EXPECT_EQ(runSplitAction(configuration, dir.file("missing/job"), 1), 0x2000000cu);
}

// Whatever a text inclusion reads into a configuration, a split writes into
// a part that reads back as the same value; what it cannot write so is
// refused where it is included.
TEST(SplitAction, APartOfAnIncludedTextReadsBack)
{
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    // The refused byte sequences sit at the edges of UTF-8: c0 af is a two-byte form of "/", ed a0
    // 80 would be U+D800, and f4 90 80 80 would be U+110000, one past the accepted f4 8f bf bf.
    // The accepted carriage return is delicate, since XML parsers turn a raw one into a line feed.
    const Case cases[] = {
        {"plain", "lightmap", true},
        {"a tab", "light\tmap", true},
        {"a carriage return", "light\rmap", true},
        {"U+FFFD and U+10FFFF", "light\xef\xbf\xbd\xf4\x8f\xbf\xbfmap", true},
        {"markup characters", "a<b>&c", true},
        {"U+0001", "light\x01map", false},
        {"an overlong slash", "light\xc0\xafmap", false},
        {"a surrogate", "light\xed\xa0\x80map", false},
        {"past U+10FFFF", "light\xf4\x90\x80\x80map", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        dir.write("name.txt", c.text);
        const std::string source = dir.write("job.xml",
            "<ZRConfig xmlns:xi=\"http://www.w3.org/2001/XInclude\"><FrameSettings><renderType>TextureBake"
            "</renderType></FrameSettings><TextureBakeSettings><targets><BakeTextureTarget><textureName>"
            "<xi:include href=\"name.txt\" parse=\"text\"/></textureName></BakeTextureTarget></targets>"
            "</TextureBakeSettings></ZRConfig>");
        Config configuration;
        zrtest::StdoutCapture out;
        ASSERT_EQ(readConfigXML(source, configuration), c.read) << out.text();
        // A refused text leaves no loaded configuration to split, so the case ends here.
        if (!c.read)
            continue;
        // The source path doubles as the base, which puts the part beside it as "job.xml.0".
        EXPECT_EQ(runSplitAction(configuration, source, 1), 0u);
        Config part;
        ASSERT_TRUE(readConfigXML(source + ".0", part)) << out.text();
        ASSERT_EQ(part.textureBakeSettings.targets.size(), 1u);
        const auto* target = dynamic_cast<const BakeTextureTargetBase*>(part.textureBakeSettings.targets.at(0));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->textureName.value, c.text);
    }
}

} // namespace
} // namespace zr
