#include "xml/xmlwriter.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(XMLWriter, LaysOutOneElementPerLineWithTabs)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("a.xml");
    {
        zr::XMLWriter writer(path, "ISO-8859-1");
        ASSERT_TRUE(writer.isOk());
        xmlTextWriterPtr w = writer.getTextWriter();
        xmlTextWriterStartElement(w, BAD_CAST "Root");
        xmlTextWriterStartElement(w, BAD_CAST "Inner");
        xmlTextWriterWriteElement(w, BAD_CAST "t", BAD_CAST "a&b<c>d");
        xmlTextWriterWriteElement(w, BAD_CAST "s", BAD_CAST "");
        xmlTextWriterEndElement(w);
        xmlTextWriterStartElement(w, BAD_CAST "Empty");
        xmlTextWriterEndElement(w);
        xmlTextWriterEndElement(w);
        EXPECT_TRUE(writer.finish());
        EXPECT_EQ(writer.getTextWriter(), nullptr);
        EXPECT_TRUE(writer.finish()); // a second call repeats the result
    }
    EXPECT_EQ(zrtest::readFile(path),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
              "<Root>\n"
              "\t<Inner>\n"
              "\t\t<t>a&amp;b&lt;c&gt;d</t>\n"
              "\t\t<s></s>\n"
              "\t</Inner>\n"
              "\t<Empty/>\n"
              "</Root>\n");
}

TEST(XMLWriter, OnlyAFinishedFileReplacesAnEarlierOne)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("b.xml", "earlier");
    {
        zr::XMLWriter writer(path, "ISO-8859-1");
        xmlTextWriterWriteElement(writer.getTextWriter(), BAD_CAST "A", BAD_CAST "1");
    }
    EXPECT_EQ(zrtest::readFile(path), "earlier");
    {
        zrtest::StdoutCapture out;
        zr::XMLWriter writer(path, "ISO-8859-1");
        EXPECT_FALSE(writer.finish(false));
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(zrtest::readFile(path), "earlier");
    {
        zr::XMLWriter writer(path, "ISO-8859-1");
        EXPECT_TRUE(writer.finish());
    }
    EXPECT_EQ(zrtest::readFile(path), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"b.xml"});
}

TEST(XMLWriter, TwoWritersAreIndependent)
{
    zrtest::TempDir dir;
    zr::XMLWriter a(dir.file("a.xml"), "ISO-8859-1");
    zr::XMLWriter b(dir.file("b.xml"), "UTF-8");
    xmlTextWriterWriteElement(a.getTextWriter(), BAD_CAST "A", BAD_CAST "1");
    xmlTextWriterWriteElement(b.getTextWriter(), BAD_CAST "B", BAD_CAST "2");
    EXPECT_TRUE(b.finish());
    EXPECT_TRUE(a.finish());
    EXPECT_EQ(zrtest::readFile(dir.file("a.xml")),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<A>1</A>\n");
    EXPECT_EQ(zrtest::readFile(dir.file("b.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<B>2</B>\n");
}

TEST(XMLWriter, Failures)
{
    zrtest::TempDir dir;
    {
        const std::string path = dir.file("missing/a.xml");
        zrtest::StdoutCapture out;
        zr::XMLWriter writer(path, "ISO-8859-1");
        EXPECT_FALSE(writer.isOk());
        EXPECT_EQ(writer.getTextWriter(), nullptr);
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(out.text(), "[ERROR]    Error creating xml writer\n[ERROR]    Could not write " + path +
                                  ": No such file or directory\n");
        EXPECT_FALSE(exists(path));
    }
    {
        zrtest::StdoutCapture out;
        zr::XMLWriter writer("/dev/full", "ISO-8859-1");
        ASSERT_TRUE(writer.isOk());
        xmlTextWriterWriteElement(writer.getTextWriter(), BAD_CAST "A", BAD_CAST "1");
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(out.text(), "[ERROR]    Error writing xml file /dev/full\n");
    }
    {
        // An encoding the library does not know: the declaration fails, the
        // writer goes on, and finish reports the failure.
        const std::string path = dir.file("c.xml");
        zrtest::StdoutCapture out;
        zr::XMLWriter writer(path, "NO-SUCH-ENCODING");
        EXPECT_TRUE(writer.isOk());
        xmlTextWriterWriteElement(writer.getTextWriter(), BAD_CAST "A", BAD_CAST "1");
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(out.text(), "[ERROR]    Error starting xml document\n"
                              "[ERROR]    Error writing xml file " + path + "\n");
        EXPECT_FALSE(exists(path));
    }
}

} // namespace
