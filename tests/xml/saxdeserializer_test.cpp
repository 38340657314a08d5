/*
 * Runs small scene documents through the SAX reader and checks the objects it builds, the warnings
 * it prints and the memory it releases. For each known object element the reader asks a factory
 * for a record, fills it from the child elements and has the factory turn it into a compact, which
 * here keeps a copy of the record. Most tests go through parseScene, which also checks the counts
 * of live factories and records. Members a document does not set keep the defaults of TestRecord,
 * and many expectations rest on them.
 */
#include "xml/saxdeserializer.h"

#include "testrecords.h"
#include "testsupport.h"
#include "xml/xmlnumber.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using xmltest::TestRecord;

// Shared by all tests in the process; parseScene expects both back at zero once its reader is
// gone, so a leak in one test can also fail later ones.
int liveFactories = 0;
int liveRecords = 0;

// Counts the records made by create(). It does not override clone(), so the copies held by
// compacts stay out of the count.
class CountedRecord : public TestRecord {
public:
    CountedRecord() { ++liveRecords; }
    ~CountedRecord() override { --liveRecords; }
};

// A compact object keeping a copy of the whole record and the factory's tag.
struct TestCompact : zr::SceneCompactBase {
    std::string tag;
    std::unique_ptr<TestRecord> record;
};

class TestFactory : public zr::XMLFactoryBase {
public:
    explicit TestFactory(std::string tag) : m_tag(std::move(tag)) { ++liveFactories; }
    ~TestFactory() override { --liveFactories; }
    zr::ZRCComplexType* create() override { return new CountedRecord; }
    zr::SceneCompactBase* createCompact(const zr::ZRCComplexType* record) override
    {
        auto* compact = new TestCompact;
        compact->tag = m_tag;
        // A copy is needed because the reader's own record is gone by the time the compacts are
        // looked at.
        compact->record.reset(static_cast<TestRecord*>(record->clone()));
        return compact;
    }

private:
    std::string m_tag;
};

struct Parsed {
    bool result = false;
    std::string output;
    std::vector<std::unique_ptr<TestCompact>> compacts;
};

Parsed parseScene(const std::string& content)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("scene.xml", content);
    Parsed parsed;
    std::vector<zr::SceneCompactBase*> results;
    {
        // The block ends the reader's life before the counts are checked: it owns the registered
        // factories, and they must be gone with it.
        zr::XMLSAXDeserializer reader;
        reader.registerFactory("Obj", new TestFactory("first"));
        reader.registerFactory("Light", new TestFactory("light"));
        reader.registerFactory("Obj", new TestFactory("Obj")); // replaces the first
        // Three were created, so registering a second factory for Obj must have deleted the first
        // at once.
        EXPECT_EQ(liveFactories, 2);
        zrtest::StdoutCapture out;
        parsed.result = reader.parseFile(path, results);
        parsed.output = out.text();
    }
    EXPECT_EQ(liveFactories, 0);
    EXPECT_EQ(liveRecords, 0);
    for (zr::SceneCompactBase* c : results)
        parsed.compacts.emplace_back(static_cast<TestCompact*>(c));
    return parsed;
}

TEST(XMLSAXDeserializer, ObjectsInDocumentOrder)
{
    const Parsed p = parseScene("<ZRScene a=\"1\">\n"
                                "  <Obj x=\"y\"><i v=\"9\">1</i>stray text<s>one</s></Obj>\n"
                                "  <Light><i>2</i><i>22</i></Light>\n"
                                "  <Obj><i>3</i></Obj>\n"
                                "</ZRScene>\n");
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.output, "");
    ASSERT_EQ(p.compacts.size(), 3u);
    EXPECT_EQ(p.compacts[0]->tag, "Obj");
    EXPECT_EQ(p.compacts[0]->record->i.value, 1);
    EXPECT_EQ(p.compacts[0]->record->s.value, "one");
    EXPECT_EQ(p.compacts[1]->tag, "light");
    EXPECT_EQ(p.compacts[1]->record->i.value, 22); // given twice: the later
    EXPECT_EQ(p.compacts[2]->record->i.value, 3);
    // Shows the default: each object starts from a new record, so the "one" of the first object
    // does not carry over.
    EXPECT_EQ(p.compacts[2]->record->s.value, "persp");
}

// Unknown names give one warning and leave the result true. An unknown document element or object
// is skipped with all it contains, so the Obj inside Cam yields nothing and only the 4 remains. An
// unknown member is not: the i inside bogus still sets the object's i to 5.
TEST(XMLSAXDeserializer, UnknownNames)
{
    struct Case {
        const char* name;
        const char* content;
        bool result;
        const char* output;
        std::vector<int> values; // i of each compact
    };
    const Case cases[] = {
        {"document element", "<Scene><Obj><i>1</i></Obj></Scene>", true,
         "[XMLSAXParser] Unknown node: Scene\n", {}},
        {"document element in other case", "<ZRscene><Obj><i>1</i></Obj></ZRscene>", true,
         "[XMLSAXParser] Unknown node: ZRscene\n", {}},
        {"object without factory", "<ZRScene><Cam><Obj><x><y/></x></Obj></Cam><Obj><i>4</i></Obj></ZRScene>",
         true, "[XMLSAXParser] Unknown node: Cam\n", {4}},
        {"member unknown, nested tag a member",
         "<ZRScene><Obj><bogus><i>5</i></bogus><s>t</s></Obj></ZRScene>", true,
         "[XMLSAXParser] Unknown node: bogus\n", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parseScene(c.content);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.output, c.output);
        std::vector<int> values;
        for (const auto& compact : p.compacts)
            values.push_back(compact->record->i.value);
        EXPECT_EQ(values, c.values);
    }
}

// The object finished before the error stays in the list, while the unfinished one is dropped and
// its record freed, which parseScene checks by count. The inputs break off inside a matrix, close
// s with the wrong tag, use the nbsp entity, which XML does not predefine, or use declared
// entities.
TEST(XMLSAXDeserializer, BrokenFileReleasesTheUnfinishedObject)
{
    // The last case nests far deeper than the parser allows.
    const char* const broken[] = {
        "<ZRScene><Obj><i>1</i></Obj><Obj><m><r><c>1</c><c>2",
        "<ZRScene><Obj><i>1</i></Obj><Obj><i>2</i><s>x</Obj></ZRScene>",
        "<ZRScene><Obj><i>1</i></Obj><Obj><s>&nbsp;</s></Obj></ZRScene>",
        // Declared entities are never substituted: a use is an error.
        "<!DOCTYPE ZRScene [<!ENTITY e \"x\"><!ENTITY f \"&e;&e;\">]>"
        "<ZRScene><Obj><i>1</i></Obj><Obj><s>&f;</s></Obj></ZRScene>",
    };
    std::string deep = "<ZRScene><Obj><i>1</i></Obj><Obj><s>";
    for (int k = 0; k < 5000; ++k)
        deep += "<d>";
    const std::string cases[] = {broken[0], broken[1], broken[2], broken[3], deep};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.substr(0, 80));
        const Parsed p = parseScene(content);
        EXPECT_FALSE(p.result);
        ASSERT_EQ(p.compacts.size(), 1u); // only the object finished before
        EXPECT_EQ(p.compacts[0]->record->i.value, 1);
    }
}

TEST(XMLSAXDeserializer, AppendsToTheListAndCanParseAgain)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("scene.xml", "<ZRScene><Obj><i>6</i></Obj></ZRScene>");
    TestCompact existing;
    std::vector<zr::SceneCompactBase*> results{&existing};
    zr::XMLSAXDeserializer reader;
    reader.registerFactory("Obj", new TestFactory("Obj"));
    EXPECT_TRUE(reader.parseFile(path, results));
    EXPECT_TRUE(reader.parseFile(path, results));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], &existing);
    // Starts at 1 because the first entry is the local object above, which must not be deleted.
    for (size_t k = 1; k < results.size(); ++k) {
        EXPECT_EQ(static_cast<TestCompact*>(results[k])->record->i.value, 6);
        delete results[k];
    }
}

// Parses one object holding `members` and returns its record.
std::unique_ptr<TestRecord> readObject(const std::string& members, std::string& output)
{
    Parsed p = parseScene("<ZRScene><Obj>" + members + "</Obj></ZRScene>");
    EXPECT_TRUE(p.result);
    output = p.output;
    // Gives callers a record to read even when no single object came back, so a failed parse ends
    // in failed checks and not in a null access.
    if (p.compacts.size() != 1)
        return std::unique_ptr<TestRecord>(new TestRecord);
    return std::move(p.compacts[0]->record);
}

TEST(XMLVisitor, ScalarConversions)
{
    struct Case {
        const char* members;
        std::string (*get)(const TestRecord&);
        const char* value;
    };
    auto i = [](const TestRecord& r) { return std::to_string(r.i.value); };
    auto u = [](const TestRecord& r) { return std::to_string(r.u.value); };
    auto f = [](const TestRecord& r) { return zr::floatText(r.f.value, zr::FloatTextStyle::RoundTrip); };
    auto b = [](const TestRecord& r) { return std::string(r.b.value ? "true" : "false"); };
    auto s = [](const TestRecord& r) { return "[" + r.s.value + "]"; };
    // The defaults are 7 for i, 8 for u and 0.5 for f; they stay when a number is missing or out
    // of range, as with 2147483648, one above the largest int. Otherwise reading stops at the
    // first character that does not fit, so 3.7 gives 3 and 0x1F gives 0, while -1 wraps round in
    // the unsigned member. The first no-break space literal is split because the letter a would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"<i>3.7</i>", i, "3"},
        {"<i>0x1F</i>", i, "0"},
        {"<i>-2147483648</i>", i, "-2147483648"},
        {"<i>2147483648</i>", i, "7"},
        {"<i></i>", i, "7"},
        {"<u>-1</u>", u, "4294967295"},
        {"<u>4294967296</u>", u, "8"},
        {"<f>\n  2.5\t</f>", f, "2.5"},
        {"<f>2.5abc</f>", f, "2.5"},
        {"<f>1e999</f>", f, "0.5"},
        {"<f>abc</f>", f, "0.5"},
        {"<b>1abc</b>", b, "true"},
        {"<b> true\n</b>", b, "true"},
        {"<b>TRUE</b>", b, "false"},
        {"<b>2</b>", b, "false"},
        {"<s> \t\n\ra  b\r\n </s>", s, "[a  b]"},
        {"<s>\xC2\xA0" "a\xC2\xA0</s>", s, "[\xC2\xA0" "a\xC2\xA0]"}, // no-break spaces stay
        {"<s>   </s>", s, "[]"},
        {"<s>a &amp; <![CDATA[<b>]]></s>", s, "[a & <b>]"},
        {"<s>x<ignored>y</ignored>z</s>", s, "[xz]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        std::string output;
        const std::unique_ptr<TestRecord> record = readObject(c.members, output);
        EXPECT_EQ(c.get(*record), c.value);
        EXPECT_EQ(output, "");
    }
}

TEST(XMLVisitor, CompoundsRecordsListsAndWarnings)
{
    std::string output;
    // In v3f the later x wins, and the unknown X and the bad z pass without a warning, with y and
    // z at 0. The lists take only children named element, so other and the nested Inner add no
    // entry.
    std::unique_ptr<TestRecord> record =
        readObject("<color><r>1</r><g>1</g><b>1</b></color>"
                   "<v3f><x>1</x><x>2</x><X>5</X><z>bad</z></v3f>"
                   "<v2i><x> 4 </x><y>1.5</y></v2i>"
                   "<mode> Gamma </mode><folded>nine</folded><folded></folded>"
                   "<Inner><count>4</count><X>1</X><label> q </label></Inner>"
                   "<names><element> a </element><other>b</other><element>c</element></names>"
                   "<entries><element><count>5</count></element><Inner><count>6</count></Inner></entries>",
                   output);
    EXPECT_EQ(record->color.value.r, 1.0f);
    EXPECT_EQ(record->color.value.b, 1.0f);
    EXPECT_EQ(record->color.value.a, 0.0f);
    EXPECT_EQ(record->v3f.value, zr::Vec3<float>(2, 0, 0));
    EXPECT_EQ(record->v2i.value, zr::Vec2<int>(4, 1));
    EXPECT_EQ(record->mode.getValue(), xmltest::ModeGamma);
    EXPECT_EQ(record->folded.getValue(), xmltest::FoldedTwo);
    EXPECT_EQ(record->inner.count.value, 4);
    EXPECT_EQ(record->inner.label.value, "q");
    ASSERT_EQ(record->names.size(), 2u);
    EXPECT_EQ(record->names.at(0)->toString(), "a");
    EXPECT_EQ(record->names.at(1)->toString(), "c");
    ASSERT_EQ(record->entries.size(), 1u);
    EXPECT_EQ(static_cast<xmltest::Inner*>(record->entries.at(0))->count.value, 5);
    // Warnings come in document order, so the X after the two for folded is the one in Inner, not
    // the one in v3f. An unknown enum value leaves FoldedTwo in place.
    EXPECT_EQ(output, "Warning, could not set value nine for enum folded\n"
                      "Warning, could not set value  for enum folded\n"
                      "Warning, unknown node: X\n");
}

std::string matrixText(int rows, int columns, const char* bad = nullptr)
{
    std::string text = "<m>\n";
    for (int r = 0; r < rows; ++r) {
        text += " <r>";
        for (int c = 0; c < columns; ++c) {
            // Spoils the fifth row, the fifth column and cell (1, 2), the only one inside the 4 x
            // 4 part. Testing bad first also keeps a null pointer out of the string constructor.
            const bool spoil = bad && (r == 4 || c == 4 || (r == 1 && c == 2));
            text += " <c> " + (spoil ? std::string(bad) : std::to_string(10 * r + c)) + " </c>";
        }
        text += "</r>\n";
    }
    return text + "</m>";
}

TEST(XMLVisitor, MatrixRule)
{
    std::string output;
    // A fifth row or column is ignored even when it is not a number.
    const std::unique_ptr<TestRecord> full = readObject(matrixText(5, 5, nullptr), output);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(full->m.value(r, c), float(10 * r + c));
    // Fewer than four rows or columns, or one bad cell inside the 4 x 4 part, discards the whole
    // matrix: the good cells are not applied and the identity stays.
    const std::string unchanged[] = {matrixText(1, 3), matrixText(4, 3), matrixText(3, 4),
                                     matrixText(4, 4, "x"), matrixText(5, 5, "x")};
    for (const std::string& text : unchanged) {
        SCOPED_TRACE(text);
        const std::unique_ptr<TestRecord> record = readObject(text, output);
        EXPECT_EQ(record->m.value, zr::Mtx4<float>::identity());
    }
}

} // namespace
