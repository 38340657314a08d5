// The default configuration file and its schema as a whole: the file written
// from a default root against the golden file written from the settings
// tables, the schema validating it, the schema's texts and value lists, the
// undocumented-member report, and lists that survive a write and a read.
#include "schema/configroot.h"

#include "testsupport.h"
#include "xml/schemawriter.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zr;
using Root = ZRCComplexTypeInstantiator<ZRConfigBase>;

std::string goldenPath()
{
    // From the build, not __FILE__: a compiler cache may make that relative.
    return std::string(SCHEMA_TEST_DATA_DIR) + "/config.xml";
}

// Returns the text read back from disk, not what the writer meant to write. A test that writes two
// roots into one directory must pass different names, or the second file replaces the first.
// EXPECT is used because googletest's ASSERT needs a function that returns void.
std::string writtenConfig(const ZRCTypeBase& root, const zrtest::TempDir& dir, const char* name = "config.xml")
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeConfigXML(path, root));
    return zrtest::readFile(path);
}

std::string writeSchema(const zrtest::TempDir& dir)
{
    const Root root;
    const std::string path = dir.file("config.xsd");
    // The schema writer prints a line for each undocumented member. The capture keeps those lines
    // out of the test's own output; the test of the report calls writeConfigXSD itself instead.
    // The returned path is of use only while dir exists.
    zrtest::StdoutCapture quiet;
    EXPECT_TRUE(writeConfigXSD(path, root));
    quiet.text();
    return path;
}

// Given to libxml2 in place of its default handler, which prints to stderr. Some files here are
// meant to be refused, and the result alone decides.
void ignoreError(void*, xmlErrorPtr) {}

// Validates through libxml2's schema support, as xmllint --schema does.
bool validates(const std::string& xsdPath, const std::string& xmlPath)
{
    // A schema that cannot be parsed also gives false, so a false result means little until the
    // same schema has accepted another file.
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsdPath.c_str());
    if (parser)
        xmlSchemaSetParserStructuredErrors(parser, ignoreError, nullptr);
    xmlSchemaPtr schema = parser ? xmlSchemaParse(parser) : nullptr;
    bool ok = false;
    if (schema) {
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(valid, ignoreError, nullptr);
        // libxml2 returns 0 for a valid file, a positive code for an invalid one and -1 for an
        // internal error, so only 0 may count as valid.
        ok = xmlSchemaValidateFile(valid, xmlPath.c_str(), 0) == 0;
        // The validation context refers to the schema and therefore goes first.
        xmlSchemaFreeValidCtxt(valid);
        xmlSchemaFree(schema);
    }
    if (parser)
        xmlSchemaFreeParserCtxt(parser);
    return ok;
}

// The text contents of the nodes that an XPath over the schema selects.
std::vector<std::string> schemaQuery(const std::string& xsdPath, const std::string& xpath)
{
    std::vector<std::string> out;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlDocPtr doc = xmlReadFile(xsdPath.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc)
        return out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    // XPath 1.0 has no default namespace, so a bare "element" would match nothing in a schema. The
    // queries use this prefix; the URI it is bound to does the matching, whatever prefix the file
    // itself uses.
    xmlXPathRegisterNs(ctx, BAD_CAST "xsd", BAD_CAST "http://www.w3.org/2001/XMLSchema");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx);
    // The node set may be null when nothing matches, and the result itself is null for a malformed
    // expression. Both leave the list empty, as does a file that cannot be read.
    if (result && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            // Returns a string the caller must release with xmlFree. For an attribute node, such
            // as one selected by @value, it is the attribute's value.
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.push_back(text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    }
    // The result's nodes point into the document, so the document is freed last.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return out;
}

std::vector<std::string> enumerationOf(const std::string& xsdPath, const std::string& member)
{
    // The element is found by name at any depth, so the values of several members with the same
    // name would run together in one list.
    return schemaQuery(xsdPath, "//xsd:element[@name='" + member + "']//xsd:enumeration/@value");
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // A newline at the end of the text adds no empty entry: "a\nb\n" gives two lines. Comparisons
    // with exact lists rely on this.
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

TEST(ConfigFiles, DefaultConfigMatchesTheGoldenFile)
{
    const std::string golden = zrtest::readFile(goldenPath());
    // Stops with the path when there is no golden text to compare, instead of showing the whole
    // configuration as a difference.
    ASSERT_FALSE(golden.empty()) << goldenPath();
    zrtest::TempDir dir;
    const Root root;
    EXPECT_EQ(writtenConfig(root, dir), golden);
}

TEST(ConfigFiles, DefaultConfigHoldsTheSpotValuesInKeyOrder)
{
    zrtest::TempDir dir;
    const Root root;
    const std::string text = writtenConfig(root, dir);
    // Picks forms that are easy to get wrong: the largest 32-bit count in full, a float in
    // exponent form, and enumeration values written by name.
    for (const char* spot : {"<cameraName>persp</cameraName>", "<renderThreads>2</renderThreads>",
                             "<maxShadowRays>4294967295</maxShadowRays>", "<fgMaxMovement>1e+06</fgMaxMovement>",
                             "<iblImageFile>-</iblImageFile>", "<allowNegative>DisallowCullHorizon</allowNegative>",
                             "<windingOrder>CounterClockwise</windingOrder>"}) {
        EXPECT_NE(text.find(spot), std::string::npos) << spot;
    }

    std::vector<std::string> groups, frame;
    bool inFrame = false;
    for (const std::string& line : lines(text)) {
        // Depth is read from the tabs: a group's opening tag follows exactly one, as a second tab
        // would stand where "<" is expected. In "\t<AASettings>" the name starts at 2 and the ">"
        // is at 12, so 12 - 2 = 10 characters are taken. Searching for "/" as well copes with an
        // element closed in its own tag.
        if (line.rfind("\t<", 0) == 0 && line.rfind("\t</", 0) != 0)
            groups.push_back(line.substr(2, line.find_first_of(">/", 2) - 2));
        // The flag limits the second list to lines between the two FrameSettings tags. Only
        // members exactly two tabs deep are taken, so anything nested further inside one of them
        // is left out.
        if (line == "\t<FrameSettings>")
            inFrame = true;
        else if (line == "\t</FrameSettings>")
            inFrame = false;
        else if (inFrame && line.rfind("\t\t<", 0) == 0 && line.rfind("\t\t</", 0) != 0)
            frame.push_back(line.substr(3, line.find_first_of(">/", 3) - 3));
    }
    // The expected order is ascending by character, not the order in which the settings are
    // declared.
    EXPECT_EQ(groups, (std::vector<std::string>{"AASettings", "ADSSettings", "AOSettings", "EnvironmentSettings",
                                                "FrameSettings", "GISettings", "PointCloudBakeSettings",
                                                "RenderSettings", "SurfaceTransferSettings", "TextureBakeSettings",
                                                "VertexBakeSettings"}));
    // Being a full list, it also fails when a frame setting is added or removed.
    EXPECT_EQ(frame, (std::vector<std::string>{
                         "alphaChannel", "autoThreads", "autoThreadsSubtract", "cameraName", "depthChannel", "dither",
                         "imageFormat", "inputGamma", "motionChannel", "outputCorrection", "outputVerbosity",
                         "premultiply", "premultiplyThreshold", "regionLowerLeft", "regionRender", "regionTopRight",
                         "renderThreads", "renderType", "resolution", "tileScheme", "tileSize"}));
}

TEST(ConfigFiles, SchemaReportsExactlyTheUndocumentedMembers)
{
    zrtest::TempDir dir;
    const Root root;
    zrtest::StdoutCapture capture;
    ASSERT_TRUE(writeConfigXSD(dir.file("config.xsd"), root));
    // Built in the order in which the writer reports: first the groups of the root, then members
    // of the types inside them.
    std::vector<std::string> expected;
    for (const char* group : {"AASettings", "ADSSettings", "AOSettings", "EnvironmentSettings", "FrameSettings",
                              "GISettings", "PointCloudBakeSettings", "RenderSettings", "SurfaceTransferSettings",
                              "TextureBakeSettings", "VertexBakeSettings"}) {
        expected.push_back(std::string("Attribute ") + group + " in type ZRConfig is undocumented");
    }
    for (const char* line : {
             "Attribute FullAndIndirectIlluminationSettings in type PointCloudBakeComponents is undocumented",
             "Attribute maxTextures in type UVPackSettings is undocumented",
             "Attribute UVPackSettings in type SurfaceTransferTarget is undocumented",
             "Attribute FullAndIndirectIlluminationSettings in type RenderComponents is undocumented",
             "Attribute LightPassSettings in type RenderComponents is undocumented",
             "Attribute FullAndIndirectIlluminationSettings in type VertexBakeComponents is undocumented",
             "Attribute fullAndIndirectIllumination in type VertexBakeComponents is undocumented"}) {
        expected.push_back(line);
    }
    // Compares order and count as well as wording. Giving one of these members a description, or
    // adding a member without one, means changing this list.
    EXPECT_EQ(lines(capture.text()), expected);
}

TEST(ConfigFiles, SchemaValidatesTheDefaultFileAndRefusesUnknownNames)
{
    zrtest::TempDir dir;
    const std::string xsd = writeSchema(dir);
    // Must come first and must stop the test on failure: it proves that the schema loads and
    // accepts the unchanged file, so the refusal below can only be due to the edited value.
    ASSERT_TRUE(validates(xsd, goldenPath()));

    std::string text = zrtest::readFile(goldenPath());
    const std::string hilbert = "<tileScheme>Hilbert</tileScheme>";
    const size_t at = text.find(hilbert);
    ASSERT_NE(at, std::string::npos);
    // Changes nothing but the case of one letter, which is enough to make the name unknown.
    text.replace(at, hilbert.size(), "<tileScheme>hilbert</tileScheme>");
    const std::string bad = dir.write("lower.xml", text);
    EXPECT_FALSE(validates(xsd, bad));

    Root root;
    zrtest::StdoutCapture capture;
    // The reader is more lenient than the schema: it reports success, warns and leaves the setting
    // at its default.
    EXPECT_TRUE(readConfigXML(bad, root));
    EXPECT_NE(capture.text().find("value tileScheme: \"hilbert\" is not Concentric, Hilbert, LeftToRight or Random; "
                                  "tileScheme stays Hilbert"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(root.frameSettings.tileScheme.getValue(), TileSchemeType::Hilbert);
}

// A value its setting cannot take keeps the setting as it was, with one
// warning naming the setting, the text and the value kept; a number written
// whole in any usual form reads as that number where the setting holds it.
// Counts, integers (a count or a depth bounded below), floats, booleans,
// enumerations and compound values of several groups; blanks around a number
// are skipped, a word is taken as written.
TEST(ConfigFiles, ValuesASettingCannotTakeKeepItWithAWarning)
{
    struct Case {
        const char* group;
        const char* setting;
        const char* text;  // the element's content
        const char* value; // the setting's text form afterwards
        // An empty string still demands a warning but leaves its list of accepted values
        // unchecked.
        const char* takes; // what the warning says the setting takes; null for no warning
    };
    // The wording the reader uses for each kind of setting. The two integer phrases differ in the
    // lower bound alone, so the cases show which settings refuse negative numbers.
    const char* const count = "a whole number from 0 to 4294967295";
    const char* const integer = "a whole number from -2147483648 to 2147483647";
    const char* const atLeastZero = "a whole number from 0 to 2147483647";
    const char* const real = "a finite number";
    // Compared by address further down to pick the true/false wording, so boolean cases must use
    // this pointer and not a literal of their own with the same text.
    const char* const boolean = "true, false, 1 or 0";
    const char* const useFile = "Off, Overwrite, PrecalcForAnimation, Reuse or ReuseAndAppend";
    // The fourth column is the new value when the text is taken and the default when it is
    // refused. Thus "1e3" turns fgRays into 1000, while "64.7" is not whole and leaves 300.
    // Several cases sit on a limit: 4294967295 fits a count and 4294967296 does not; -2147483648
    // fits an integer and -2147483649 does not. "1e39" is a proper number but too large for a
    // float.
    const Case cases[] = {
        // A count: GISettings.fgRays (300), FrameSettings.renderThreads (2).
        {"GISettings", "fgRays", "1e3", "1000", nullptr},
        {"GISettings", "fgRays", "1000.0", "1000", nullptr},
        {"GISettings", "fgRays", "+5", "5", nullptr},
        {"GISettings", "fgRays", "\n\t 64 \n", "64", nullptr},
        {"GISettings", "fgRays", "6.4e1", "64", nullptr},
        {"GISettings", "fgRays", "4294967295", "4294967295", nullptr},
        {"GISettings", "fgRays", "-0", "0", nullptr},
        {"GISettings", "fgRays", "-5", "300", count},
        {"GISettings", "fgRays", "64.7", "300", count},
        {"GISettings", "fgRays", "64px", "300", count},
        {"GISettings", "fgRays", "0x40", "300", count},
        {"GISettings", "fgRays", "4294967296", "300", count},
        {"GISettings", "fgRays", "1e10", "300", count},
        {"GISettings", "fgRays", " ", "300", count},
        {"FrameSettings", "renderThreads", "-1", "2", count},
        {"FrameSettings", "renderThreads", "8 threads", "2", count},
        {"FrameSettings", "renderThreads", "1.6e1", "16", nullptr},
        // An integer a negative number means something to: AASettings.minSampleRate
        // (-2), GISettings.prepassMinSampleRate (-4) and eyeRayIntegrator (0).
        {"AASettings", "minSampleRate", "-1", "-1", nullptr},
        {"AASettings", "minSampleRate", "1e2", "100", nullptr},
        {"AASettings", "minSampleRate", "2.5", "-2", integer},
        {"AASettings", "minSampleRate", "3000000000", "-2", integer},
        {"AASettings", "minSampleRate", "-2147483648", "-2147483648", nullptr},
        {"AASettings", "minSampleRate", "-2147483649", "-2", integer},
        {"GISettings", "prepassMinSampleRate", "-5", "-5", nullptr},
        {"GISettings", "eyeRayIntegrator", "-1", "-1", nullptr},
        // A count, a depth or a size in pixels held as an integer takes
        // nothing below 0: GISettings.ptDepth (5), fgInterpolationPoints (15),
        // globalPhotonMapPhotons (300), mcDepth (2), dynamicPhotonMapGridCells
        // (100000), EnvironmentSettings.iblSamples (300),
        // TextureBakeSettings.edgeDilation (5).
        {"GISettings", "ptDepth", "-5", "5", atLeastZero},
        {"GISettings", "ptDepth", "-1", "5", atLeastZero},
        {"GISettings", "ptDepth", "0", "0", nullptr},
        {"GISettings", "ptDepth", "-0", "0", nullptr},
        {"GISettings", "ptDepth", "2147483647", "2147483647", nullptr},
        {"GISettings", "ptDepth", "2.5", "5", atLeastZero},
        {"GISettings", "ptDepth", "-2147483649", "5", atLeastZero},
        {"GISettings", "fgInterpolationPoints", "-5", "15", atLeastZero},
        {"GISettings", "fgInterpolationPoints", "0", "0", nullptr},
        {"GISettings", "globalPhotonMapPhotons", "-5", "300", atLeastZero},
        {"GISettings", "globalPhotonMapPhotons", "0", "0", nullptr},
        {"GISettings", "mcDepth", "-1", "2", atLeastZero},
        {"GISettings", "dynamicPhotonMapGridCells", "-5", "100000", atLeastZero},
        {"EnvironmentSettings", "iblSamples", "-5", "300", atLeastZero},
        {"EnvironmentSettings", "iblSamples", "0", "0", nullptr},
        {"TextureBakeSettings", "edgeDilation", "-5", "5", atLeastZero},
        {"TextureBakeSettings", "edgeDilation", "0", "0", nullptr},
        {"TextureBakeSettings", "edgeDilation", "2px", "5", atLeastZero},
        // A float: GISettings.fgMaxMovement (1e+06), EnvironmentSettings.iblIntensity (1).
        {"GISettings", "fgMaxMovement", "0.5", "0.5", nullptr},
        {"GISettings", "fgMaxMovement", " 5e-1 ", "0.5", nullptr},
        {"GISettings", "fgMaxMovement", ".5", "0.5", nullptr},
        {"GISettings", "fgMaxMovement", "0,5", "1e+06", real},
        {"GISettings", "fgMaxMovement", "2m", "1e+06", real},
        {"GISettings", "fgMaxMovement", "2.5e", "1e+06", real},
        {"GISettings", "fgMaxMovement", "nan", "1e+06", real},
        {"GISettings", "fgMaxMovement", "-inf", "1e+06", real},
        {"GISettings", "fgMaxMovement", "1e39", "1e+06", real},
        {"GISettings", "fgMaxMovement", "0x1p3", "1e+06", real},
        {"EnvironmentSettings", "iblIntensity", "1.5.2", "1", real},
        // A boolean: GISettings.enableGI (false), EnvironmentSettings.iblShadows (true).
        {"GISettings", "enableGI", "true", "1", nullptr},
        {"GISettings", "enableGI", " 1 ", "1", nullptr},
        {"GISettings", "enableGI", "1.0", "1", nullptr},
        {"GISettings", "enableGI", "ture", "0", boolean},
        {"GISettings", "enableGI", "True", "0", boolean},
        {"GISettings", "enableGI", "2", "0", boolean},
        {"GISettings", "enableGI", "-1", "0", boolean},
        {"EnvironmentSettings", "iblShadows", "no", "1", boolean},
        {"EnvironmentSettings", "iblShadows", "0", "0", nullptr},
        // An enumeration: names as listed, case and blanks as written.
        {"GISettings", "fgUseFile", "Reuse", "Reuse", nullptr},
        {"GISettings", "fgUseFile", "reuse", "Off", useFile},
        {"GISettings", "fgUseFile", "Reuse ", "Off", useFile},
        {"GISettings", "fgUseFile", "2", "Off", useFile},
        {"GISettings", "primaryIntegrator", "PhotonMap", "FinalGather", ""},
        {"FrameSettings", "tileScheme", "hilbert", "Hilbert", "Concentric, Hilbert, LeftToRight or Random"},
        {"EnvironmentSettings", "giEnvironment", "Sky", "Camera", ""},
        // A compound value: one component that is no number keeps it whole.
        {"EnvironmentSettings", "skyLightColor", "<r>0.5</r><g>1e-1</g>", "(0.5000, 0.1000, 0.0000, 0.0000)",
         nullptr},
        {"EnvironmentSettings", "skyLightColor", "<r>0.5</r><g>0,1</g>", "(0.0000, 0.0000, 0.0000, 0.0000)", real},
        {"FrameSettings", "resolution", "<x>1024</x><y>5.12e2</y>", "(1024, 512)", nullptr},
        {"FrameSettings", "resolution", "<x>1024</x><y>512.5</y>", "(640, 480)", integer},
    };
    for (const Case& c : cases) {
        // Names the group, setting and text in each failure, since all cases run through the same
        // checks.
        SCOPED_TRACE(std::string(c.group) + "." + c.setting + " \"" + c.text + "\"");
        zrtest::TempDir dir;
        const std::string path =
            dir.write("c.xml", std::string("<?xml version=\"1.0\"?>\n<ZRConfig><") + c.group + "><" + c.setting + ">"
                                   + c.text + "</" + c.setting + "></" + c.group + "></ZRConfig>\n");
        // A new root for every case, so that the value kept after a refusal is the default and not
        // what an earlier case stored.
        Root root;
        zrtest::StdoutCapture capture;
        // A refused value does not make the read fail; the warning is the only sign of it.
        EXPECT_TRUE(readConfigXML(path, root));
        const std::string output = capture.text();
        // The lookup returns the base type, and only a complex type has members to search. The
        // cast gives null both for a name that is not found and for one that is a plain value.
        const auto* group = dynamic_cast<const ZRCComplexType*>(root.findVariable(c.group));
        ASSERT_NE(group, nullptr);
        const ZRCTypeBase* setting = group->findVariable(c.setting);
        ASSERT_NE(setting, nullptr);
        // This is the setting's own text form, which can differ from the file's: a boolean read
        // from "true" reads "1" here.
        EXPECT_EQ(setting->toString(), c.value);
        // A value that was taken must be silent, so the whole output is compared and not just
        // searched for a warning.
        if (!c.takes) {
            EXPECT_EQ(output, "");
            continue;
        }
        // Compound values name the component's text, scalars their own.
        std::string text = c.text;
        // Cuts out the content of the last component. In "<r>0.5</r><g>0,1</g>" the last "</" is
        // at 16 and the nearest ">" before it at 12, which leaves the three characters "0,1". The
        // faulty component of a compound case must therefore be its last.
        if (text.find('<') != std::string::npos) {
            const size_t close = text.rfind("</");
            text = text.substr(text.rfind('>', close) + 1, close - text.rfind('>', close) - 1);
        }
        // The text is quoted as it stands in the file, blanks included, so "Reuse " keeps its
        // trailing space in the warning.
        const std::string head = std::string("[WARNING]  Type conversion error when assigning value ") + c.setting
                                 + ": \"" + text + "\" is not ";
        // A boolean's warning words the value kept as true or false.
        const std::string kept = c.takes != boolean ? c.value : std::string(c.value) == "1" ? "true" : "false";
        const std::string tail = std::string("; ") + c.setting + " stays " + kept + "\n";
        // rfind with position 0 tests the start of the output only.
        EXPECT_EQ(output.rfind(head, 0), 0u) << output;
        // Tests the end of the output. The min keeps the start position from wrapping below zero
        // when the output is shorter than the expected tail, in which case substr would throw.
        EXPECT_EQ(output.substr(output.size() - std::min(output.size(), tail.size())), tail) << output;
        // One newline means one warning, for a compound value too: a bad component is not reported
        // a second time for the whole.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        if (*c.takes) {
            EXPECT_NE(output.find(std::string(" is not ") + c.takes + ";"), std::string::npos) << output;
        }
    }
}

TEST(ConfigFiles, SchemaCarriesTheValueNamesAndTextsAsTheyAre)
{
    zrtest::TempDir dir;
    const std::string xsd = writeSchema(dir);
    EXPECT_EQ(enumerationOf(xsd, "tileScheme"),
              (std::vector<std::string>{"Concentric", "Hilbert", "LeftToRight", "Random"}));
    // The query goes by name alone. AASettings has a motionBlur as well, but that is a boolean and
    // adds no names here. The names start with digits, so they cannot be the C++ enumerators;
    // Blur3D stands for "3D".
    EXPECT_EQ(enumerationOf(xsd, "motionBlur"), (std::vector<std::string>{"2D", "3D", "Off"}));
    // Two settings share this name, and both have a documentation element without text. That
    // counts as documented: neither appears in the report of undocumented members.
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='cosLobeExponent']/xsd:annotation/xsd:documentation"),
              (std::vector<std::string>{"", ""}));
    // Compared letter for letter, spelling and outer blanks included, so an edit to a settings
    // text has to be made here too.
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='ptCacheDirectLight']/xsd:annotation/xsd:documentation"),
              (std::vector<std::string>{"If enabled the path tracer will include direct lighting in it's cache (only "
                                        "valid when used as secondary GI). "}));
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='considerTransparency']/xsd:annotation/xsd:documentation"),
              (std::vector<std::string>{" If set to true, the transparency of the high poly surface will be "
                                        "evaluted. If transparent, a new ray will be sent to sample further."}));
    // The name occurs twice, with the same text both times. The quotes inside it also show that
    // special characters come through writing and parsing unchanged.
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='affectedTargets']/xsd:annotation/xsd:documentation"),
              std::vector<std::string>(2, "A vector of instances that should be affected by the light pass. Note "
                                          "that it corresponds to the \"name\" tag of the surface transfer settings "
                                          "and bake shape"));
    // The per-texture packing lists its nine members, the per-target one its three.
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='SurfaceTransferTexture']/xsd:complexType/xsd:sequence/"
                               "xsd:element[@name='UVPackSettings']/xsd:complexType/xsd:sequence/xsd:element/@name"),
              (std::vector<std::string>{"alignShape", "alignment", "enabled", "maxTextures", "padding", "ratio",
                                        "resolution", "spatial", "type"}));
    // The path names the parent and uses single steps, because UVPackSettings stands for different
    // member sets under different parents. A search by that name alone would mix them.
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='SurfaceTransferTarget']/xsd:complexType/xsd:sequence/"
                               "xsd:element[@name='UVPackSettings']/xsd:complexType/xsd:sequence/xsd:element/@name"),
              (std::vector<std::string>{"ratioScale", "resolution", "type"}));
    // Again tied to one parent: the list is what LUASettings holds inside
    // PointCloudBakeComponents.
    EXPECT_EQ(schemaQuery(xsd, "//xsd:element[@name='PointCloudBakeComponents']/xsd:complexType/xsd:sequence/"
                               "xsd:element[@name='LUASettings']/xsd:complexType/xsd:sequence/xsd:element/@name"),
              (std::vector<std::string>{"outputType", "scriptFile"}));
}

TEST(ConfigFiles, ListsOfRecordsSurviveAWriteAndARead)
{
    using Target = ZRCComplexTypeInstantiator<BakeTextureTargetBase>;
    using Shape = ZRCComplexTypeInstantiator<BakeShapeBase>;
    using Entry = ZRCComplexTypeInstantiator<LightPassEntryBase>;
    Root source;
    for (int t = 0; t < 2; ++t) {
        Target target;
        target.textureName.value = "tex" + std::to_string(t);
        // Differs between the two targets, so swapped or repeated entries would change the second
        // file.
        target.hasResolutionOverride.value = t == 1;
        for (int s = 0; s < 3; ++s) {
            Shape shape;
            // Numbers the shapes 0 to 5 across both targets, which makes every entry distinct.
            shape.target.value = "pShape" + std::to_string(3 * t + s);
            // 0, 0.25 and 0.5 are exact in binary and short in decimal, so rounding cannot disturb
            // the comparison of the two files.
            shape.UVBias.value = Vec2<float>(0.25f * s, 0.5f);
            // shape ends with this pass of the loop while the list is written much later, so the
            // test relies on add not keeping the pointer.
            target.targetSurfaces.add(&shape);
        }
        source.textureBakeSettings.targets.add(&target);
    }
    for (const char* light : {"key", "rim"}) {
        Entry entry;
        ZRCType<std::string> name("element", light);
        // The same local record goes into both lists of the entry, which must not end up sharing
        // it once this pass is over.
        entry.lights.add(&name);
        entry.affectedTargets.add(&name);
        entry.bakeType.setValue(LightPassType::LightMap);
        source.textureBakeSettings.renderComponents.lightPass.add(&entry);
    }
    source.renderSettings.motionBlur.setValue(MotionBlurMode::Blur3D);

    zrtest::TempDir dir;
    const std::string first = writtenConfig(source, dir, "first.xml");
    EXPECT_NE(first.find("<motionBlur>3D</motionBlur>"), std::string::npos);
    Root read;
    ASSERT_TRUE(readConfigXML(dir.file("first.xml"), read));
    // Has to stop the test when it fails, since the next line asks for the entry at index 1.
    ASSERT_EQ(read.textureBakeSettings.targets.size(), 2u);
    // The list hands out its entries by base type. The cast to a reference throws if the reader
    // created another type of record.
    const auto& second = dynamic_cast<const Target&>(*read.textureBakeSettings.targets.at(1));
    EXPECT_EQ(second.targetSurfaces.size(), 3u);
    EXPECT_EQ(read.textureBakeSettings.renderComponents.lightPass.size(), 2u);
    // Writing the copy again and comparing whole files covers every member that is written, not
    // just those checked by name. The sizes are checked separately above, because a loss in the
    // first write would be the same in both files.
    EXPECT_EQ(writtenConfig(read, dir, "second.xml"), first);
}

} // namespace
