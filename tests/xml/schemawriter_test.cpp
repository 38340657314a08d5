/*
 * Writes the XML Schema of the record in testrecords.h and checks the file's text and the console
 * lines that go with it. writeSchema captures the output of one writeConfigXSD call and hands back
 * both; the first test then looks for fragments of the schema, checks the order in which
 * undocumented members are reported and parses the file again. The second test covers a path that
 * cannot be created, a device that takes no data and an unknown encoding.
 */
#include "xml/schemawriter.h"

#include "testrecords.h"
#include "testsupport.h"
#include "xml/xmlsource.h"

#include <gtest/gtest.h>

namespace {

// Writes the schema of a default test record; returns the file's text and
// the console output.
std::string writeSchema(const zrtest::TempDir& dir, std::string& console)
{
    xmltest::TestRecord record;
    // Opened before the write and read before it goes out of scope, as the reports on undocumented
    // members are printed during the writeConfigXSD call.
    zrtest::StdoutCapture out;
    EXPECT_TRUE(zr::writeConfigXSD(dir.file("config.xsd"), record));
    console = out.text();
    return zrtest::readFile(dir.file("config.xsd"));
}

TEST(XMLSchemeSerializer, Declarations)
{
    zrtest::TempDir dir;
    std::string console;
    const std::string text = writeSchema(dir, console);
    // Each fragment is searched for on its own, so the table fixes order and nesting within a
    // fragment, by its tabs and line ends, but not between fragments. Members come out in byte
    // order of their names: Zeta stands directly before b although it is declared near the end of
    // the record.
    const char* const expected[] = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
        "\t<xsd:element name=\"TestRecord\">\n"
        "\t\t<xsd:complexType>\n"
        "\t\t\t<xsd:sequence>\n"
        "\t\t\t\t<xsd:element name=\"Empty\">\n"
        "\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t<xsd:sequence/>\n",
        // A nested record annotated from its owner, its members from itself.
        "\t\t\t\t<xsd:element name=\"Inner\">\n"
        "\t\t\t\t\t<xsd:annotation>\n"
        "\t\t\t\t\t\t<xsd:documentation xml:lang=\"en\">Nested</xsd:documentation>\n"
        "\t\t\t\t\t</xsd:annotation>\n"
        "\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t<xsd:sequence>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"count\" type=\"xsd:integer\">\n"
        "\t\t\t\t\t\t\t\t<xsd:annotation>\n"
        "\t\t\t\t\t\t\t\t\t<xsd:documentation xml:lang=\"en\">How many</xsd:documentation>\n",
        "<xsd:element name=\"Zeta\" type=\"xsd:integer\"/>\n\t\t\t\t<xsd:element name=\"b\" type=\"xsd:boolean\"/>\n",
        "<xsd:element name=\"u\" type=\"xsd:nonNegativeInteger\"/>\n",
        "<xsd:element name=\"f\" type=\"xsd:float\"/>\n",
        // Enumeration names in byte order, folded ones in lower case.
        "<xsd:restriction base=\"xsd:string\">\n"
        "\t\t\t\t\t\t\t<xsd:enumeration value=\"Gamma\"/>\n"
        "\t\t\t\t\t\t\t<xsd:enumeration value=\"alpha\"/>\n"
        "\t\t\t\t\t\t\t<xsd:enumeration value=\"beta\"/>\n",
        "<xsd:enumeration value=\"one\"/>\n\t\t\t\t\t\t\t<xsd:enumeration value=\"two\"/>\n",
        // Documentation texts: ">" raw, "&" and "<" escaped.
        "<xsd:documentation xml:lang=\"en\">a &lt; b &amp; c</xsd:documentation>\n",
        "<xsd:documentation xml:lang=\"en\">a > b</xsd:documentation>\n",
        "\t\t\t\t<xsd:element name=\"names\">\n"
        "\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t<xsd:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"element\" type=\"xsd:string\"/>\n"
        "\t\t\t\t\t\t</xsd:choice>\n",
        "<xsd:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"Inner\">\n"
        "\t\t\t\t\t\t\t\t<xsd:complexType>\n",
        "\t\t\t\t<xsd:element name=\"m\">\n"
        "\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t<xsd:sequence minOccurs=\"4\" maxOccurs=\"4\">\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"r\">\n"
        "\t\t\t\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t\t\t\t<xsd:sequence minOccurs=\"4\" maxOccurs=\"4\">\n"
        "\t\t\t\t\t\t\t\t\t\t<xsd:element name=\"c\" type=\"xsd:float\"/>\n"
        "\t\t\t\t\t\t\t\t\t</xsd:sequence>\n"
        "\t\t\t\t\t\t\t\t</xsd:complexType>\n"
        "\t\t\t\t\t\t\t</xsd:element>\n"
        "\t\t\t\t\t\t</xsd:sequence>\n"
        "\t\t\t\t\t</xsd:complexType>\n"
        "\t\t\t\t</xsd:element>\n",
        "\t\t\t\t<xsd:element name=\"v2i\">\n"
        "\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t<xsd:sequence>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"x\" type=\"xsd:integer\"/>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"y\" type=\"xsd:integer\"/>\n",
        "<xsd:element name=\"color\">\n"
        "\t\t\t\t\t<xsd:complexType>\n"
        "\t\t\t\t\t\t<xsd:sequence>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"r\" type=\"xsd:float\"/>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"g\" type=\"xsd:float\"/>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"b\" type=\"xsd:float\"/>\n"
        "\t\t\t\t\t\t\t<xsd:element name=\"a\" type=\"xsd:float\"/>\n",
        "\t\t\t</xsd:sequence>\n\t\t</xsd:complexType>\n\t</xsd:element>\n</xsd:schema>\n",
    };
    for (const char* fragment : expected)
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    // The closing tag with its line end is 14 characters long, so nothing may follow it in the
    // file.
    EXPECT_EQ(text.substr(text.size() - 14), "</xsd:schema>\n");

    // Each record's undocumented members are reported when the walk reaches
    // it: the root first, then the nested record, then the list prototype.
    EXPECT_EQ(console.find("Attribute Empty in type TestRecord is undocumented\n"
                           "Attribute Zeta in type TestRecord is undocumented\n"),
              0u);
    const size_t inner = console.find("Attribute label in type Inner is undocumented\n");
    // v3f is the last undocumented member of the root in byte order, so a position behind its line
    // means the root was reported in full before the nested record.
    EXPECT_GT(inner, console.find("Attribute v3f in type TestRecord is undocumented\n"));
    // The list member entries has a prototype of the same record type, which gives the same line a
    // second time.
    EXPECT_NE(console.find("Attribute label in type Inner is undocumented\n", inner + 1),
              std::string::npos);
    EXPECT_EQ(console.find("Attribute i in type"), std::string::npos);
    EXPECT_EQ(console.find("Attribute count in type"), std::string::npos);

    zrtest::StdoutCapture out;
    // Matching fragments do not prove the whole file well formed, so it is read back with the XML
    // reader as well.
    zr::xmlsource parsed(dir.file("config.xsd"));
    EXPECT_TRUE(parsed.isValid());
}

TEST(XMLSchemeSerializer, Failures)
{
    zrtest::TempDir dir;
    xmltest::TestRecord record;
    {
        zrtest::StdoutCapture out;
        // Nothing creates the directory missing, so opening the file fails and the output is just
        // these two lines.
        EXPECT_FALSE(zr::writeConfigXSD(dir.file("missing/config.xsd"), record));
        EXPECT_EQ(out.text(), "[ERROR]    Error creating xml writer\n[ERROR]    Could not write " +
                                  dir.file("missing/config.xsd") + ": No such file or directory\n");
    }
    {
        zrtest::StdoutCapture out;
        // On Linux /dev/full can be opened but fails writes for lack of space, so the error shows
        // up after the writer was created. Other output may stand around the two lines, hence the
        // search instead of an exact comparison.
        EXPECT_FALSE(zr::writeConfigXSD("/dev/full", record));
        const std::string text = out.text();
        EXPECT_TRUE(zrtest::contains(text, "[ERROR]    Error writing xml file /dev/full\n"
                                           "[ERROR]    Could not write /dev/full: No space left on device\n"))
            << text;
    }
    {
        zrtest::StdoutCapture out;
        // The serializer is used directly here to pass an encoding of its own. The unknown name
        // makes the start of the document fail.
        zr::XMLSchemeSerializer serializer(dir.file("bad.xsd"), "NO-SUCH-ENCODING");
        EXPECT_FALSE(serializer.serialize(record));
        const std::string text = out.text();
        EXPECT_NE(text.find("[ERROR]    Error starting xml document\n"), std::string::npos);
    }
}

} // namespace
