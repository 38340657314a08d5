// Which file beginnings are taken for a point cloud of the program: a file
// that is one may be computed again and written over, any other is left as
// it is.
#include "cloudtest.h"
#include "pointcloud/pointcloudfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace zr;

namespace {

// The beginning of a file the program writes under `name`.
std::string writtenCloud(const std::string& name)
{
    // One sample is enough for a complete header and body. The ending of the name selects the
    // format: the callers use "c.xml" for XML and "c.pc" for binary. The whole file is returned,
    // and the callers cut or patch the bytes themselves.
    WexelPointCloud cloud;
    cloud.addSample(Vec3<float>(1, 2, 3), 0, Vec3<float>(0, 0, 1));
    zrtest::TempDir dir;
    zrtest::StdoutCapture quiet;
    EXPECT_TRUE(savePointCloud(dir.file(name), cloud));
    return zrtest::readFile(dir.file(name));
}

// The text in UTF-16 of the byte order, with or without a byte-order mark.
std::string utf16(const std::string& text, bool little, bool mark)
{
    std::string bytes = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (const char c : text) {
        // Pairing each byte with a zero byte gives UTF-16 for ASCII text only: '<' becomes 3C 00
        // in little-endian and 00 3C in big-endian order. The braces build a string of two
        // characters, so the zero is kept.
        bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return bytes;
}

TEST(BeginsPointCloudFile, TakesTheRootElementAfterTheProlog)
{
    // The name counts only as that of the root element; inside a comment, an instruction, an
    // internal subset or a quoted literal it is passed over. Prose or a second document type
    // before the root rules the file out. A text cut right after the full name is still taken,
    // while one cut within it, "<pointCl", is not, and "<pointClouds>" is another name.
    const struct {
        const char* name;
        std::string text;
        bool cloud;
    } cases[] = {
        {"a binary cloud", writtenCloud("c.pc"), true},
        {"an XML cloud", writtenCloud("c.xml"), true},
        {"an XML cloud cut after its root's name", "<?xml version=\"1.0\"?>\n<pointCloud", true},
        {"the root after white space", " \t\r\n<pointCloud>", true},
        {"the root after comments and instructions",
         "<?xml version=\"1.0\"?><!-- a <b> c --><?style x?>\n<!----><pointCloud/>", true},
        {"the root after a document type with an internal subset",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE pointCloud [\n<!ENTITY e \"a>b]\">\n<!-- ] > -->\n<?p ]>?>\n]>\n"
         "<pointCloud version=\"1\">",
         true},
        {"the root after a document type with a quoted '>'", "<!DOCTYPE pointCloud SYSTEM 'a>b.dtd'><pointCloud>",
         true},
        {"empty", "", false},
        {"white space only", " \n", false},
        {"prose", "my notes", false},
        {"prose before the root", "my notes\n<pointCloud>", false},
        {"a line of prose after the declaration", "<?xml version=\"1.0\"?>\nnotes\n<pointCloud>", false},
        {"the root's name in a comment", "<!-- <pointCloud> --><scene/>", false},
        {"the root's name in an unclosed comment", "<!-- <pointCloud>", false},
        {"the root's name in an instruction", "<?p <pointCloud>?><scene/>", false},
        {"the root's name in the internal subset", "<!DOCTYPE s [<!-- x --><!ENTITY e '<pointCloud>'>]><s/>",
         false},
        {"the root's name in a document type's quoted '>'", "<!DOCTYPE s SYSTEM '><pointCloud>'><s/>", false},
        {"the root's name in a second document type", "<!DOCTYPE s><!DOCTYPE pointCloud><pointCloud/>", false},
        {"another root", "<?xml version=\"1.0\"?>\n<scene>\n<pointCloud/>\n</scene>", false},
        {"a root of a longer name", "<pointClouds>", false},
        {"a text that only names the root", "pointCloud", false},
        {"a path tracer cache", "ZRR ambervortex pathtracercache\x01", false},
        {"an XML cloud after a UTF-8 byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<pointCloud>", true},
        {"an XML cloud in UTF-16, little-endian", utf16("<?xml version=\"1.0\"?><pointCloud>", true, true), true},
        {"an XML cloud in UTF-16, big-endian", utf16("<?xml version=\"1.0\"?><pointCloud>", false, true), true},
        {"an XML cloud in UTF-16 without a mark", utf16("<?xml version=\"1.0\"?><pointCloud>", true, false), true},
        {"another root in UTF-16", utf16("<?xml version=\"1.0\"?><scene>", true, true), false},
        {"a root cut within its name", "<?xml version=\"1.0\"?><pointCl", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(beginsPointCloudFile(c.text), c.cloud) << c.text;
    }
}

// An XML cloud of the kind, its root behind `prolog`, its header's type id
// written as `typeId` and its type name `type`, by default the kind's.
std::string xmlCloud(const std::string& prolog, const std::string& typeId, std::string type = std::string())
{
    // std::stoi throws on text that is not a number, so a caller that writes the type id as an
    // entity, such as "&kind;", must pass the type name itself. For "10" the name is
    // "radiancePoint", and the row that cuts the type name out relies on its length.
    if (type.empty()) {
        type = PointSampleFactory::typeName(std::stoi(typeId));
    }
    // The body is empty and the header names no number of points, since the callers only want the
    // kind from it. They find "<type>", "</typeId>", "</header>" and "<body/>" in this text to cut
    // or replace parts, so these must stay spelled as they are.
    return "<?xml version=\"1.0\"?>\n" + prolog + "<pointCloud>\n<header>\n<version>1</version>\n"
           "<description>ZR Point Cloud</description>\n<type>" + type + "</type>\n<typeId>" + typeId
           + "</typeId>\n</header>\n<body/>\n</pointCloud>\n";
}

TEST(BeginsPointCloudFile, ReadsTheStartUpToTheRootAndTheHeadersKind)
{
    // A declaration takes 56 or 57 bytes, so the loop stops after 99 of them with 5633 bytes. The
    // root then lies well behind the start of the file, but still within the bound on the prolog.
    std::string subset;
    for (int i = 0; subset.size() < 5600; ++i) {
        subset += "<!ENTITY e" + std::to_string(i) + " \"" + std::string(40, 'v') + "\">\n";
    }
    const struct {
        const char* name;
        const char* file;
        // The binary rows work at fixed byte positions of the written header, 71 for the cut and
        // 36 for the type name, and depend on its layout. The name put in is as long as the 11
        // bytes it replaces, so the fields behind it keep their places.
        std::string bytes;
        // CLOUD means that the root or the binary start is that of a cloud, even if the header is
        // cut and its kind unknown. OTHER also covers a cloud whose type name is absent or
        // disagrees with its type id. LONG_PROLOG means that the bound was passed before the root
        // was reached; a comment that simply runs to the end of a shorter file is OTHER.
        PointCloudFileStart::Verdict verdict;
        // -1 stands for a kind that could not be told, and it comes with all three verdicts, so a
        // CLOUD verdict alone does not promise a type id.
        int64_t typeId;
    } cases[] = {
        {"a binary Wexel cloud", "c.pc", writtenCloud("c.pc"), PointCloudFileStart::CLOUD, 6},
        {"an XML Wexel cloud", "c.xml", writtenCloud("c.xml"), PointCloudFileStart::CLOUD, 6},
        {"a binary cloud cut before its type id", "c.pc", writtenCloud("c.pc").substr(0, 71),
         PointCloudFileStart::CLOUD, -1},
        {"an XML cloud that does not parse", "c.xml", xmlCloud("", "10").substr(0, 120), PointCloudFileStart::CLOUD,
         -1},
        // Only the header is parsed: what follows it does not count.
        {"an XML cloud cut short after its header", "c.xml",
         xmlCloud("", "10").substr(0, xmlCloud("", "10").find("</header>") + 12), PointCloudFileStart::CLOUD, 10},
        {"an XML cloud whose body does not parse", "c.xml",
         xmlCloud("", "10").replace(xmlCloud("", "10").find("<body/>"), 7, "<body><</body>"),
         PointCloudFileStart::CLOUD, 10},
        {"an XML cloud cut short within its header", "c.xml",
         xmlCloud("", "10").substr(0, xmlCloud("", "10").find("</typeId>")), PointCloudFileStart::CLOUD, -1},
        {"an XML cloud behind a 5,000-byte comment", "c.xml",
         xmlCloud("<!--" + std::string(5000, 'c') + "-->\n", "10"), PointCloudFileStart::CLOUD, 10},
        {"an XML cloud behind a 5.6 KB internal subset", "c.xml",
         xmlCloud("<!DOCTYPE pointCloud [\n" + subset + "]>\n", "10"), PointCloudFileStart::CLOUD, 10},
        {"an XML cloud after a byte-order mark", "c.xml", "\xEF\xBB\xBF" + xmlCloud("", "10"),
         PointCloudFileStart::CLOUD, 10},
        {"an XML cloud in UTF-16", "c.xml", utf16(xmlCloud("", "4"), true, true), PointCloudFileStart::CLOUD, 4},
        {"an XML cloud in UTF-16 behind a 5,000-byte comment", "c.xml",
         utf16(xmlCloud("<!--" + std::string(5000, 'c') + "-->\n", "4"), false, true), PointCloudFileStart::CLOUD,
         4},
        {"a type id given by an entity of the document", "c.xml",
         xmlCloud("<!DOCTYPE pointCloud [<!ENTITY kind \"2\">]>\n", "&kind;", "irradiancePoint"),
         PointCloudFileStart::CLOUD, 2},
        // The kind is what the type name and id give together.
        {"an XML cloud whose type names another kind than its type id", "c.xml",
         xmlCloud("", "10", "irradiancePoint"), PointCloudFileStart::OTHER, -1},
        {"an XML cloud without a type name", "c.xml", xmlCloud("", "10").replace(xmlCloud("", "10").find("<type>"),
             std::string("<type>radiancePoint</type>").size(), ""),
         PointCloudFileStart::OTHER, -1},
        {"a binary cloud whose type names another kind than its type id", "c.pc",
         writtenCloud("c.pc").replace(36, 11, "photonPoint"), PointCloudFileStart::OTHER, -1},
        {"a prolog past the bound", "c.xml",
         xmlCloud("<!--" + std::string(POINT_CLOUD_PROLOG_LIMIT, 'c') + "-->\n", "10"),
         PointCloudFileStart::LONG_PROLOG, -1},
        {"a comment that never ends, within the bound", "c.xml", "<!--" + std::string(8000, 'c'),
         PointCloudFileStart::OTHER, -1},
        {"prose", "c.xml", "my notes", PointCloudFileStart::OTHER, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string path = dir.write(c.file, c.bytes);
        PointCloudFileStart start;
        {
            // The capture ends with this block, before the checks, so that the message of a failed
            // check still reaches the real output.
            zrtest::StdoutCapture quiet;
            start = readPointCloudFileStart(path);
        }
        EXPECT_EQ(start.verdict, c.verdict);
        EXPECT_EQ(start.typeId, c.typeId);
    }
}

// A cloud is read in the format its first bytes show, whatever its name
// says; a file that shows neither is read as its name says, and refused.
TEST(BeginsPointCloudFile, ACloudIsReadInTheFormatItsFirstBytesShow)
{
    const struct {
        const char* name;
        // Decides the reader only when the bytes show neither format: the same prose is refused by
        // the binary reader as "c.pc" and by the XML parser as "c.xml", which the two expected
        // lines tell apart.
        const char* file;
        std::string bytes;
        bool loads;
        std::string line; // a line logged, "{path}" standing for the file
    } cases[] = {
        {"XML under a name without \".xml\"", "c.irradiance", writtenCloud("c.xml"), true, ""},
        {"binary under a name ending \".xml\"", "c.xml", writtenCloud("c.pc"), true, ""},
        {"XML under its own name", "c.xml", writtenCloud("c.xml"), true, ""},
        {"prose under a name without \".xml\"", "c.pc", "my notes", false,
         "File {path} is not a valid binary point cloud file!"},
        {"prose under a name ending \".xml\"", "c.xml", "my notes", false, "Error parsing file {path} in xmlsource"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string path = dir.write(c.file, c.bytes);
        WexelPointCloud cloud;
        zrtest::StdoutCapture capture;
        EXPECT_EQ(loadPointCloud(path, cloud), c.loads) << capture.text();
        PointCloudHeader header;
        // The reader of the header alone chooses the format for itself, so it must come to the
        // same answer as the full load on each row.
        EXPECT_EQ(readPointCloudHeader(path, header), c.loads) << capture.text();
        if (c.loads) {
            // writtenCloud() stores a single sample, so both the samples read and the number in
            // the header must be 1, whichever format the bytes are in.
            ASSERT_EQ(cloud.samples.size(), 1u);
            EXPECT_EQ(header.numPoints, 1u);
            EXPECT_EQ(capture.text().find("[ERROR]"), std::string::npos) << capture.text();
        } else {
            std::string line = c.line;
            // The placeholder is six characters long. Each row that does not load must contain it,
            // because replace() throws std::out_of_range at the position that find() gives when
            // nothing is found.
            line.replace(line.find("{path}"), 6, path);
            EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
        }
    }
}

// A document's own entities read as their text; an external one is never
// loaded and its file is refused; nothing walks the declarations.
TEST(BeginsPointCloudFile, EntitiesOfTheDocumentReadAsTheirText)
{
    const struct {
        const char* name;
        std::string doctype;
        // Goes between <version> and </version> as it is, so it may hold markup: the inclusion
        // rows put an element there, and one row closes the element and opens a second to spread
        // its references over two.
        std::string version; // the header's version text
        bool loads;
        // Compared only when the file loads, so the 0 of the refused rows has no meaning. With z
        // standing for "0", the text "1&z;&z;" reads as 100.
        uint32_t expected; // the version read
        // The size rows pass 1048576 bytes in different ways. A hundred references to 20,000
        // characters make one entity of 2,000,000; three references to 614,400 make one element of
        // 1,843,200; and 1,000,000 fits in each of two elements but not in both together. In the
        // last row, a holds 10 characters and b to i each repeat the one before ten times, which
        // would give 10^9, but the chain of nine entities is refused for its depth.
        std::string line;  // the refusal, "{path}" standing for the file
    } cases[] = {
        {"an internal entity", "<!DOCTYPE pointCloud [<!ENTITY one \"1\">]>\n", "&one;", true, 1, ""},
        {"an entity within an entity", "<!DOCTYPE pointCloud [<!ENTITY o \"1\"><!ENTITY one \"&o;\">]>\n",
         "&one;", true, 1, ""},
        {"text around an entity", "<!DOCTYPE pointCloud [<!ENTITY z \"0\">]>\n", "1&z;&z;", true, 100, ""},
        {"an external entity", "<!DOCTYPE pointCloud [<!ENTITY one SYSTEM \"one.txt\">]>\n", "&one;", false, 0,
         "Unable to read file {path}: it uses the external entity 'one', which is not read\n"},
        {"an entity of two million characters",
         "<!DOCTYPE pointCloud [<!ENTITY a \"" + std::string(20000, '1') + "\"><!ENTITY one \""
             + [] { std::string refs; for (int i = 0; i < 100; ++i) refs += "&a;"; return refs; }() + "\">]>\n",
         "&one;", false, 0, "Unable to read file {path}: the text of its entity 'one' passes 1048576 bytes\n"},
        {"an entity holding an element", "<!DOCTYPE pointCloud [<!ENTITY one \"<b>1</b>\">]>\n", "&one;", false, 0,
         "Unable to read file {path}: its entity 'one' holds the element <b>, which is not read\n"},
        {"an entity no DTD read declares", "<!DOCTYPE pointCloud SYSTEM \"x.dtd\">\n", "&one;", false, 0,
         "Unable to read file {path}: it uses the entity 'one', which it does not declare\n"},
        {"an element of three references to 600 KiB",
         "<!DOCTYPE pointCloud [<!ENTITY a \"" + std::string(600 << 10, '1') + "\">]>\n", "&a;&a;&a;", false, 0,
         "Unable to read file {path}: the text of its element <version> on line 5 passes 1048576 bytes\n"},
        {"an entity of a million characters in two elements",
         "<!DOCTYPE pointCloud [<!ENTITY a \"" + std::string(1000000, '1') + "\">]>\n",
         "&a;</version>\n<version>&a;", false, 0,
         "Unable to read file {path}: the text its entities stand for passes 1048576 bytes in all\n"},
        {"a text inclusion", "",
         "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"one.txt\" parse=\"text\"/>", true, 1, ""},
        {"an inclusion of a missing file", "",
         "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"none.txt\" parse=\"text\"/>", false, 0,
         "Unable to read file {path}: its XInclude inclusion on line 4 cannot open 'none.txt': No such file or "
         "directory\n"},
        {"an entity of a thousand million characters",
         "<!DOCTYPE pointCloud [<!ENTITY a \"1234567890\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
         "<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>\n",
         "&i;", false, 0,
         "Unable to read file {path}: its entity 'i', referenced on line 5, nests entities more than 8 deep\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        // Written for every row. The text inclusion reads it, while the external entity names the
        // same file and must be refused although the file is there.
        dir.write("one.txt", "1");
        const std::string text = "<?xml version=\"1.0\"?>\n" + c.doctype
                                 + "<pointCloud>\n<header>\n<version>" + c.version
                                 + "</version>\n<description>ZR Point Cloud</description>\n<type>wexelPoint</type>\n"
                                   "<typeId>6</typeId>\n<numPoints>1</numPoints>\n</header>\n<body>\n<wexelPoint>"
                                   "<position><x>1</x><y>2</y><z>3</z></position><index>&#55;</index></wexelPoint>\n"
                                   "</body>\n</pointCloud>\n";
        const std::string path = dir.write("c.xml", text);
        WexelPointCloud cloud;
        zrtest::StdoutCapture capture;
        EXPECT_EQ(loadPointCloud(path, cloud), c.loads) << capture.text();
        PointCloudHeader header;
        // The version stands in the header, so reading the header alone meets the same entities
        // and must accept or refuse the same files as the full load.
        EXPECT_EQ(readPointCloudHeader(path, header), c.loads);
        if (c.loads) {
            EXPECT_EQ(header.version, c.expected);
            // Stops the test here if the sample is missing, since the next line takes the first
            // element without a check of its own.
            ASSERT_EQ(cloud.samples.size(), 1u);
            // The document writes the index as &#55;, the character reference for the digit 7, so
            // each row that loads also shows that such references are read in the body. The cast
            // relies on the type id 6 in the header, the Wexel kind.
            EXPECT_EQ(static_cast<const WexelPointSample*>(cloud.samples[0])->index, 7u);
        } else {
            std::string line = c.line;
            line.replace(line.find("{path}"), 6, path);
            EXPECT_TRUE(capture.text().find(line) != std::string::npos) << capture.text();
        }
    }
}

} // namespace
