/*
 * Checks what zr::XMLSAXParser reports for small files written to a temporary directory: the
 * return value, the order of the callbacks, the character data and the lines printed.
 * RecordingParser overrides the callbacks and turns them into strings, so a test calls parseFile
 * and then compares the collected events and text with a table or a literal. Where console output
 * matters, a StdoutCapture is opened before the parse. The last test repeats one parse with a
 * different allocation failing each time and expects std::bad_alloc in every round.
 */
#include "xml/saxparser.h"

#include "testsupport.h"
#include "xmlallocationfailure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// Records every event as one line.
class RecordingParser : public zr::XMLSAXParser {
public:
    std::vector<std::string> events;
    std::string text; // all character data, joined

    void startDocument() override { events.push_back("startDocument"); }
    void endDocument() override { events.push_back("endDocument"); }
    // Text is appended and not recorded as an event, because a SAX library may deliver one run of
    // text in several calls. The events therefore say nothing about where text stood between the
    // tags.
    void characters(const std::string& t) override { text += t; }
    void startElement(const std::string& name, const zr::AttributeList& attributes) override
    {
        std::string line = "start " + name;
        for (const auto& a : attributes)
            line += " (" + a.first + ", " + a.second + ")";
        events.push_back(line);
    }
    void endElement(const std::string& name) override { events.push_back("end " + name); }
};

struct ParseCase {
    const char* name;
    const char* content;
    bool result;
    std::vector<std::string> events;
    const char* text; // null: not checked
};

TEST(XMLSAXParser, EventsAndResults)
{
    // The failing rows fix how far the events get. Once startDocument has come, endDocument
    // follows even when the parse fails, but elements still open get no end event: the broken-off
    // row opens r and e and records no end for either. The file of zero length gives no event at
    // all. In the row with a declared encoding the text arrives as UTF-8, so the ISO-8859-1 byte
    // E9 becomes the two bytes C3 A9.
    const ParseCase cases[] = {
        {"attributes", "<r><e a=\"1\" b=\"2\"/><f/></r>", true,
         {"startDocument", "start r", "start e (a, 1) (b, 2)", "end e", "start f", "end f", "end r",
          "endDocument"},
         ""},
        {"entity", "<r>fish &amp; chips</r>", true,
         {"startDocument", "start r", "end r", "endDocument"}, "fish & chips"},
        {"all predefined and character references", "<r>&lt;&gt;&apos;&quot;&#65;&#x42;</r>", true,
         {"startDocument", "start r", "end r", "endDocument"}, "<>'\"AB"},
        {"cdata and comment", "<r><!-- c --><![CDATA[a<b]]><?pi x?>\n</r>", true,
         {"startDocument", "start r", "end r", "endDocument"}, "a<b\n"},
        {"undeclared entity", "<r>a&nbsp;b</r>", false,
         {"startDocument", "start r", "endDocument"}, nullptr},
        {"declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>", true,
         {"startDocument", "start r", "end r", "endDocument"}, "caf\xC3\xA9"},
        {"empty file", "", false, {}, ""},
        {"white space only", "  \n\t ", false, {"startDocument", "endDocument"}, ""},
        {"broken off", "<r><e>12", false, {"startDocument", "start r", "start e", "endDocument"},
         "12"},
    };
    zrtest::TempDir dir;
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("f.xml", c.content);
        // A new parser for each row, since events and text only grow.
        RecordingParser parser;
        std::vector<zr::SceneCompactBase*> results;
        EXPECT_EQ(parser.parseFile(path, results), c.result);
        EXPECT_EQ(parser.events, c.events);
        if (c.text) {
            EXPECT_EQ(parser.text, c.text);
        }
        // The list stays empty on success too, because a parser that only records callbacks puts
        // nothing in it.
        EXPECT_TRUE(results.empty());
    }
}

// A file that is not well formed is logged in the library's words with the
// file and line; an entity other than the predefined ones stops the parse
// with a line of its own, whether or not the document declares it or names
// a DTD (which is never read).
TEST(XMLSAXParser, ErrorsNameTheFileAndLine)
{
    const struct {
        const char* name;
        std::string content;
        bool result;
        std::string output; // "{path}" stands for the file
        bool more = false;  // the library goes on with lines of its own
    } cases[] = {
        {"a mismatched end tag", "<r>\n<a>\n</b>\n</r>\n", false,
         "[ERROR]    {path}:3: Opening and ending tag mismatch: a line 2 and b\n"},
        {"a mismatched end tag after a closed child", "<r>\n<a>\n<b>\n</b>\n\n</c>\n</r>\n", false,
         "[ERROR]    {path}:6: Opening and ending tag mismatch: a line 2 and c\n"},
        {"a declared entity", "<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r>\n<a>&e;</a>\n</r>\n", false,
         "[ERROR]    {path}:3: the entity 'e' is not read: a scene file may use only the predefined entities\n"},
        {"a declared entity in an attribute", "<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r a=\"&e;\"/>\n", false,
         "[ERROR]    {path}:2: the entity 'e' is not read: a scene file may use only the predefined entities\n", true},
        {"an entity of a DTD that is not read", "<!DOCTYPE r SYSTEM \"x.dtd\">\n<r>\n&n;</r>\n", false,
         "[ERROR]    {path}:3: the entity 'n' is not read: a scene file may use only the predefined entities\n"},
        {"an undeclared entity", "<r>a&nbsp;b</r>", false,
         "[ERROR]    {path}:1: the entity 'nbsp' is not read: a scene file may use only the predefined entities\n"},
        {"entities declared and not used", "<!DOCTYPE r [<!ENTITY e \"x\"><!ENTITY f \"&e;&e;\">]>\n<r>&amp;</r>\n",
         true, ""},
        // Nor is a parameter entity: the first reference stops the parse,
        // before the library expands it.
        {"a parameter entity referenced 1000 times",
         "<!DOCTYPE r [\n<!ENTITY % p \"<!ENTITY e 'x'>\">\n"
             + [] { std::string refs; for (int i = 0; i < 1000; ++i) refs += "%p;\n"; return refs; }() + "]>\n<r/>\n",
         false,
         "[ERROR]    {path}:3: the parameter entity 'p' is not read: a scene file may use only the predefined "
         "entities\n"},
        {"a parameter entity declared only", "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\">]>\n<r/>\n", true, ""},
        // An inclusion is not read, under whatever prefix; an element of
        // that name in another namespace is no inclusion.
        {"an inclusion", "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n<xi:include href=\"x.dtd\"/>\n</r>\n",
         false,
         "[ERROR]    {path}:2: the XInclude inclusion <xi:include> is not read: a scene file may not include other "
         "files\n"},
        {"an inclusion of the older namespace in the default namespace",
         "<r>\n<a>\n<include xmlns=\"http://www.w3.org/2003/XInclude\" href=\"x.dtd\" parse=\"text\"/></a>\n</r>\n",
         false,
         "[ERROR]    {path}:3: the XInclude inclusion <include> is not read: a scene file may not include other "
         "files\n"},
        {"an include of another namespace", "<r xmlns:x=\"urn:x\">\n<x:include/><include/>\n</r>\n", true, ""},
    };
    zrtest::TempDir dir;
    // This file would declare n. The row that names it as its DTD must still report n as not read,
    // so an accidental load would show as a missing error.
    dir.write("x.dtd", "<!ENTITY n \"dtd\">");
    zrtest::ScopedCwd cwd(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("f.xml", c.content);
        RecordingParser parser;
        std::vector<zr::SceneCompactBase*> results;
        zrtest::StdoutCapture out;
        EXPECT_EQ(parser.parseFile(path, results), c.result);
        std::string expected = c.output;
        // Rows that expect silence have no placeholder; find would give npos and replace would
        // then throw std::out_of_range. The 6 is the length of the placeholder.
        if (!expected.empty())
            expected.replace(expected.find("{path}"), 6, path);
        // With more set, just the start of the output is compared, as long as the expected text.
        // Output shorter than that still fails, because substr then returns less than expected.
        EXPECT_EQ(c.more ? out.text().substr(0, expected.size()) : out.text(), expected);
    }
}

TEST(XMLSAXParser, TrailingZeroBytesEndTheInput)
{
    zrtest::TempDir dir;
    // The length is given because a plain literal would end at its first zero byte: 8 bytes of
    // document and 3 zeros make 11.
    const std::string path = dir.write("z.xml", std::string("<r>x</r>\0\0\0", 11));
    RecordingParser parser;
    std::vector<zr::SceneCompactBase*> results;
    EXPECT_TRUE(parser.parseFile(path, results));
    EXPECT_EQ(parser.text, "x");
}

TEST(XMLSAXParser, MissingFileGivesNoEventAndNoMessage)
{
    RecordingParser parser;
    std::vector<zr::SceneCompactBase*> results;
    zrtest::StdoutCapture out;
    EXPECT_FALSE(parser.parseFile("/nonexistent/dir/scene.xml", results));
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(parser.events.empty());
}

TEST(XMLSAXParser, FileOfTwoGiBIsRefusedBeforeReading)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("huge.xml");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 1 shifted by 31 is 2147483648 bytes, one more than a signed 32-bit int holds. The shift is
    // done in off_t because the result does not fit such an int.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0); // sparse: no disk used
    ::close(fd);
    RecordingParser parser;
    std::vector<zr::SceneCompactBase*> results;
    zrtest::StdoutCapture out;
    EXPECT_FALSE(parser.parseFile(path, results));
    EXPECT_EQ(out.text(), "[ERROR]    File " + path + " is too large (2 GiB or more)\n");
    EXPECT_TRUE(parser.events.empty());
}

} // namespace

namespace {

// A scene-like document with what the reader meets in scene files: an
// encoding declaration, a DOCTYPE, comments, attributes and entities.
const char* const kScene = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                           "<!DOCTYPE ZRScene>\n"
                           "<!-- a room -->\n"
                           "<ZRScene>\n"
                           "  <Material><Name>white &amp; grey</Name><Diffuse><Color><r>0.8</r></Color></Diffuse></Material>\n"
                           "  <Instance kind=\"mesh\"><Name>box</Name><Shape>shortBox</Shape>\n"
                           "    <ObjectToWorld><r><c>1</c><c>0</c><c>0</c><c>0</c></r></ObjectToWorld></Instance>\n"
                           "</ZRScene>\n";

} // namespace

// Each of the library's allocations failing in turn: the parse throws
// std::bad_alloc whenever one failed, also where the library itself only
// prints a line and goes on, and never ends as a file that is not well
// formed.
TEST(XMLSAXParser, EveryAllocationFailureOfTheLibraryIsOutOfMemory)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("scene.xml", kScene);
    long allocations = 0;
    std::vector<std::string> whole;
    {
        // The library's first use sets up what later parses share.
        RecordingParser first;
        std::vector<zr::SceneCompactBase*> results;
        // Were this first parse left out, the counting run below would include one-time
        // allocations that the later rounds do not repeat, and the last rounds would end with made
        // below at.
        ASSERT_TRUE(first.parseFile(path, results));
    }
    {
        // With 0 no allocation is made to fail: the parse must succeed, and the object serves to
        // count.
        zrtest::XMLAllocationFailure counting(0);
        RecordingParser parser;
        std::vector<zr::SceneCompactBase*> results;
        ASSERT_TRUE(parser.parseFile(path, results));
        allocations = counting.allocations();
        whole = parser.events;
    }
    // A count of zero would leave the loop without a round, and the test would pass having checked
    // nothing.
    ASSERT_GT(allocations, 0);
    for (long at = 1; at <= allocations; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(allocations));
        RecordingParser parser;
        std::vector<zr::SceneCompactBase*> results;
        bool threw = false;
        bool parsed = false;
        long made = 0;
        {
            // The failure object lives in this block alone, so it is gone before the assertions
            // below run.
            zrtest::XMLAllocationFailure failing(at);
            try {
                parsed = parser.parseFile(path, results);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            made = failing.allocations();
        }
        // If the parse made fewer allocations than at, none was refused and the check of threw
        // would prove nothing.
        ASSERT_GE(made, at) << "the allocation did not happen";
        EXPECT_TRUE(threw) << "parsed: " << parsed;
    }
}
