/*
 * Checks the single configuration values: the text they print, their clones, their registration in
 * a record and their dispatch to a visitor. A shared table pairs each printed text with the
 * expected one; one test reads it as it is, another builds it under a foreign global locale. The
 * visitor test walks a record that holds one member of every kind and compares the recorded
 * sequence of calls.
 */
#include "config/type.h"

#include "testrecords.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <memory>

namespace {

using namespace zr;

// Holds finished text, not the value: the conversion happens when the table is built, so the
// locale in force at that moment is the one that counts.
struct TextCase {
    const char* what;
    std::string text;
    std::string expected;
};

std::vector<TextCase> textCases()
{
    Mtx4<float> translated = Mtx4<float>::identity();
    // Elements 12 to 14 are printed at the ends of the first three rows, so the text shows element
    // 4 * column + row: m[12] is row 0, column 3.
    translated.m[12] = 5.0f;
    translated.m[13] = 6.0f;
    translated.m[14] = 7.0f;
    // Single floats print with up to six significant digits, so a third gives 0.333333 and a
    // million 1e+06. Colors print four fixed decimals, whereas float vectors drop trailing zeros.
    return {
        {"bool true", ZRCType<bool>("v", true).toString(), "1"},
        {"bool false", ZRCType<bool>("v", false).toString(), "0"},
        {"int", ZRCType<int>("v", -7).toString(), "-7"},
        {"int min", ZRCType<int>("v", std::numeric_limits<int>::min()).toString(), "-2147483648"},
        {"unsigned max", ZRCType<unsigned int>("v", 4294967295u).toString(), "4294967295"},
        {"float half", ZRCType<float>("v", 0.5f).toString(), "0.5"},
        {"float one", ZRCType<float>("v", 1.0f).toString(), "1"},
        {"float tenth", ZRCType<float>("v", 0.1f).toString(), "0.1"},
        {"float third", ZRCType<float>("v", 1.0f / 3.0f).toString(), "0.333333"},
        {"float large", ZRCType<float>("v", 1e6f).toString(), "1e+06"},
        {"color", ZRCType<Color>("v", Color(1.0f, 0.5f, 0.0f, 1.0f)).toString(), "(1.0000, 0.5000, 0.0000, 1.0000)"},
        {"color negative and wide", ZRCType<Color>("v", Color(-0.25f, 12.5f, 0.0f, 0.0f)).toString(),
         "(-0.2500, 12.5000, 0.0000, 0.0000)"},
        {"rgb", ZRCType<_RGB<float>>("v", _RGB<float>{0.25f, 1.0f, 2.0f}).toString(), "(0.2500, 1.0000, 2.0000)"},
        {"vec2i", ZRCType<Vec2<int>>("v", Vec2<int>(640, 480)).toString(), "(640, 480)"},
        {"vec2f", ZRCType<Vec2<float>>("v", Vec2<float>(0.5f, 1.0f)).toString(), "(0.5, 1)"},
        {"vec3f", ZRCType<Vec3<float>>("v", Vec3<float>(0.0f, 0.5f, -1.0f)).toString(), "(0, 0.5, -1)"},
        {"identity", ZRCType<Mtx4<float>>("v", Mtx4<float>::identity()).toString(),
         "(1, 0, 0, 0)\n(0, 1, 0, 0)\n(0, 0, 1, 0)\n(0, 0, 0, 1)\n"},
        {"translation ends the first three rows", ZRCType<Mtx4<float>>("v", translated).toString(),
         "(1, 0, 0, 5)\n(0, 1, 0, 6)\n(0, 0, 1, 7)\n(0, 0, 0, 1)\n"},
        {"string with markup", ZRCType<std::string>("v", " a, <b> & c ").toString(), " a, <b> & c "},
        {"empty string", ZRCType<std::string>("v", "").toString(), ""},
    };
}

TEST(ZRCType, TextForms)
{
    for (const TextCase& c : textCases()) {
        EXPECT_EQ(c.text, c.expected) << c.what;
    }
}

// A global locale with a decimal comma and digit grouping must not reach the
// text forms, which are also the configuration file's forms.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The grouping string holds group sizes as character codes, so this is the number 3 and not
    // the digit '3'. With it 1234567 would print as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ZRCType, TextFormsIgnoreTheGlobalLocale)
{
    // The locale takes over the facet and deletes it, so the new needs no matching delete.
    // global() returns the locale it replaces, which is kept for restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::vector<TextCase> cases = textCases();
    const std::string big = ZRCType<int>("v", 1234567).toString();
    // Restored before anything is compared, so that failure messages and later tests do not run
    // under the altered locale.
    std::locale::global(previous);
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.text, c.expected) << c.what;
    }
    EXPECT_EQ(big, "1234567");
}

TEST(ZRCType, CloneIsAnIndependentUnregisteredCopy)
{
    zrtest::AllKinds record;
    record.position.value = Vec3<float>(4.0f, 5.0f, 6.0f);
    std::unique_ptr<ZRCTypeBase> copy(record.position.clone());
    auto* typed = dynamic_cast<ZRCType<Vec3<float>>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getName(), "position");
    EXPECT_EQ(typed->value, Vec3<float>(4.0f, 5.0f, 6.0f));

    // Independence is checked in both directions: first the clone changes, then the record's own
    // member.
    typed->value.x = 9.0f;
    EXPECT_EQ(record.position.value.x, 4.0f);
    record.position.value.y = 8.0f;
    EXPECT_EQ(typed->value.y, 5.0f);
    // The clone carries the same name but must not have taken the original's place in the record.
    EXPECT_EQ(record.findVariable("position"), &record.position);
}

TEST(ZRCType, MemberRegistersUnderItsName)
{
    zrtest::AllKinds record;
    EXPECT_EQ(record.findVariable("scale"), &record.scale);
    EXPECT_EQ(record.findVariable("transform"), &record.transform);
    // One entry per member declared in AllKinds, the enumeration and the list included.
    EXPECT_EQ(record.members().size(), 13u);
}

// Each kind calls its own visit operation, through both visitor interfaces.
class KindRecorder : public ZRCTypeVisitorConst {
public:
    std::string seen;
    void visitMtx4f(const ZRCType<Mtx4<float>>&) override { seen += "Mtx4f "; }
    // Takes the common base, so enumerations of different types arrive at this one operation.
    void visitEnum(const ZRCEnumBase&) override { seen += "Enum "; }
    // Descending into the members is up to the visitor: it hands itself to each one, which calls
    // back the operation for its own kind.
    void visitComplexType(const ZRCComplexType& record) override
    {
        seen += "Complex ";
        for (const auto& entry : record.members()) {
            entry.second->accept(*this);
        }
    }
    // Does not step into the elements, so a list adds one word however long it is.
    void visitTypeVector(const ZRCTypeVector&) override { seen += "Vector "; }
    void visitVec3f(const ZRCType<Vec3<float>>&) override { seen += "Vec3f "; }
    void visitVec2f(const ZRCType<Vec2<float>>&) override { seen += "Vec2f "; }
    void visitVec2i(const ZRCType<Vec2<int>>&) override { seen += "Vec2i "; }
    void visitRGB(const ZRCType<_RGB<float>>&) override { seen += "RGB "; }
    void visitColor(const ZRCType<Color>&) override { seen += "Color "; }
    void visitString(const ZRCType<std::string>&) override { seen += "String "; }
    void visitFloat(const ZRCType<float>&) override { seen += "Float "; }
    void visitBool(const ZRCType<bool>&) override { seen += "Bool "; }
    void visitUInt(const ZRCType<unsigned int>&) override { seen += "UInt "; }
    void visitInt(const ZRCType<int>&) override { seen += "Int "; }
};

TEST(ZRCType, EachKindMeetsItsOwnVisitOperation)
{
    const zrtest::AllKinds record;
    KindRecorder recorder;
    record.accept(recorder);
    // Members in key order: count flag names position resolution rgb scale
    // shape size text tint transform uv.
    EXPECT_EQ(recorder.seen, "Complex Int Bool Vector Vec3f Vec2i RGB Float Enum UInt String Color Mtx4f Vec2f ");
}

} // namespace
