/*
 * Records of typed fields are written to files in a temporary directory, and the text read back is
 * compared with what is expected. Most tests go through writeToText and then look at the whole
 * file, one line or one block of it. One test drives XMLWriter and XMLSerializer directly to
 * choose the six-digit float style, and the last one checks the result, the messages and the file
 * system when writing fails.
 */
#include "xml/xmlserializer.h"

#include "testrecords.h"
#include "testsupport.h"
#include "xml/xmlwriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using xmltest::TestRecord;

// The record's fields come out sorted by byte value, so the capitalised Empty, Inner and Zeta
// precede b. Parts of a compound value keep their own order instead, as r, g, b, a in color shows.
// Lists without entries and the record without fields are self-closing.
const char* const kDefaultRecordXML =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<TestRecord>\n"
    "\t<Empty/>\n"
    "\t<Inner>\n"
    "\t\t<count>3</count>\n"
    "\t\t<label>x</label>\n"
    "\t</Inner>\n"
    "\t<Zeta>1</Zeta>\n"
    "\t<b>false</b>\n"
    "\t<color>\n"
    "\t\t<r>0.25</r>\n"
    "\t\t<g>0.5</g>\n"
    "\t\t<b>0.75</b>\n"
    "\t\t<a>1</a>\n"
    "\t</color>\n"
    "\t<entries/>\n"
    "\t<f>0.5</f>\n"
    "\t<folded>two</folded>\n"
    "\t<i>7</i>\n"
    "\t<m>\n"
    "\t\t<r>\n\t\t\t<c>1</c>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t</r>\n"
    "\t\t<r>\n\t\t\t<c>0</c>\n\t\t\t<c>1</c>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t</r>\n"
    "\t\t<r>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t\t<c>1</c>\n\t\t\t<c>0</c>\n\t\t</r>\n"
    "\t\t<r>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t\t<c>1</c>\n\t\t</r>\n"
    "\t</m>\n"
    "\t<mode>beta</mode>\n"
    "\t<names/>\n"
    "\t<rgb>\n"
    "\t\t<r>1</r>\n"
    "\t\t<g>2</g>\n"
    "\t\t<b>3</b>\n"
    "\t</rgb>\n"
    "\t<s>persp</s>\n"
    "\t<t>plain</t>\n"
    "\t<u>8</u>\n"
    "\t<v2f>\n"
    "\t\t<x>0.5</x>\n"
    "\t\t<y>1</y>\n"
    "\t</v2f>\n"
    "\t<v2i>\n"
    "\t\t<x>640</x>\n"
    "\t\t<y>480</y>\n"
    "\t</v2i>\n"
    "\t<v3f>\n"
    "\t\t<x>0</x>\n"
    "\t\t<y>0.5</y>\n"
    "\t\t<z>-1</z>\n"
    "\t</v3f>\n"
    "</TestRecord>\n";

// Each call overwrites the same out.xml in dir. The write is checked with EXPECT because gtest's
// ASSERT macros need a function returning void, so a failed write still goes on to the read.
std::string writeToText(const zr::ZRCTypeBase& value, const zrtest::TempDir& dir)
{
    const std::string path = dir.file("out.xml");
    EXPECT_TRUE(zr::writeConfigXML(path, value));
    return zrtest::readFile(path);
}

// The line of `text` that holds `needle`, or "".
std::string lineWith(const std::string& text, const std::string& needle)
{
    const size_t at = text.find(needle);
    if (at == std::string::npos)
        return std::string();
    // On the first line rfind returns npos, and adding 1 wraps it to 0, the start of the text. If
    // no newline follows, the length is oversized and substr cuts it at the end.
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

TEST(XMLSerializer, WritesEveryKindInKeyOrder)
{
    zrtest::TempDir dir;
    TestRecord record;
    EXPECT_EQ(writeToText(record, dir), kDefaultRecordXML);
}

TEST(XMLSerializer, ElementTexts)
{
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*set)(TestRecord&);
        const char* needle;
        const char* line;
    };
    // Lookup takes the first match, so a needle includes part of the value where a tag repeats.
    // "<y>0.3" finds the y of v2f and not those of v2i (480) or v3f (0.5). An empty string and an
    // enum value without a name both yield an open and close pair, not a self-closing tag.
    const Case cases[] = {
        {"empty string", [](TestRecord& r) { r.s.value = ""; }, "<s>", "\t<s></s>"},
        {"escaped", [](TestRecord& r) { r.t.value = "a&b<c>d"; }, "<t>", "\t<t>a&amp;b&lt;c&gt;d</t>"},
        {"half", [](TestRecord& r) { r.f.value = 0.5f; }, "<f>", "\t<f>0.5</f>"},
        {"one", [](TestRecord& r) { r.f.value = 1.0f; }, "<f>", "\t<f>1</f>"},
        {"million", [](TestRecord& r) { r.f.value = 1e6f; }, "<f>", "\t<f>1e+06</f>"},
        {"third", [](TestRecord& r) { r.f.value = 1.0f / 3.0f; }, "<f>", "\t<f>0.33333334</f>"},
        {"third in a vector", [](TestRecord& r) { r.v2f.value.y = 1.0f / 3.0f; }, "<y>0.3",
         "\t\t<y>0.33333334</y>"},
        {"true", [](TestRecord& r) { r.b.value = true; }, "<b>t", "\t<b>true</b>"},
        {"negative", [](TestRecord& r) { r.i.value = -7; }, "<i>", "\t<i>-7</i>"},
        {"unsigned max", [](TestRecord& r) { r.u.value = 4294967295u; }, "<u>", "\t<u>4294967295</u>"},
        {"enum", [](TestRecord& r) { r.mode.setValue(xmltest::ModeGamma); }, "<mode>",
         "\t<mode>Gamma</mode>"},
        {"enum without a name", [](TestRecord& r) { r.mode.setValue(99); }, "<mode>",
         "\t<mode></mode>"},
    };
    zrtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record per case keeps one setter's change out of the next.
        TestRecord record;
        c.set(record);
        EXPECT_EQ(lineWith(writeToText(record, dir), c.needle), c.line);
    }
}

TEST(XMLSerializer, MatrixRowsHoldTheTranslationLast)
{
    zrtest::TempDir dir;
    TestRecord record;
    // Elements 12 to 14 must appear as the fourth c of the first three rows. The file is thus
    // written by row from column-ordered storage: row 0, column 3 is m[3 * 4 + 0].
    record.m.value.m[12] = 5.0f;
    record.m.value.m[13] = 6.0f;
    record.m.value.m[14] = 7.0f;
    const std::string text = writeToText(record, dir);
    EXPECT_NE(text.find("\t<m>\n"
                        "\t\t<r>\n\t\t\t<c>1</c>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t\t<c>5</c>\n\t\t</r>\n"
                        "\t\t<r>\n\t\t\t<c>0</c>\n\t\t\t<c>1</c>\n\t\t\t<c>0</c>\n\t\t\t<c>6</c>\n\t\t</r>\n"
                        "\t\t<r>\n\t\t\t<c>0</c>\n\t\t\t<c>0</c>\n\t\t\t<c>1</c>\n\t\t\t<c>7</c>\n\t\t</r>\n"),
              std::string::npos)
        << text;
}

TEST(XMLSerializer, ListsWriteOneElementPerEntry)
{
    zrtest::TempDir dir;
    TestRecord record;
    zr::ZRCType<std::string> name("element", "a");
    record.names.add(&name);
    // Changing name after adding it and expecting both "a" and an empty element requires the list
    // to hold its own copy, not the pointer it was given.
    name.value = "";
    record.names.add(&name);
    xmltest::Inner entry;
    entry.count.value = 9;
    record.entries.add(&entry);
    const std::string text = writeToText(record, dir);
    EXPECT_NE(text.find("\t<entries>\n"
                        "\t\t<Inner>\n"
                        "\t\t\t<count>9</count>\n"
                        "\t\t\t<label>x</label>\n"
                        "\t\t</Inner>\n"
                        "\t</entries>\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t<names>\n"
                        "\t\t<element>a</element>\n"
                        "\t\t<element></element>\n"
                        "\t</names>\n"),
              std::string::npos);
}

TEST(XMLSerializer, EmptyRecordIsSelfClosingAndRepeatsByteForByte)
{
    zrtest::TempDir dir;
    xmltest::Empty empty;
    // With no fields, the root element itself is self-closing.
    EXPECT_EQ(writeToText(empty, dir), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Empty/>\n");

    TestRecord record;
    record.f.value = 0.1234567f;
    // Two writes of one unchanged record must match exactly, so output may not depend on the file
    // name or on an earlier write.
    EXPECT_TRUE(zr::writeConfigXML(dir.file("1.xml"), record));
    EXPECT_TRUE(zr::writeConfigXML(dir.file("2.xml"), record));
    EXPECT_EQ(zrtest::readFile(dir.file("1.xml")), zrtest::readFile(dir.file("2.xml")));
}

TEST(XMLSerializer, SixDigitStyle)
{
    zrtest::TempDir dir;
    TestRecord record;
    record.f.value = 1.0f / 3.0f;
    record.v3f.value.x = 0.1234567f;
    {
        // The serializer holds a pointer to the writer, so the writer is declared first and
        // outlives it. finish() is called, and its result checked, before the file is read.
        zr::XMLWriter writer(dir.file("six.xml"), "ISO-8859-1");
        zr::XMLSerializer serializer(&writer, zr::FloatTextStyle::SixDigits);
        EXPECT_TRUE(serializer.serialize(record));
        EXPECT_TRUE(writer.finish());
    }
    const std::string text = zrtest::readFile(dir.file("six.xml"));
    EXPECT_EQ(lineWith(text, "<f>"), "\t<f>0.333333</f>");
    // The 0.1 in the needle skips the x of v2f (0.5) and v2i (640), which come earlier in the
    // file.
    EXPECT_EQ(lineWith(text, "<x>0.1"), "\t\t<x>0.123457</x>");
}

TEST(XMLSerializer, WriteFailures)
{
    zrtest::TempDir dir;
    TestRecord record;
    {
        // The directory "missing" does not exist, so the file cannot be created. Two messages are
        // expected: one from creating the writer and one naming the path with the system's reason.
        const std::string path = dir.file("missing/config.xml");
        // The capture starts before the write, and each block has its own, so the messages of the
        // two failures stay apart.
        zrtest::StdoutCapture out;
        EXPECT_FALSE(zr::writeConfigXML(path, record));
        EXPECT_EQ(out.text(), "[ERROR]    Error creating xml writer\n[ERROR]    Could not write " + path +
                                  ": No such file or directory\n");
        struct stat st;
        // A non-zero stat result shows that the failed write left nothing at the path.
        EXPECT_NE(::stat(path.c_str(), &st), 0);
    }
    {
        zrtest::StdoutCapture out;
        // On Linux /dev/full opens normally but fails writes with "No space left on device", so
        // this reaches the failure after opening, which has a different first message.
        EXPECT_FALSE(zr::writeConfigXML("/dev/full", record));
        EXPECT_EQ(out.text(), "[ERROR]    Error writing xml file /dev/full\n"
                              "[ERROR]    Could not write /dev/full: No space left on device\n");
    }
}

} // namespace
