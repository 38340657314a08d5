/*
 * Reads XML configuration files into the record of testrecords.h and checks the values it then
 * holds, the return value and the lines printed. The visitor tests use readInto, which wraps a
 * snippet of members in a document, reads it with readConfigXML and returns the output; text that
 * does not convert gives a warning and keeps the old value while the read succeeds. Other tests
 * call readConfigXML directly for files that are refused whole, with the record left as it was,
 * and for entities and inclusions. The last test writes a full record, reads it back and writes it
 * again.
 */
#include "xml/xmldeserializer.h"

#include "testrecords.h"
#include "testsupport.h"
#include "xml/xmlserializer.h"
#include "xml/xmltext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using xmltest::TestRecord;

std::string document(const std::string& members, const char* root = "TestRecord")
{
    return std::string("<?xml version=\"1.0\"?>\n<") + root + ">\n" + members + "\n</" + root + ">\n";
}

// Reads the members into a default record; returns what went to stdout.
std::string readInto(TestRecord& record, const std::string& members, const char* root = "TestRecord")
{
    zrtest::TempDir dir;
    const std::string path = dir.write("c.xml", document(members, root));
    // Opened after the file is written, so the returned text holds the output of the read alone.
    zrtest::StdoutCapture out;
    EXPECT_TRUE(zr::readConfigXML(path, record));
    return out.text();
}

TEST(ComplexTypeVisitor, ScalarConversions)
{
    struct Case {
        const char* members;
        // A plain function pointer is enough, since the lambdas below capture nothing and convert
        // to it. Each one renders its member as text, so a single table can hold cases of
        // different types.
        std::string (*get)(const TestRecord&);
        const char* value;
        std::string output;
    };
    auto i = [](const TestRecord& r) { return std::to_string(r.i.value); };
    auto u = [](const TestRecord& r) { return std::to_string(r.u.value); };
    auto b = [](const TestRecord& r) { return std::string(r.b.value ? "true" : "false"); };
    auto f = [](const TestRecord& r) { return zr::floatText(r.f.value, zr::FloatTextStyle::RoundTrip); };
    auto s = [](const TestRecord& r) { return "[" + r.s.value + "]"; };
    // The warning names the text and the value the setting keeps.
    const auto warning = [](const char* name, const char* text, const char* takes, const char* kept) {
        return std::string("[WARNING]  Type conversion error when assigning value ") + name + ": " + text + " is not "
               + takes + "; " + name + " stays " + kept + "\n";
    };
    // The bounds are those of a 32-bit int and unsigned int: 3000000000 is refused for i and read
    // for u.
    const char* const integer = "a whole number from -2147483648 to 2147483647";
    const char* const count = "a whole number from 0 to 4294967295";
    // White space around a number is accepted, but a blank before a bool is not. A number may use
    // an exponent as long as the result is whole, so -4e1 is -40. With a repeated element the last
    // valid text wins: true followed by flase keeps true, and the warning names that current
    // value, not the default false. A comma is no decimal point, and 1e999 is refused as beyond
    // the range of float.
    const Case cases[] = {
        {"<i> 42 </i>", i, "42", ""},
        {"<i>42abc</i>", i, "7", warning("i", "\"42abc\"", integer, "7")},
        {"<i>abc</i>", i, "7", warning("i", "\"abc\"", integer, "7")},
        {"<i>3000000000</i>", i, "7", warning("i", "\"3000000000\"", integer, "7")},
        {"<i><!--c-->5</i>", i, "7", warning("i", "\"c\"", integer, "7")}, // the comment is the text
        {"<i>1<!--c-->5</i>", i, "1", ""},
        {"<i><e/>5</i>", i, "7", warning("i", "\"\"", integer, "7")}, // an element first: empty text
        {"<i>-4e1</i>", i, "-40", ""},
        {"<u>3000000000</u>", u, "3000000000", ""},
        {"<u>-1</u>", u, "8", warning("u", "\"-1\"", count, "8")},
        {"<b>1</b>", b, "true", ""},
        {"<b>0</b><b>true</b>", b, "true", ""},
        {"<b>True</b>", b, "false", warning("b", "\"True\"", "true, false, 1 or 0", "false")},
        {"<b>ture</b>", b, "false", warning("b", "\"ture\"", "true, false, 1 or 0", "false")},
        {"<b>true</b><b>flase</b>", b, "true", warning("b", "\"flase\"", "true, false, 1 or 0", "true")},
        {"<b> true</b>", b, "false", warning("b", "\" true\"", "true, false, 1 or 0", "false")},
        {"<b>2</b>", b, "false", warning("b", "\"2\"", "true, false, 1 or 0", "false")},
        {"<f>2.5e</f>", f, "0.5", warning("f", "\"2.5e\"", "a finite number", "0.5")},
        {"<f>1,5</f>", f, "0.5", warning("f", "\"1,5\"", "a finite number", "0.5")},
        {"<f>\n 2.5E+1 \n</f>", f, "25", ""},
        {"<f>1e999</f>", f, "0.5", warning("f", "\"1e999\"", "a finite number", "0.5")},
        {"<s>\n\tword\n</s>", s, "[\n\tword\n]", ""},
        {"<s></s>", s, "[]", ""},
        {"<s/>", s, "[]", ""},
        {"<s><![CDATA[a<b]]></s>", s, "[a<b]", ""},
        {"<s>a</s><s>b</s>", s, "[b]", ""},
        {"<!-- first --><i>9</i><!-- between --><s>q</s>", s, "[q]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // A new record for each row, so a refused text falls back on the defaults and no row sees
        // an earlier one's value.
        TestRecord record;
        EXPECT_EQ(readInto(record, c.members), c.output);
        EXPECT_EQ(c.get(record), c.value);
    }
}

// An enumeration's text is a name as listed: the warning lists the names
// and the value kept; a case-folding table takes any case.
TEST(ComplexTypeVisitor, EnumWarningNamesTheTextAndTheValueKept)
{
    // The record is shared by both reads: the first sets Gamma and one, and those, not the
    // defaults beta and two, are the values the warnings of the second must name.
    TestRecord record;
    EXPECT_EQ(readInto(record, "<mode>Gamma</mode><folded>ONE</folded>"), "");
    EXPECT_EQ(record.mode.getValue(), xmltest::ModeGamma);
    EXPECT_EQ(record.folded.getValue(), xmltest::FoldedOne);
    // No white space is stripped from a name, so beta with a leading blank is refused. The names
    // are listed in byte order, with upper case first, and those of the folding table in lower
    // case.
    EXPECT_EQ(readInto(record, "<mode>delta</mode><mode> beta</mode><folded>three</folded>"),
              "[WARNING]  Type conversion error when assigning value mode: \"delta\" is not Gamma, alpha or beta; "
              "mode stays Gamma\n"
              "[WARNING]  Type conversion error when assigning value mode: \" beta\" is not Gamma, alpha or beta; "
              "mode stays Gamma\n"
              "[WARNING]  Type conversion error when assigning value folded: \"three\" is not one or two; "
              "folded stays one\n");
    EXPECT_EQ(record.mode.getValue(), xmltest::ModeGamma);
}

TEST(ComplexTypeVisitor, RecordMessages)
{
    TestRecord record;
    // A wrong root name brings a warning, yet the members under it are read: i becomes 3.
    EXPECT_EQ(readInto(record, "<i>3</i>", "Foo"),
              "[WARNING]  Trying to assign a node of type Foo to a node named TestRecord\n");
    EXPECT_EQ(record.i.value, 3);
    // Of the unknown members just X, which has content, is reported; the empty Y and Z pass in
    // silence.
    EXPECT_EQ(readInto(record, "<X>1</X><Y/><Z></Z><i>4</i>"),
              "[WARNING]  Unknown member X of complex type TestRecord\n");
    EXPECT_EQ(record.i.value, 4);
    EXPECT_EQ(readInto(record, "<Inner><count>5</count><bogus>1</bogus></Inner>"),
              "[WARNING]  Unknown member bogus of complex type Inner\n");
    EXPECT_EQ(record.inner.count.value, 5);
    EXPECT_EQ(record.inner.label.value, "x");
}

TEST(ComplexTypeVisitor, CompoundValues)
{
    struct Case {
        const char* members;
        float r, g, b, a;
        const char* output;
    };
    // A component that is no number keeps the whole value, with a warning.
    const char* const kept = "[WARNING]  Type conversion error when assigning value color: \"x\" is not a finite "
                             "number; color stays (0.2500, 0.5000, 0.7500, 1.0000)\n";
    // A value that is read at all starts from zeros, not from the old value: r alone gives (1, 0,
    // 0, 0). Text without component elements therefore gives all zeros, while an element with no
    // content leaves the default. One bad component refuses the whole value, even though g was
    // valid, and a repeated component takes its last text.
    const Case cases[] = {
        {"<color><r>1</r></color>", 1, 0, 0, 0, ""},
        {"<color></color>", 0.25f, 0.5f, 0.75f, 1, ""}, // empty: not visited
        {"<color> </color>", 0, 0, 0, 0, ""},
        {"<color>1 1 1 1</color>", 0, 0, 0, 0, ""},
        {"<color><r>x</r><g>1</g><R>1</R></color>", 0.25f, 0.5f, 0.75f, 1, kept},
        {"<color><g>1</g><R>x</R></color>", 0, 1, 0, 0, ""}, // a misspelt component is not read
        {"<color><r>1</r><r>2</r><b> 3 </b><a>4e-1</a></color>", 2, 0, 3, 0.4f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        TestRecord record;
        EXPECT_EQ(readInto(record, c.members), c.output);
        EXPECT_EQ(record.color.value.r, c.r);
        EXPECT_EQ(record.color.value.g, c.g);
        EXPECT_EQ(record.color.value.b, c.b);
        EXPECT_EQ(record.color.value.a, c.a);
    }
    TestRecord record;
    // 3.9 is not cut to 3: the component is refused, and with it the valid y, so the pair stays
    // (640, 480).
    EXPECT_EQ(readInto(record, "<v2i><x>3.9</x><y>-2</y></v2i>"),
              "[WARNING]  Type conversion error when assigning value v2i: \"3.9\" is not a whole number from "
              "-2147483648 to 2147483647; v2i stays (640, 480)\n");
    EXPECT_EQ(record.v2i.value, zr::Vec2<int>(640, 480));
    // 3e0 is a whole number in exponent form, so it is read as 3. The components left out, such as
    // x and y of v3f, become 0 and lose their defaults.
    readInto(record, "<v2i><x>3e0</x><y>-2</y></v2i><v3f><z>2</z></v3f><rgb><g>5</g></rgb>"
                     "<v2f><y>0.25</y></v2f>");
    EXPECT_EQ(record.v2i.value, zr::Vec2<int>(3, -2));
    EXPECT_EQ(record.v3f.value, zr::Vec3<float>(0, 0, 2));
    EXPECT_EQ(record.rgb.value.r, 0.0f);
    EXPECT_EQ(record.rgb.value.g, 5.0f);
    EXPECT_EQ(record.v2f.value, zr::Vec2<float>(0, 0.25f));
}

// Builds a matrix element in which a cell holds 10 * r + c, so the cell in row 2, column 3 is 23
// and a swapped row and column would show. A text given as bad replaces the one in row 1, column
// 2, counted from 0, which exists from a size of 2 by 3 upwards.
std::string matrixText(int rows, int columns, const char* bad = nullptr)
{
    std::string text = "<m>";
    for (int r = 0; r < rows; ++r) {
        text += "<r>";
        for (int c = 0; c < columns; ++c)
            text += "<c>" + ((bad && r == 1 && c == 2) ? std::string(bad) : std::to_string(10 * r + c)) +
                    "</c>";
        text += "</r>";
    }
    return text + "</m>";
}

TEST(ComplexTypeVisitor, MatrixRule)
{
    {
        TestRecord record;
        // One row and one column too many: the extras are ignored and the first 4 by 4 cells are
        // taken.
        readInto(record, matrixText(5, 5));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(record.m.value(r, c), float(10 * r + c));
    }
    // Too few rows or too few columns leave the matrix as it was, without a warning; the whole
    // matrix is kept, not only the missing part.
    const std::string unchanged[] = {matrixText(1, 3), matrixText(4, 3), matrixText(3, 4)};
    for (const std::string& text : unchanged) {
        SCOPED_TRACE(text);
        TestRecord record;
        EXPECT_EQ(readInto(record, text), "");
        EXPECT_EQ(record.m.value, zr::Mtx4<float>::identity());
    }
    // A cell that is no number says so.
    for (const char* bad : {"x", "", "1,5"}) {
        SCOPED_TRACE(bad);
        TestRecord record;
        // The size is right here, so the one bad cell is what refuses the matrix. The message does
        // not print the old value, as it does for the smaller types.
        EXPECT_EQ(readInto(record, matrixText(4, 4, bad)),
                  std::string("[WARNING]  Type conversion error when assigning value m: \"") + bad
                      + "\" is not a finite number; m stays as it was\n");
        EXPECT_EQ(record.m.value, zr::Mtx4<float>::identity());
    }
}

TEST(ComplexTypeVisitor, Lists)
{
    TestRecord record;
    // An entry present before the read shows that reading appends: old stays first, and a second
    // names element adds to the list instead of replacing it.
    zr::ZRCType<std::string> existing("element", "old");
    record.names.add(&existing);
    // For the list of strings the child's name is not checked, so other becomes an entry without a
    // warning. For the list of records, Wrong is warned about but still added, with its count of
    // 2.
    EXPECT_EQ(readInto(record, "<names><element>a</element>\n<other>b</other><element/>"
                               "<element></element></names><names><element>c</element></names>"
                               "<entries><Inner><count>1</count></Inner><Wrong><count>2</count></Wrong>"
                               "</entries>"),
              "[WARNING]  Trying to assign a node of type Wrong to a node named Inner\n");
    std::vector<std::string> names;
    for (unsigned i = 0; i < record.names.size(); ++i)
        names.push_back(record.names.at(int(i))->toString());
    EXPECT_EQ(names, (std::vector<std::string>{"old", "a", "b", "", "", "c"}));
    ASSERT_EQ(record.entries.size(), 2u);
    EXPECT_EQ(static_cast<xmltest::Inner*>(record.entries.at(0))->count.value, 1);
    EXPECT_EQ(static_cast<xmltest::Inner*>(record.entries.at(1))->count.value, 2);
}

TEST(readConfigXML, MissingFileLeavesTheTargetUntouched)
{
    TestRecord record;
    // 99 differs from the default 7, so a reset to the defaults would be noticed as well.
    record.i.value = 99;
    zrtest::StdoutCapture out;
    EXPECT_FALSE(zr::readConfigXML("/nonexistent/c.xml", record));
    EXPECT_EQ(out.text(), "[ERROR]    Error opening file /nonexistent/c.xml in xmlsource\n"
                          "[ERROR]    Could not read /nonexistent/c.xml: No such file or directory\n");
    EXPECT_EQ(record.i.value, 99);
}

// A reference to an entity of the document's own DOCTYPE reads as the
// entity's text. What cannot be read as text refuses the whole file with a
// line that names the reason, the target untouched: an external entity
// (never loaded), one the document does not declare, text past the bound
// for one entity, one element or the whole document, and an XInclude
// inclusion. CDATA is text wherever text is read.
// Declarations of a chain e1 -> e2 -> ... -> e<n> of n entities, e<n>
// standing for "end".
std::string chain(int n)
{
    std::string declarations;
    // chain(3) declares e1 as a reference to e2, e2 as one to e3, and e3 as the text end. Starting
    // at e1 therefore goes through n entities, starting at e2 through n - 1.
    for (int i = 1; i <= n; ++i)
        declarations += "<!ENTITY e" + std::to_string(i) + " \""
                        + (i < n ? "&e" + std::to_string(i + 1) + ";" : std::string("end")) + "\">";
    return declarations;
}

TEST(readConfigXML, EntitiesOfTheDocumentReadAsTheirText)
{
    // 1 << 20 is 1048576, the bound in bytes. An entity of one byte less is read, one of exactly
    // this size is refused.
    const std::string mebi(1 << 20, 'a');
    // 600 << 10 is 614400 bytes, below the bound once; two references make 1228800 and pass it.
    const std::string kib600(600 << 10, 'a');
    // Below the bound for one entity and for one element, so two elements holding it pass just the
    // limit for the whole document, at 2000000 bytes.
    const std::string million(1000000, 'a');
    const char* const xinclude = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
    const struct {
        const char* name;
        // What follows the root name in the DOCTYPE; empty means the document has none.
        std::string doctype;
        std::string members;
        // The refusal after "Unable to read file <path>: ", empty when read;
        // "{path}" in `library` stands for the file.
        std::string refusal;
        // Null in the rows that are refused; the loop then compares the record with a default one.
        std::function<void(const TestRecord&)> check;
        // Lines printed ahead of the refusal, or the whole output when the file is read.
        std::string library = "";
    } cases[] = {
        {"a text member", "[<!ENTITY n \"lightmap\">]", "<s>&n;</s>", "",
         [](const TestRecord& r) { EXPECT_EQ(r.s.value, "lightmap"); }},
        {"text around entities", "[<!ENTITY n \"light\"><!ENTITY m \"&n;map\">]", "<s>a &n;-&m;</s>", "",
         [](const TestRecord& r) { EXPECT_EQ(r.s.value, "a light-lightmap"); }},
        {"a number", "[<!ENTITY n \"42\">]", "<i>&n;</i>", "", [](const TestRecord& r) { EXPECT_EQ(r.i.value, 42); }},
        {"a component", "[<!ENTITY two \"2\">]", "<v3f><z>&two;</z></v3f>", "",
         [](const TestRecord& r) { EXPECT_EQ(r.v3f.value, zr::Vec3<float>(0, 0, 2)); }},
        {"an entity of 1 MiB less its reference", "[<!ENTITY n \"" + mebi.substr(1) + "\">]", "<s>&n;</s>", "",
         [&](const TestRecord& r) { EXPECT_EQ(r.s.value, mebi.substr(1)); }},
        {"CDATA in components", "", "<v2i><x>7</x><y><![CDATA[128]]></y></v2i><color><g><![CDATA[0.5]]></g></color>"
         "<v3f><x> <![CDATA[2]]></x></v3f>", "",
         [](const TestRecord& r) {
             EXPECT_EQ(r.v2i.value, zr::Vec2<int>(7, 128));
             EXPECT_EQ(r.color.value.g, 0.5f);
             EXPECT_EQ(r.v3f.value, zr::Vec3<float>(2, 0, 0));
         }},
        {"CDATA in a value", "", "<i><![CDATA[12]]></i><s><![CDATA[a<b]]></s>", "",
         [](const TestRecord& r) {
             EXPECT_EQ(r.i.value, 12);
             EXPECT_EQ(r.s.value, "a<b");
         }},
        {"an external entity", "[<!ENTITY n SYSTEM \"n.txt\">]", "<s>&n;</s>",
         "it uses the external entity 'n', which is not read", nullptr},
        {"an entity of 2 MiB", "[<!ENTITY n \"" + mebi + mebi + "\">]", "<s>&n;</s>",
         "the text of its entity 'n' passes 1048576 bytes", nullptr},
        {"an entity of 1 MiB and its reference", "[<!ENTITY n \"" + mebi + "\">]", "<s>&n;</s>",
         "the text of its entity 'n' passes 1048576 bytes", nullptr},
        {"an element of three references to 600 KiB", "[<!ENTITY n \"" + kib600 + "\">]", "<s>&n;&n;&n;</s>",
         "the text of its element <s> on line 3 passes 1048576 bytes", nullptr},
        {"an element of 1 MiB of text and a reference", "[<!ENTITY n \"\">]", "<s>" + mebi + "&n;</s>",
         "the text of its element <s> on line 3 passes 1048576 bytes", nullptr},
        {"CDATA and an entity past the bound in a component", "[<!ENTITY n \"" + kib600 + "\">]",
         "<v3f><x><![CDATA[" + kib600 + "]]>&n;</x></v3f>",
         "the text of its element <x> on line 3 passes 1048576 bytes", nullptr},
        {"an entity of a million bytes in two elements", "[<!ENTITY n \"" + million + "\">]",
         "<s>&n;</s><t>&n;</t>", "the text its entities stand for passes 1048576 bytes in all", nullptr},
        {"an entity no DTD read declares", " SYSTEM \"x.dtd\"", "<s>&n;</s>",
         "it uses the entity 'n', which it does not declare", nullptr,
         "[ERROR]    {path}:3: Entity 'n' not defined\n"},
        // An entity's text is read as text only: one that holds an element
        // refuses its file wherever it stands, and everything an entity
        // holds is checked, whatever comes first in it.
        {"an entity holding an element in a text", "[<!ENTITY s \"<b>light</b>map\">]", "<s>&s;</s>",
         "its entity 's' holds the element <b>, which is not read", nullptr},
        {"an entity holding the components", "[<!ENTITY m \"<x>64</x><y>32</y>\">]", "<v2i>&m;</v2i>",
         "its entity 'm' holds the element <x>, which is not read", nullptr},
        {"an entity holding members", "[<!ENTITY m \"<i>5</i>\">]", "&m;<s>x</s>",
         "its entity 'm' holds the element <i>, which is not read", nullptr},
        {"an entity holding an element within an entity", "[<!ENTITY b \"<b/>\"><!ENTITY n \"a&b;\">]",
         "<s>&n;</s>", "its entity 'b' holds the element <b>, which is not read", nullptr},
        {"an external entity behind an element", "[<!ENTITY n SYSTEM \"n.txt\"><!ENTITY h \"<b/>&n;\">]",
         "<s>&h;</s>", "it uses the external entity 'n', which is not read", nullptr},
        // A comment or processing instruction ends a value, also where an
        // entity holds it.
        {"a comment within a value", "", "<i>1<!--c-->7</i><s>a<?p x?>b</s>", "",
         [](const TestRecord& r) {
             EXPECT_EQ(r.i.value, 1);
             EXPECT_EQ(r.s.value, "a");
         }},
        {"a comment within an entity", "[<!ENTITY c \"1<!--c-->7\">]", "<i>&c;7</i><s>&c;tail</s>", "",
         [](const TestRecord& r) {
             EXPECT_EQ(r.i.value, 1);
             EXPECT_EQ(r.s.value, "1");
         }},
        // No parameter-entity reference is read: the library would expand
        // it in the document type, before any bound of ours. Declared and
        // not referenced, one changes nothing.
        {"a parameter entity referenced once", "[\n<!ENTITY % p \"<!ENTITY n 'x'>\">\n%p;]", "<s>&n;</s>",
         "it references the parameter entity 'p' on line 4, which is not read", nullptr},
        {"a parameter entity of 1 MB referenced 1000 times", "[\n<!ENTITY % p \"<!ENTITY n '" + million + "'>\">\n"
         + [] { std::string refs; for (int i = 0; i < 1000; ++i) refs += "%p;\n"; return refs; }() + "]", "<s>&n;</s>",
         "it references the parameter entity 'p' on line 4, which is not read", nullptr},
        {"a parameter entity declared only", "[<!ENTITY % p \"<!ENTITY n 'x'>\"><!ENTITY n \"y\">]", "<s>&n;</s>", "",
         [](const TestRecord& r) { EXPECT_EQ(r.s.value, "y"); }},
        // Entities nest as deep as ENTITY_NESTING_LIMIT wherever they are
        // referenced; one deeper, or a loop, is refused at the reference,
        // before the library expands it.
        {"a chain as deep as entities nest", "[" + chain(zr::ENTITY_NESTING_LIMIT) + "]",
         "<s>&e1;</s><t>&e2;</t>", "",
         [](const TestRecord& r) {
             EXPECT_EQ(r.s.value, "end");
             EXPECT_EQ(r.t.value, "end");
         }},
        {"a chain as deep as entities nest in an attribute", "[" + chain(zr::ENTITY_NESTING_LIMIT) + "]",
         "<s a=\"&e1;\">&e1;</s>", "", [](const TestRecord& r) { EXPECT_EQ(r.s.value, "end"); }},
        {"a chain one deeper", "[" + chain(zr::ENTITY_NESTING_LIMIT + 1) + "]", "<s>&e1;</s>",
         "its entity 'e1', referenced on line 3, nests entities more than 8 deep", nullptr},
        {"a chain of 20", "[" + chain(20) + "]", "\n<s>&e3;</s>",
         "its entity 'e3', referenced on line 4, nests entities more than 8 deep", nullptr},
        {"a chain one deeper in an attribute", "[" + chain(zr::ENTITY_NESTING_LIMIT + 1) + "]",
         "<s a=\"&e1;\">x</s>", "its entity 'e1', referenced on line 3, nests entities more than 8 deep", nullptr},
        {"a loop", "[<!ENTITY a \"&b;\"><!ENTITY b \"x&a;\">]", "<s>&a;</s>",
         "its entity 'a', referenced on line 3, nests entities more than 8 deep", nullptr},
        // An inclusion is read: a text inclusion stands as the value's text,
        // an included document as the members it holds.
        {"a text inclusion", "", std::string("<s><xi:include ") + xinclude + " href=\"n.txt\" parse=\"text\"/></s>", "",
         [](const TestRecord& r) { EXPECT_EQ(r.s.value, "secret"); }, "[INFO]     Did XInclude inclusions\n"},
        {"a member included", "", std::string("<xi:include ") + xinclude + " href=\"member.xml\"/><t>b</t>", "",
         [](const TestRecord& r) {
             EXPECT_EQ(r.inner.count.value, 9);
             EXPECT_EQ(r.t.value, "b");
         },
         "[INFO]     Did XInclude inclusions\n"},
        {"an inclusion within an entity",
         "[<!ENTITY inc \"<xi:include xmlns:xi='http://www.w3.org/2001/XInclude' href='n.txt' parse='text'/>\">]",
         "<s>&inc;</s>",
         "its entity 'inc' holds the element <include>, which is not read", nullptr},
        {"a document that includes itself", "", std::string("<xi:include ") + xinclude + " href=\"c.xml\"/>",
         "its XInclude inclusion on line 3 includes 'c.xml', which is being read already: a loop", nullptr,
         "[ERROR]    XInclude processing failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        // The word secret may reach a value through the text inclusion alone. The row with the
        // external entity names the same file and must be refused without loading it.
        dir.write("n.txt", "secret");
        dir.write("member.xml", "<Inner><count>9</count></Inner>");
        dir.write("x.dtd", "<!ENTITY n \"dtd\">");
        zrtest::ScopedCwd cwd(dir.path());
        const std::string path = dir.write("c.xml", "<?xml version=\"1.0\"?>\n"
                                                    + (c.doctype.empty() ? "" : "<!DOCTYPE TestRecord" + c.doctype + ">")
                                                    + "\n<TestRecord>" + c.members + "</TestRecord>\n");
        TestRecord record;
        zrtest::StdoutCapture out;
        EXPECT_EQ(zr::readConfigXML(path, record), c.refusal.empty());
        std::string expected = c.library;
        if (expected.find("{path}") != std::string::npos)
            expected.replace(expected.find("{path}"), 6, path);
        if (!c.refusal.empty())
            expected += "[ERROR]    Unable to read file " + path + ": " + c.refusal + "\n";
        // The output is cut to 2000 characters because the texts here run to megabytes, and a
        // failure that echoed one would flood the report. The expected text must not be longer
        // than that.
        EXPECT_EQ(out.text().substr(0, 2000), expected);
        if (c.check) {
            c.check(record);
        } else {
            // Nothing may be left assigned by a refused file: in the row with two elements the
            // bound is passed at t, yet s must still hold its default.
            const TestRecord untouched;
            EXPECT_EQ(record.s.value, untouched.s.value);
            EXPECT_EQ(record.t.value, untouched.t.value);
            EXPECT_EQ(record.v3f.value, untouched.v3f.value);
        }
    }
}

TEST(readConfigXML, RoundTripKeepsEveryValue)
{
    TestRecord source;
    // This value needs more than six significant digits in the file to come back as the same
    // float.
    source.f.value = 0.1234567f;
    source.u.value = 16777216u;
    // Written as a difference because 2147483648 does not fit a 32-bit int; the result is the
    // smallest one, -2147483648.
    source.i.value = -2147483647 - 1;
    source.s.value = "";
    source.t.value = " spaced\tout & <odd> ";
    source.b.value = true;
    source.mode.setValue(xmltest::ModeAlpha);
    source.folded.setValue(xmltest::FoldedOne);
    // The values try a fraction without a finite binary form, the sign of zero, a very small
    // number and one close to the largest float, about 3.4e38.
    source.color.value = zr::Color{1.0f / 3.0f, -0.0f, 1e-30f, 3e38f};
    source.rgb.value = zr::_RGB<float>{16777216.0f, 0.2f, 0.3f};
    source.v2i.value = zr::Vec2<int>(-1, 2147483647);
    source.v2f.value = zr::Vec2<float>(1e-7f, 2.0f / 3.0f);
    // 16777217 is 2 to the 24th plus 1, which a float cannot hold; it is rounded to 16777216 here
    // already, and the copy is compared with that.
    source.v3f.value = zr::Vec3<float>(1.5f, -2.25f, 16777217.0f);
    for (int k = 0; k < 16; ++k)
        source.m.value.m[k] = float(k) / 7.0f;
    source.m.value.m[12] = 5.0f;
    source.inner.count.value = 11;
    source.inner.label.value = "";
    for (const char* text : {"one", "", "three"}) {
        zr::ZRCType<std::string> entry("element", text);
        source.names.add(&entry);
    }
    for (int k = 0; k < 2; ++k) {
        xmltest::Inner entry;
        entry.count.value = 20 + k;
        entry.label.value = k ? "" : "L";
        source.entries.add(&entry);
    }

    zrtest::TempDir dir;
    ASSERT_TRUE(zr::writeConfigXML(dir.file("1.xml"), source));
    TestRecord copy;
    // Opened after the first write, so the empty output is that of the read; the second write
    // comes after the check.
    zrtest::StdoutCapture out;
    ASSERT_TRUE(zr::readConfigXML(dir.file("1.xml"), copy));
    EXPECT_EQ(out.text(), "");
    ASSERT_TRUE(zr::writeConfigXML(dir.file("2.xml"), copy));
    // Equal bytes show that nothing the writer prints was changed by the read. The checks below
    // are still needed, since a value that both writes lose alike would not show here.
    EXPECT_EQ(zrtest::readFile(dir.file("1.xml")), zrtest::readFile(dir.file("2.xml")));

    EXPECT_EQ(copy.f.value, 0.1234567f);
    EXPECT_EQ(copy.u.value, 16777216u);
    EXPECT_EQ(copy.i.value, source.i.value);
    EXPECT_EQ(copy.s.value, "");
    EXPECT_EQ(copy.t.value, source.t.value);
    EXPECT_TRUE(copy.b.value);
    EXPECT_EQ(copy.mode.getValue(), xmltest::ModeAlpha);
    EXPECT_EQ(copy.folded.getValue(), xmltest::FoldedOne);
    // Compares bytes because == takes -0.0f and 0.0f as equal and would not notice a lost sign.
    EXPECT_EQ(std::memcmp(&copy.color.value, &source.color.value, sizeof(zr::Color)), 0);
    EXPECT_EQ(copy.rgb.value.r, 16777216.0f);
    EXPECT_EQ(copy.rgb.value.b, 0.3f);
    EXPECT_EQ(copy.v2i.value, source.v2i.value);
    EXPECT_EQ(copy.v2f.value, source.v2f.value);
    EXPECT_EQ(copy.v3f.value, source.v3f.value);
    EXPECT_EQ(copy.m.value, source.m.value);
    EXPECT_EQ(copy.inner.count.value, 11);
    EXPECT_EQ(copy.inner.label.value, "");
    // A wrong count stops the test here, so the calls of at below do not reach past the end.
    ASSERT_EQ(copy.names.size(), 3u);
    EXPECT_EQ(copy.names.at(1)->toString(), "");
    EXPECT_EQ(copy.names.at(2)->toString(), "three");
    ASSERT_EQ(copy.entries.size(), 2u);
    EXPECT_EQ(static_cast<xmltest::Inner*>(copy.entries.at(1))->count.value, 21);
    EXPECT_EQ(static_cast<xmltest::Inner*>(copy.entries.at(0))->label.value, "L");
}

} // namespace
