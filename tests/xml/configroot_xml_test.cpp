// The configuration root through the writer, the reader and the schema
// writer.
#include "config/instantiator.h"
#include "schema/configroot.h"
#include "testsupport.h"
#include "xml/schemawriter.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"
#include "xml/xmlsource.h"

#include <gtest/gtest.h>

namespace {

using Root = zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase>;

// Writes a default root, reads the file into a second root and writes that again; equal texts show
// that reading back changes nothing the writer puts out.
TEST(ConfigRootXML, DefaultRootWritesReadsBackAndRepeats)
{
    zrtest::TempDir dir;
    Root root;
    ASSERT_TRUE(zr::writeConfigXML(dir.file("config.xml"), root));
    const std::string text = zrtest::readFile(dir.file("config.xml"));
    // Groups in key order: "AASettings" first although the frame settings
    // are built first.
    EXPECT_EQ(text.find("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n\t<AASettings"), 0u)
        << text.substr(0, 200);
    EXPECT_LT(text.find("\t<AASettings"), text.find("\t<FrameSettings"));
    // The closing tag has 11 characters and the line end one, hence 12.
    EXPECT_EQ(text.substr(text.size() - 12), "</ZRConfig>\n");

    Root copy;
    // Capturing starts before the read, so that anything the reader prints about a name or value
    // would show up as text.
    zrtest::StdoutCapture out;
    ASSERT_TRUE(zr::readConfigXML(dir.file("config.xml"), copy));
    EXPECT_EQ(out.text(), "");
    ASSERT_TRUE(zr::writeConfigXML(dir.file("again.xml"), copy));
    EXPECT_EQ(zrtest::readFile(dir.file("again.xml")), text);
}

TEST(ConfigRootXML, SchemaIsWellFormed)
{
    zrtest::TempDir dir;
    Root root;
    zrtest::StdoutCapture out;
    ASSERT_TRUE(zr::writeConfigXSD(dir.file("config.xsd"), root));
    const std::string text = zrtest::readFile(dir.file("config.xsd"));
    // The two literals join into one string, so the element must follow the schema tag directly.
    EXPECT_NE(text.find("<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
                        "\t<xsd:element name=\"ZRConfig\">\n"),
              std::string::npos);
    zr::xmlsource parsed(dir.file("config.xsd"));
    EXPECT_TRUE(parsed.isValid());
}

} // namespace
