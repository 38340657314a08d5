/*
 * Tests the check that looks over a configuration before any baking starts, by its return code and
 * by the exact text it prints. Most cases are rows of a table: a setup function changes a default
 * configuration and puts files in a temporary directory, then the check runs for one action and
 * its result is compared with the row. Small builders make the files, writing just enough of a
 * binary or XML point cloud for its kind to be recognised. A second test swaps a cache after it
 * has been checked once, so it depends on what the process remembers between the two calls. The
 * last test covers the question of which integrators a configuration uses.
 */
#include "app/commandline.h"
#include "app/configcheck.h"

#include "config/instantiator.h"
#include "platform/inputfile.h"
#include "pointcloud/pointsample.h"
#include "examplebake.h"
#include "schema/recordcatalogue.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <functional>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// Appends one texture to the bake's target list, so the order of calls is the order of the
// targets. The cases below show that w and h count only when `override` is true; with false the
// size comes from the frame resolution, and 0, 0 does no harm.
void addTextureTarget(Config& c, const std::string& name, bool override, int w, int h)
{
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = name;
    target.hasResolutionOverride.value = override;
    target.resolutionOverride.value = Vec2<int>(w, h);
    c.textureBakeSettings.targets.add(&target);
}

// The first 72 bytes of a binary point cloud of the kind: the version, the
// description, the type name and the type id, as far as the check reads.
std::string cloudHeader(const std::string& typeName, uint32_t typeId)
{
    // The length is given because the literal holds zero bytes: built from the pointer alone, the
    // string would end after the first byte and each later field would sit three bytes too early.
    std::string bytes("\x01\0\0\0", 4);
    // The description fills a field of 32 bytes, 14 of text and 18 of zeros. With the version
    // before it, the type name starts at byte 36 and the type id at byte 68.
    bytes += std::string("ZR Point Cloud") + std::string(18, '\0');
    // The name must have at most 32 characters. A longer one would make the unsigned subtraction
    // wrap to a huge count, and the string constructor would throw.
    bytes += typeName + std::string(32 - typeName.size(), '\0');
    for (int i = 0; i < 4; ++i) {
        // Writes the id lowest byte first whatever the byte order of the host: id 10 becomes 0A 00
        // 00 00.
        bytes += char((typeId >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// An XML point cloud of the kind whose root element lies behind `prolog`.
// `type` is its header's type element, "" for none.
std::string xmlCloud(const std::string& prolog, const std::string& typeId,
    const std::string& type = "<type>radiancePoint</type>")
{
    // The prolog lands between the XML declaration and the root element, the place where XML
    // allows comments and a DOCTYPE. The default type goes with id 10; a caller that passes
    // another id and wants a consistent header has to pass the matching type too. An empty type
    // leaves only a blank line in the header.
    return "<?xml version=\"1.0\"?>\n" + prolog + "<pointCloud>\n\t<header>\n\t\t<version>1</version>\n"
           "\t\t<description>ZR Point Cloud</description>\n\t\t" + type + "\n\t\t<typeId>"
           + typeId + "</typeId>\n\t</header>\n\t<body/>\n</pointCloud>\n";
}

// An XML point cloud of the kind cut short within its first sample, its
// header whole.
std::string halfXMLCloud(const std::string& typeId)
{
    // The type name is looked up from the id, so the two agree and the header names a definite
    // kind. The id has to be a plain number here, since std::stoi throws on anything else, such as
    // an entity reference.
    std::string text =
        xmlCloud("", typeId, "<type>" + PointSampleFactory::typeName(std::stoi(typeId)) + "</type>");
    // Everything from the empty body to the end is cut away, closing tags included, and replaced
    // by a sample that stops in the middle of its y value. The sample element is called
    // radiancePoint for any id; that does not matter to the check, which goes by the header.
    text.replace(text.find("<body/>"), std::string::npos,
        "<body>\n\t\t<radiancePoint>\n\t\t\t<position>\n\t\t\t\t<x>0.5</x>\n\t\t\t\t<y>0.");
    return text;
}

// The text in UTF-16, little-endian after its byte-order mark.
std::string utf16(const std::string& text)
{
    // Each character gets a zero high byte, so 'a' becomes 61 00. This is right for ASCII text
    // only, which is all that xmlCloud produces; a UTF-8 sequence would come out as several wrong
    // characters.
    std::string bytes = "\xFF\xFE";
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Sets the four values that together make the global photon map an input of the run: GI on, the
// integrator in one of its two slots, the file mode and the file name. With GI off the check
// passes over the GI caches, so a case that left it out could pass without testing anything.
void useGlobalPhotonMap(ZRConfigBase& c, uint32_t mode, const std::string& file)
{
    c.giSettings.enableGI.value = true;
    c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    c.giSettings.globalPhotonMapUseFile.setValue(mode);
    c.giSettings.globalPhotonMapFile.value = file;
}

// One row of the table. `setup` may be null, which keeps the default configuration, and it
// receives the same directory that the message is later compared against. A '%' in `message`
// stands for that directory's path, which is not known until the case runs.
struct CheckCase {
    const char* name;
    uint32_t action;
    std::function<void(Config&, const zrtest::TempDir&)> setup;
    // Zero means the configuration passes. A file that cannot be read gives the errno value of the
    // failure, such as ENOENT, while a setting or a file of the wrong kind gives a code that
    // starts at 0x20000000.
    uint32_t code;
    // The logged line, empty for none.
    std::string message;
};

TEST(ConfigCheck, RejectsWhatWouldFailLate)
{
    const CheckCase cases[] = {
        {"defaults pass", TEXTURE_BAKE, nullptr, 0, ""},
        {"light passes with a vertex bake", VERTEX_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.vertexBakeSettings.vertexBakeComponents.lightPass.add(&entry);
         },
         0x20000004,
         "[ERROR]    Light passes are not supported together with vertex bakes. Use vertex transfer instead!\n"},
        {"light passes with a vertex transfer", VERTEX_TRANSFER,
         [](Config& c, const zrtest::TempDir&) {
             // The same entry as in the case before, so the action alone makes the difference: a
             // vertex transfer accepts light passes where a vertex bake refuses them.
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.vertexBakeSettings.vertexBakeComponents.lightPass.add(&entry);
         },
         0, ""},
        {"first target without width", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             // The width alone is zero, which shows that one bad side is enough. The valid second
             // target must not rescue the first, and the message has to name 't'.
             addTextureTarget(c, "t", true, 0, 512);
             addTextureTarget(c, "u", true, 512, 512);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x512.\n\n"},
        {"only the first target is tested", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             // Without an override the first target takes the frame's default resolution and
             // passes. The second has zero width, and the expected result of 0 records that the
             // check does not get as far as looking at it.
             addTextureTarget(c, "t", false, 0, 0);
             addTextureTarget(c, "u", true, 0, 512);
         },
         0, ""},
        {"the resolution scale truncates to zero", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             c.textureBakeSettings.resolutionScale.value = 0.5f;
             addTextureTarget(c, "t", true, 1, 1);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x0.\n\n"},
        {"a 512 x 512 override at scale 0.5 has no pixels", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             // Half of 512 would be 256, so the expected 0x0 shows that the scale is cut to a
             // whole number before it multiplies the size: 0.5 becomes 0, and 512 times 0 is 0.
             // The 1 x 1 case above cannot show this, since it gives zero in either order.
             c.textureBakeSettings.resolutionScale.value = 0.5f;
             addTextureTarget(c, "t", true, 512, 512);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x0.\n\n"},
        {"a scale of 1.5 keeps the override", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             // The counterpart of the two cases above: 1.5 is cut to 1, so the 1 x 1 override
             // stays 1 x 1 and passes.
             c.textureBakeSettings.resolutionScale.value = 1.5f;
             addTextureTarget(c, "t", true, 1, 1);
         },
         0, ""},
        {"the frame resolution without override", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             // With no override the size in the message is the frame's, 640x0, and not the 0x0
             // stored in the target. That tells the two sources apart.
             c.frameSettings.resolution.value = Vec2<int>(640, 0);
             addTextureTarget(c, "t", false, 0, 0);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 640x0.\n\n"},
        {"a surface transfer texture", SURFACE_TRANSFER,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
             // Surface transfers keep their targets in a list of their own with a type of its own,
             // so this case makes the target by hand instead of calling addTextureTarget. The
             // message names that type as well.
             ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
             texture.textureName.value = "st";
             texture.hasResolutionOverride.value = true;
             texture.resolutionOverride.value = Vec2<int>(256, 0);
             c.surfaceTransferSettings.targets.add(&texture);
         },
         0x20000008, "[ERROR]    SurfaceTransferTexture 'st' with invalid dimension 256x0.\n\n"},
        {"a missing irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             // The configured name is only a base for the irradiance cache, which is looked up
             // with ".irradiance" appended; the radiance cache uses the name as it stands.
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             // Puts a file at the bare name, so a check that forgot the suffix would find it and
             // would not report ENOENT.
             d.write("floor.fg", "the radiance file is not the one asked for");
         },
         ENOENT, "[ERROR]    Unable to read fg irradiance file '%/floor.fg.irradiance': No such file or directory"
         "; fgUseFile Reuse reads a cache an earlier run wrote: write it first with fgUseFile Overwrite, or bake "
         "under fgUseFile PrecalcForAnimation, which computes it where it is missing\n"},
        {"a present irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             // Only the version and the 14 characters of the description, 18 bytes in all, with no
             // type name or id. The case expects such a stub to pass: the file starts as a point
             // cloud and shows no other kind. The length is given because of the zero bytes.
             d.write("floor.fg.irradiance", std::string("\x01\0\0\0ZR Point Cloud", 18));
         },
         0, ""},
        {"a present irradiance cache that is no point cloud", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             d.write("floor.fg.irradiance", "cache");
         },
         0x20000000, "[ERROR]    Unable to reuse fg irradiance file '%/floor.fg.irradiance': it is not an irradiance "
         "cache file; it is left as it is\n"},
        // Each cache takes only its own kind: a cloud's kind is in its header.
        {"a radiance cache as the irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.fg"));
             // Version and description are the same for each kind of cloud, so only the type name
             // and id, 10 here against 2 for irradiance, can tell this file from the right one.
             d.write("floor.fg.irradiance", cloudHeader("radiancePoint", 10));
         },
         0x20000000, "[ERROR]    Unable to reuse fg irradiance file '%/floor.fg.irradiance': it is not an irradiance "
         "cache file; it is left as it is\n"},
        {"an irradiance cache as the irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.fg"));
             d.write("floor.fg.irradiance", cloudHeader("irradiancePoint", 2));
         },
         0, ""},
        {"a photon map cloud as the radiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.fg"));
             d.write("floor.fg", cloudHeader("photonPoint", 4));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.fg': it is not a radiance cache file; it "
         "is left as it is\n"},
        {"an irradiance cache as the radiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH, UseMapFileMode::Reuse,
                 d.file("floor.fg"));
             d.write("floor.fg", cloudHeader("irradiancePoint", 2));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.fg': it is not a radiance cache file; it "
         "is left as it is\n"},
        // The kind is the one the type name and id give together: a header
        // whose two disagree, or without its name, names none.
        {"a binary radiance cache whose type names irradiance samples", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH, UseMapFileMode::Reuse,
                 d.file("floor.fg"));
             d.write("floor.fg", cloudHeader("irradiancePoint", 10));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.fg': it is not a radiance cache file; it "
         "is left as it is\n"},
        {"an XML radiance cache whose type names irradiance samples", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH, UseMapFileMode::ReuseAndAppend,
                 d.file("floor.xml"));
             d.write("floor.xml", xmlCloud("", "10", "<type>irradiancePoint</type>"));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.xml': it is not a radiance cache file; "
         "it is left as it is\n"},
        {"an XML radiance cache without its type", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH, UseMapFileMode::Reuse,
                 d.file("floor.xml"));
             d.write("floor.xml", xmlCloud("", "10", ""));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.xml': it is not a radiance cache file; "
         "it is left as it is\n"},
        {"an XML Wexel cloud as the radiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             d.write("floor.xml", xmlCloud("", "6", "<type>wexelPoint</type>"));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.xml': it is not a radiance cache file; "
         "it is left as it is\n"},
        // A header that names another kind is another kind, whatever
        // follows it: half of an XML radiance cache is refused and kept; half
        // of the kind's own is a damaged cache, computed again. The check
        // reads no further than the header, so the damage after it logs
        // nothing here.
        {"half of an XML radiance cache as the irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.fg"));
             d.write("floor.fg.irradiance", halfXMLCloud("10"));
         },
         0x20000000, "[ERROR]    Unable to reuse fg irradiance file '%/floor.fg.irradiance': it is not an irradiance "
         "cache file; it is left as it is\n"},
        {"half of an XML radiance cache as the global photon map", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             useGlobalPhotonMap(c, UseMapFileMode::Reuse, d.file("map"));
             d.write("map", halfXMLCloud("10"));
         },
         0x20000000, "[ERROR]    Unable to reuse global photon map file '%/map': it is not a photon map file; it is "
         "left as it is\n"},
        {"half of an XML irradiance cache as the irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.fg"));
             d.write("floor.fg.irradiance", halfXMLCloud("2"));
         },
         0, ""},
        {"a Wexel cloud as a path tracer cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::usePathTracerCache(c, UseMapFileMode::Reuse, d.file("pt"));
             d.write("pt", cloudHeader("wexelPoint", 6));
         },
         0x20000000, "[ERROR]    Unable to reuse pt file '%/pt': it is not a path tracer cache file; it is left as "
         "it is\n"},
        {"a photon grid as a path tracer cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::usePathTracerCache(c, UseMapFileMode::ReuseAndAppend, d.file("pt"));
             // Not a point cloud but a file that starts with a line of text, whose last word
             // before the comma names the kind. The rest is no usable content, so the cases with
             // such files also show that the opening text decides. The same bytes pass as the
             // global photon map further down.
             d.write("pt", "ZRR ambervortex photonmap, cut short");
         },
         0x20000000, "[ERROR]    Unable to reuse pt file '%/pt': it is not a path tracer cache file; it is left as "
         "it is\n"},
        {"a Wexel cloud as the global photon map", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             useGlobalPhotonMap(c, UseMapFileMode::Reuse, d.file("map"));
             d.write("map", cloudHeader("wexelPoint", 6));
         },
         0x20000000, "[ERROR]    Unable to reuse global photon map file '%/map': it is not a photon map file; it is "
         "left as it is\n"},
        {"a path tracer cache as the global photon map appended to", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             useGlobalPhotonMap(c, UseMapFileMode::ReuseAndAppend, d.file("map"));
             d.write("map", "ZRR ambervortex pathtracercache, cut short");
         },
         0x20000000, "[ERROR]    Unable to reuse global photon map file '%/map': it is not a photon map file; it is "
         "left as it is\n"},
        {"a photon cloud as the global photon map", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             useGlobalPhotonMap(c, UseMapFileMode::Reuse, d.file("map"));
             // The global photon map takes two forms, a cloud of photon points as here and a
             // photon grid as in the next case. Both have to go on passing.
             d.write("map", cloudHeader("photonPoint", 4));
         },
         0, ""},
        {"a photon grid as the global photon map", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             useGlobalPhotonMap(c, UseMapFileMode::Reuse, d.file("map"));
             d.write("map", "ZRR ambervortex photonmap, cut short");
         },
         0, ""},
        {"an irradiance cache as the caustics photon map", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.giSettings.causticsPhotonMapUseFile.setValue(UseMapFileMode::Reuse);
             c.giSettings.causticsPhotonMapFile.value = d.file("c.pm");
             d.write("c.pm", cloudHeader("irradiancePoint", 2));
         },
         0x20000000, "[ERROR]    Unable to reuse caustics photon map file '%/c.pm': it is not a photon map file; it "
         "is left as it is\n"},
        {"a photon grid as the dynamic photon map", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.giSettings.enableGI.value = true;
             c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::DynamicPhotonMap);
             c.giSettings.dynamicPhotonMapUseFile.setValue(UseMapFileMode::Reuse);
             c.giSettings.dynamicPhotonMapFile.value = d.file("d.pm");
             // These are the bytes the global photon map accepts. The dynamic map has a kind of
             // its own, so a shared test for "some photon map" would wrongly let this file
             // through.
             d.write("d.pm", "ZRR ambervortex photonmap, cut short");
         },
         0x20000000, "[ERROR]    Unable to reuse dynamic photon map file '%/d.pm': it is not a dynamic photon map "
         "file; it is left as it is\n"},
        // PrecalcForAnimation reads the cache and writes it back appended.
        {"text as the radiance cache precalculated for an animation", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::PrecalcForAnimation, d.file("floor.fg"));
             d.write("floor.fg", "my notes");
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.fg': it is not a radiance cache file; it "
         "is left as it is\n"},
        {"an animation's first frame finds no cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             // No file is written. Under Reuse this would be ENOENT, but PrecalcForAnimation
             // computes a cache that is missing, so absence is no error here. Together with its
             // neighbours the case fixes three outcomes for this mode: missing passes, the right
             // kind passes, another kind is refused.
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::PrecalcForAnimation, d.file("floor.fg"));
         },
         0, ""},
        {"a radiance cache precalculated for an animation", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::PrecalcForAnimation, d.file("floor.fg"));
             d.write("floor.fg", cloudHeader("radiancePoint", 10));
         },
         0, ""},
        // The root element is looked for as far as any prolog goes.
        {"a radiance cache behind a 5,000-byte comment", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             d.write("floor.xml", xmlCloud("<!--" + std::string(5000, 'c') + "-->\n", "10"));
         },
         0, ""},
        {"a radiance cache behind a 5.6 KB internal subset", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             std::string subset;
             // Each entity line is 55 characters plus the digits of its number. Ten lines of 56
             // and 89 lines of 57 give 5633 bytes, so the loop stops after 99 entities, the first
             // time the size reaches 5600. The numbers keep the entity names distinct.
             for (int i = 0; subset.size() < 5600; ++i) {
                 subset += "<!ENTITY e" + std::to_string(i) + " \"" + std::string(40, 'v') + "\">\n";
             }
             d.write("floor.xml", xmlCloud("<!DOCTYPE pointCloud [\n" + subset + "]>\n", "10"));
         },
         0, ""},
        {"a radiance cache with a UTF-8 byte-order mark", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             // The mark comes before the XML declaration, so a check that compares the file's very
             // first bytes with "<?xml" would miss that this is XML.
             d.write("floor.xml", "\xEF\xBB\xBF" + xmlCloud("", "10"));
         },
         0, ""},
        {"a radiance cache in UTF-16", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             // The declaration names no encoding, so the byte-order mark is what tells a reader
             // that this is UTF-16. Searching the raw bytes for "<pointCloud>" would find nothing,
             // because a zero follows each letter.
             d.write("floor.xml", utf16(xmlCloud("", "10")));
         },
         0, ""},
        {"a radiance cache whose kind is an entity of its own", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             // The header holds "&kind;" and the number 10 stands only in the DOCTYPE. The case
             // passes only if the entity is expanded before the id is read.
             d.write("floor.xml", xmlCloud("<!DOCTYPE pointCloud [<!ENTITY kind \"10\">]>\n", "&kind;"));
         },
         0, ""},
        {"a prolog past the bound", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::ReuseAndAppend, d.file("floor.xml"));
             // The comment's text alone is 1048576 characters, the full bound. The 22 bytes of the
             // XML declaration and the comment's own marks come on top, so the root element starts
             // beyond it. The header behind it is a good one, and the message therefore speaks of
             // the missing root element and not of a wrong kind.
             d.write("floor.xml", xmlCloud("<!--" + std::string(size_t(1) << 20, 'c') + "-->\n", "10"));
         },
         0x20000000, "[ERROR]    Unable to reuse fg radiance file '%/floor.xml': it shows no root element within its "
         "first 1048576 bytes; it is left as it is\n"},
        {"a missing radiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
         },
         ENOENT, "[ERROR]    Unable to read fg radiance file '%/floor.fg': No such file or directory; fgUseFile "
         "Reuse reads a cache an earlier run wrote: write it first with fgUseFile Overwrite, or bake under fgUseFile "
         "PrecalcForAnimation, which computes it where it is missing\n"},
        {"a missing path tracer cache under ReuseAndAppend", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             // The advice names the setting and the mode in use, here ptUseFile and
             // ReuseAndAppend. It does not offer PrecalcForAnimation, which the messages for the
             // final-gather caches do.
             apptest::usePathTracerCache(c, UseMapFileMode::ReuseAndAppend, d.file("pt"));
         },
         ENOENT, "[ERROR]    Unable to read pt file '%/pt': No such file or directory; ptUseFile ReuseAndAppend "
         "reads a cache an earlier run wrote: write it first with ptUseFile Overwrite\n"},
        // A first bake that reuses two caches learns of both at once.
        {"a missing final-gather and path tracer cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Reuse,
                 d.file("fg"));
             // Final gather and the path tracer are both in use now, each with a missing file. The
             // check must not stop at the first failure, and as the text is compared whole, the
             // final-gather line has to come before the path tracer line.
             c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
             c.giSettings.ptUseFile.setValue(UseMapFileMode::Reuse);
             c.giSettings.ptFile.value = d.file("pt");
         },
         ENOENT, "[ERROR]    Unable to read fg irradiance file '%/fg.irradiance': No such file or directory; "
         "fgUseFile Reuse reads a cache an earlier run wrote: write it first with fgUseFile Overwrite, or bake "
         "under fgUseFile PrecalcForAnimation, which computes it where it is missing\n"
         "[ERROR]    Unable to read pt file '%/pt': No such file or directory; ptUseFile Reuse "
         "reads a cache an earlier run wrote: write it first with ptUseFile Overwrite\n"},
        {"GI caches are not tested with GI off", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             // Set after the helper so that this value is the one that stands. The cache file is
             // missing, so the case would end in ENOENT if the check looked for it.
             c.giSettings.enableGI.value = false;
         },
         0, ""},
        {"the caustics map does not depend on GI", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             // GI is turned off on purpose: unlike the caches of the integrators, the caustics map
             // is looked at by its file mode alone, and its absence is still reported.
             c.giSettings.enableGI.value = false;
             c.giSettings.causticsPhotonMapUseFile.setValue(UseMapFileMode::ReuseAndAppend);
             c.giSettings.causticsPhotonMapFile.value = d.file("c.pm");
         },
         ENOENT, "[ERROR]    Unable to read caustics photon map file '%/c.pm': No such file or directory; "
         "causticsPhotonMapUseFile ReuseAndAppend reads a cache an earlier run wrote: write it first with "
         "causticsPhotonMapUseFile Overwrite\n"},
        {"a directory cannot be read", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.giSettings.enableGI.value = true;
             c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
             c.giSettings.ptUseFile.setValue(UseMapFileMode::Reuse);
             // The directory exists, so this is a failure to read and not a missing file. The
             // message ends after the system's text, since writing the cache first would not cure
             // it.
             c.giSettings.ptFile.value = d.path();
         },
         EISDIR, "[ERROR]    Unable to read pt file '%': Is a directory\n"},
        {"the IBL image is tested only when used", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) { c.environmentSettings.iblImageFile.value = d.file("sky.hdr"); },
         0, ""},
        {"the IBL image used for eye rays", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.environmentSettings.iblImageFile.value = d.file("sky.hdr");
             // Naming an image is not enough, as the case before shows. Here the environment is
             // set to IBL and switched on for eye rays, which makes the image an input that has to
             // be readable.
             c.environmentSettings.rtEnvironment.setValue(EnvironmentType::IBL);
             c.environmentSettings.rtEnvironmentEye.value = true;
         },
         ENOENT, "[ERROR]    Unable to read ibl environment file '%/sky.hdr': No such file or directory\n"},
        {"a texture bake script with a vertex bake", VERTEX_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             // The script is missing, yet the case passes: it belongs to the texture bake's
             // components, and a vertex bake does not run those.
             c.textureBakeSettings.renderComponents.lua.value = true;
             c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = d.file("t.lua");
         },
         0, ""},
        {"a vertex bake script", VERTEX_TRANSFER,
         [](Config& c, const zrtest::TempDir& d) {
             // The script of the vertex bake components is tested for a vertex transfer too, not
             // just for VERTEX_BAKE.
             c.vertexBakeSettings.vertexBakeComponents.lua.value = true;
             c.vertexBakeSettings.vertexBakeComponents.luaSettings.scriptFile.value = d.file("v.lua");
         },
         ENOENT, "[ERROR]    Unable to read vertex bake lua settings '%/v.lua': No such file or directory\n"},
        {"a point cloud bake script", POINTCLOUD_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.pointCloudBakeSettings.pointCloudBakeComponents.lua.value = true;
             c.pointCloudBakeSettings.pointCloudBakeComponents.luaSettings.scriptFile.value = d.file("p.lua");
         },
         ENOENT, "[ERROR]    Unable to read point cloud bake lua file '%/p.lua': No such file or directory\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and a new configuration for each row, so that no file or setting left by
        // one case can decide the next.
        zrtest::TempDir dir;
        Config configuration;
        // Calling an empty std::function throws, so rows without a setup are skipped here.
        if (c.setup) {
            c.setup(configuration, dir);
        }
        // Capturing starts after the setup, so only what the check itself prints is compared.
        zrtest::StdoutCapture capture;
        EXPECT_EQ(checkConfiguration(c.action, configuration), c.code);
        std::string expected = c.message;
        // Puts the directory's path in place of each '%'. After a replacement `at` moves to the
        // last character of the inserted path, and the search goes on behind it, so a '%' inside
        // the path itself is not replaced again. With a path of 6 characters and a '%' at 40, `at`
        // becomes 45 and the search resumes at 46.
        for (size_t at = expected.find('%'); at != std::string::npos; at = expected.find('%', at + 1)) {
            expected.replace(at, 1, dir.path());
            at += dir.path().size() - 1;
        }
        // The whole output is compared, so a row with an empty message also demands that nothing
        // is printed.
        EXPECT_EQ(capture.text(), expected);
    }
}

// A cache read for reuse whose name came to hold another file, a link or
// nothing after the run checked it is no file of the run's: its check says
// so and lets it be computed again, as a cache that does not load, rather
// than judge the file put there by its kind or end the run.
TEST(ConfigCheck, ACacheReplacedAfterItsCheckIsComputedAgain)
{
    // `use` configures the cache by its base name, while `file` is the name on disk, which differs
    // for the irradiance cache. The bytes are a header of the right kind, so the first check has
    // nothing to object to, and `description` is how the warning refers to the file.
    const struct {
        const char* name;
        std::function<void(Config&, const zrtest::TempDir&)> use;
        const char* file;
        std::string bytes;
        const char* description;
    } caches[] = {
        {"the irradiance cache",
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Reuse, d.file("floor.fg"));
         },
         "floor.fg.irradiance", cloudHeader("irradiancePoint", 2), "fg irradiance file"},
        {"the radiance cache",
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH, UseMapFileMode::ReuseAndAppend,
                 d.file("floor.fg"));
         },
         "floor.fg", cloudHeader("radiancePoint", 10), "fg radiance file"},
        {"the global photon map",
         [](Config& c, const zrtest::TempDir& d) { useGlobalPhotonMap(c, UseMapFileMode::Reuse, d.file("g.pm")); },
         "g.pm", cloudHeader("photonPoint", 4), "global photon map file"},
    };
    // Every cache is combined with every way of replacing a file, and the trace names both when a
    // combination fails.
    const std::vector<zrtest::Replacement> replacements = zrtest::replacementsOf("other", "no cache");
    for (const auto& cache : caches) {
        for (const auto& replacement : replacements) {
            SCOPED_TRACE(std::string(cache.name) + " replaced " + replacement.name);
            zrtest::TempDir dir;
            Config configuration;
            cache.use(configuration, dir);
            const std::string path = dir.write(cache.file, cache.bytes);
            // Has to come before the replacement: it plays the part of the run's first look at the
            // file. The later check receives nothing from this call, so it can notice the swap
            // only through what the process has kept about the path. If this fails, the rest of
            // the test would mean nothing, hence ASSERT.
            ASSERT_EQ(checkInput(path), 0);
            replacement.replace(dir, path);
            zrtest::StdoutCapture capture;
            // The result is 0 even where the path now holds nothing or a file of another kind. In
            // the table above the same states end in ENOENT or 0x20000000, because there no
            // earlier check had seen the file. Here a warning is enough, as the cache gets
            // computed again.
            EXPECT_EQ(checkConfiguration(TEXTURE_BAKE, configuration), 0u);
            EXPECT_EQ(capture.text(), std::string("[WARNING]  Could not open ") + cache.description + " '" + path
                                          + "': it was replaced after the run checked it; it is computed again\n");
        }
    }
}

TEST(ConfigCheck, UsesIntegratorLooksAtBothSlots)
{
    Config configuration;
    // A different integrator goes into each slot, so a lookup that read only one of them would
    // fail one of the two positive checks. PathTracer is in neither slot and guards against an
    // answer that is true for anything.
    configuration.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    configuration.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    EXPECT_TRUE(usesIntegrator(configuration, LightIntegratorType::FinalGather));
    EXPECT_TRUE(usesIntegrator(configuration, LightIntegratorType::GlobalPhotonMap));
    EXPECT_FALSE(usesIntegrator(configuration, LightIntegratorType::PathTracer));
}

} // namespace
} // namespace zr
