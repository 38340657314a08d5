/*
 * Drives the XML writer against real paths and compares the bytes on disk, the text captured from
 * standard output and the names left in the directory. The usual path is to construct a writer,
 * start and end elements, call finish and then read the target, which keeps its earlier content
 * unless finish succeeds. Failure shows up as a false result, as [ERROR] lines or, when the
 * library cannot allocate, as std::bad_alloc. The last test runs the configuration and schema
 * functions through the same checks as a writer used directly.
 */
#include "xml/xmlwriter.h"

#include "testrecords.h"
#include "testsupport.h"
#include "xml/schemawriter.h"
#include "xml/xmlserializer.h"
#include "xmlallocationfailure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <new>

namespace {

// Any failure of stat reads as absent, not just a missing file, and a directory counts as
// existing.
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
        writer.startElement("Root");
        writer.startElement("Inner");
        writer.writeElement("t", "a&b<c>d");
        // Empty text still gives an opening and a closing tag, while startElement followed
        // directly by endElement collapses to a single tag, as with Empty below.
        writer.writeElement("s", "");
        writer.endElement();
        writer.startElement("Empty");
        writer.endElement();
        writer.endElement();
        EXPECT_TRUE(writer.finish());
        writer.writeElement("late", "nothing"); // after finish: nothing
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
        // Goes out of scope without finish, so the element written must be dropped and the target
        // left alone.
        zr::XMLWriter writer(path, "ISO-8859-1");
        writer.writeElement("A", "1");
    }
    EXPECT_EQ(zrtest::readFile(path), "earlier");
    {
        // Captured from before the writer is made, so a line printed by its constructor would be
        // caught as well as one from finish(false), which has to fail silently.
        zrtest::StdoutCapture out;
        zr::XMLWriter writer(path, "ISO-8859-1");
        EXPECT_FALSE(writer.finish(false));
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(zrtest::readFile(path), "earlier");
    {
        zr::XMLWriter writer(path, "ISO-8859-1");
        // With no element written the result is the declaration line alone, and even that replaces
        // the earlier content entirely.
        EXPECT_TRUE(writer.finish());
    }
    EXPECT_EQ(zrtest::readFile(path), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    // A working file left behind by either abandoned write would show up here as a second name.
    EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"b.xml"});
}

TEST(XMLWriter, TwoWritersAreIndependent)
{
    zrtest::TempDir dir;
    // Both writers are open at once and finish in the reverse order of their creation, so any
    // state shared between them would mix up elements or encodings.
    zr::XMLWriter a(dir.file("a.xml"), "ISO-8859-1");
    zr::XMLWriter b(dir.file("b.xml"), "UTF-8");
    a.writeElement("A", "1");
    b.writeElement("B", "2");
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
        // The parent directory does not exist, so the writer is unusable from construction on;
        // finish must still be callable and return false.
        zr::XMLWriter writer(path, "ISO-8859-1");
        EXPECT_FALSE(writer.isOk());
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(out.text(), "[ERROR]    Error creating xml writer\n[ERROR]    Could not write " + path +
                                  ": No such file or directory\n");
        EXPECT_FALSE(exists(path));
    }
    {
        zrtest::StdoutCapture out;
        // This device opens normally but refuses written data with ENOSPC, so the writer starts
        // out ok and the failure is reported by finish.
        zr::XMLWriter writer("/dev/full", "ISO-8859-1");
        ASSERT_TRUE(writer.isOk());
        writer.writeElement("A", "1");
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(out.text(), "[ERROR]    Error writing xml file /dev/full\n"
                              "[ERROR]    Could not write /dev/full: No space left on device\n");
    }
    {
        // An encoding the library does not know: the declaration fails, the
        // writer goes on, and finish reports the failure, with the library's
        // message as its reason as the call set no errno.
        const std::string path = dir.file("c.xml");
        zrtest::StdoutCapture out;
        zr::XMLWriter writer(path, "NO-SUCH-ENCODING");
        EXPECT_TRUE(writer.isOk());
        writer.writeElement("A", "1");
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(out.text(), "[ERROR]    Error starting xml document\n"
                              "[ERROR]    Error writing xml file " + path + "\n"
                              "[ERROR]    Could not write " + path +
                                  ": xmlTextWriterStartDocument : unsupported encoding\n");
        EXPECT_FALSE(exists(path));
    }
}

// The library's allocation failing at each of its calls in turn: every
// write either throws std::bad_alloc, its file removed and the earlier one
// kept, or succeeds with the very bytes of a write without failures; never
// a damaged file reported as written.
TEST(XMLWriter, AnAllocationFailureOfTheLibraryThrowsAndKeepsTheEarlierFile)
{
    // The first two rows capture this by reference, so it has to outlive the loop over them.
    xmltest::TestRecord record;
    const struct {
        const char* label;
        std::function<bool(const std::string&)> write;
    } rows[] = {
        {"a configuration", [&](const std::string& path) { return zr::writeConfigXML(path, record); }},
        {"a schema", [&](const std::string& path) { return zr::writeConfigXSD(path, record); }},
        {"elements and text",
         [](const std::string& path) {
             zr::XMLWriter writer(path, "UTF-8");
             writer.startElement("Root");
             for (int i = 0; i < 200; ++i) {
                 // The temporary string lives until the end of this statement, so the pointer is
                 // valid for the call but not beyond it.
                 writer.writeElement("v", std::to_string(i).c_str());
             }
             writer.writeRaw("<raw/>");
             writer.endElement();
             writer.endDocument();
             return writer.finish();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        zrtest::TempDir dir;
        const std::string path = dir.file("out.xml");
        long allocations = 0;
        {
            // Position 0 lets the write succeed and only counts the allocations; the failing
            // positions below start at 1.
            zrtest::XMLAllocationFailure counting(0);
            ASSERT_TRUE(row.write(path));
            allocations = counting.allocations();
        }
        const std::string whole = zrtest::readFile(path);
        // With a count of zero the loop would inject nothing and prove nothing.
        ASSERT_GT(allocations, 0);
        int thrown = 0;
        // If the count were 40, positions 1 to 40 would each hit an allocation, while 41 lies past
        // the last one and should give a normal write.
        for (long at = 1; at <= allocations + 1; ++at) {
            SCOPED_TRACE(at);
            // Put back each round, since a round that succeeds leaves the full document here.
            dir.write("out.xml", "earlier");
            bool written = false;
            bool threw = false;
            {
                zrtest::StdoutCapture out;
                zrtest::XMLAllocationFailure failing(at);
                try {
                    // A throw skips the assignment, so written stays false and the earlier content
                    // is expected below.
                    written = row.write(path);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                if (threw) {
                    // Memory running out is no write failure: its one line
                    // comes from whoever takes the exception.
                    EXPECT_FALSE(zrtest::contains(out.text(), "[ERROR]")) << out.text();
                }
            }
            thrown += threw ? 1 : 0;
            // A plain false return is not accepted: the write has to throw or succeed.
            EXPECT_TRUE(threw || written);
            EXPECT_EQ(zrtest::readFile(path), written ? whole : std::string("earlier"));
            EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"out.xml"});
        }
        // Guards against failures that never surface, which would let each round pass as an
        // ordinary write.
        EXPECT_GT(thrown, 0);
    }
}

} // namespace
