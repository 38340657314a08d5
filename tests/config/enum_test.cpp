/*
 * Checks enumerations that are stored as numbers and read or written as names. A builder
 * specialization per enumeration type fills a table of names, which is made once and shared by the
 * values of that type. Text goes through the table and is refused if it does not match, while a
 * number set directly is stored even without a name. A flag of the table decides whether names are
 * folded to lower case or kept exactly.
 */
#include "config/enum.h"

#include "testrecords.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;

enum Projection : uint32_t { Perspective = 0, Orthographic = 1 };
enum ImageFormat : uint32_t { TGA = 0, EXR = 1 };

} // namespace

namespace zr {

// The specialization has to stand in namespace zr, which is why the unnamed namespace is closed
// and reopened around it, and it has to come before the first use of ZRCEnum<Projection> below.
template <>
struct ZRCEnumBuilder<Projection> {
    static ZRCEnumValueTable build()
    {
        // With true the table folds case, so "PERSPECTIVE" is kept as "perspective" and printed
        // that way.
        ZRCEnumValueTable table("Projection", true);
        table.addValue("PERSPECTIVE", Perspective);
        table.addValue("Orthographic", Orthographic);
        return table;
    }
};

template <>
struct ZRCEnumBuilder<ImageFormat> {
    static ZRCEnumValueTable build()
    {
        // With false the names stay as written, so "exr" and "EXR" below are two separate entries.
        ZRCEnumValueTable table("ImageFormat", false);
        table.addValue("TGA", TGA);
        table.addValue("exr", EXR);
        table.addValue("EXR", EXR); // a second name for one value
        return table;
    }
};

} // namespace zr

namespace {

class EnumsBase : public ZRCComplexType {
public:
    // Both defaults have the value 1, not 0, so a refused text that wrongly reset the value to
    // zero would be noticed.
    EnumsBase() : ZRCComplexType("Enums"), projection("projection", Orthographic, this), format("format", EXR, this) {}

    ZRCEnum<Projection> projection;
    ZRCEnum<ImageFormat> format;
};
using Enums = ZRCComplexTypeInstantiator<EnumsBase>;

struct SetCase {
    const char* text;
    bool accepted;
    // For a refused text this is the default of the record, because a refusal must leave the value
    // as it was.
    uint32_t valueAfter;
};

TEST(ZRCEnum, CaseFoldingTableMatchesAnyCase)
{
    const SetCase cases[] = {
        {"PERSPECTIVE", true, Perspective}, {"Perspective", true, Perspective}, {"perspective", true, Perspective},
        {"ORTHOGRAPHIC", true, Orthographic}, {"", false, Orthographic},    {" perspective", false, Orthographic},
        {"perspective ", false, Orthographic}, {"persp", false, Orthographic},
    };
    for (const SetCase& c : cases) {
        // A fresh record for each case keeps an accepted text from deciding the value that a later
        // refused one leaves behind.
        Enums record;
        EXPECT_EQ(record.projection.setFromString(c.text), c.accepted) << c.text;
        EXPECT_EQ(record.projection.getValue(), c.valueAfter) << c.text;
    }
    Enums record;
    record.projection.setFromString("Perspective");
    EXPECT_EQ(record.projection.toString(), "perspective");
}

TEST(ZRCEnum, CaseKeepingTableMatchesExactly)
{
    const SetCase cases[] = {
        {"TGA", true, TGA}, {"tga", false, EXR}, {"Tga", false, EXR}, {"", false, EXR}, {" TGA", false, EXR},
        {"TGA ", false, EXR},
    };
    for (const SetCase& c : cases) {
        Enums record;
        EXPECT_EQ(record.format.setFromString(c.text), c.accepted) << c.text;
        EXPECT_EQ(record.format.getValue(), c.valueAfter) << c.text;
    }
}

TEST(ZRCEnum, AllBitsValueIsListedButCannotBeSetFromText)
{
    zrtest::AllKinds record;
    ASSERT_EQ(record.shape.getValue(), zrtest::Circle);
    // The table lists Hidden, with all 32 bits set, yet text naming it is refused and Circle
    // stays.
    EXPECT_FALSE(record.shape.setFromString("Hidden"));
    EXPECT_EQ(record.shape.getValue(), zrtest::Circle);
    std::vector<std::string> names;
    record.shape.valueTable()->valueNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Circle", "Hidden", "Square"}));
    // Stored directly it is kept, and named.
    EXPECT_TRUE(record.shape.setValue(zrtest::Hidden));
    EXPECT_EQ(record.shape.toString(), "Hidden");
}

TEST(ZRCEnum, ValueWithoutNameIsStoredAndHasEmptyText)
{
    Enums record;
    EXPECT_TRUE(record.format.setValue(99));
    EXPECT_EQ(record.format.getValue(), 99u);
    EXPECT_EQ(record.format.toString(), "");
}

TEST(ZRCEnum, SharedValueGivesTheNameThatSortsFirst)
{
    Enums record;
    record.format.setValue(EXR);
    // "exr" was added first, but 'E' sorts before 'e', so EXR is printed as "EXR". Setting it by
    // its other name does not change that.
    EXPECT_EQ(record.format.toString(), "EXR");
    EXPECT_TRUE(record.format.setFromString("exr"));
    EXPECT_EQ(record.format.toString(), "EXR");
}

TEST(ZRCEnumValueTable, AddKeepsTheFirstValueAndFoldsWhenAsked)
{
    ZRCEnumValueTable folding("Fold", true);
    EXPECT_TRUE(folding.addValue("PERSPECTIVE", 3));
    // Folds to the name already taken, so it is refused and 4 gets no name, while 3 keeps its own.
    EXPECT_FALSE(folding.addValue("Perspective", 4));
    EXPECT_EQ(folding.nameOf(3), "perspective");
    EXPECT_EQ(folding.nameOf(4), "");

    ZRCEnumValueTable keeping("Keep", false);
    EXPECT_TRUE(keeping.addValue("b", 1));
    EXPECT_TRUE(keeping.addValue("B", 2));
    EXPECT_TRUE(keeping.addValue("a", 3));
    EXPECT_FALSE(keeping.addValue("a", 5));
    std::vector<std::string> names{"already"};
    keeping.valueNames(names);
    // Names are appended after what the vector already holds, and sorted by byte among themselves,
    // capitals first.
    EXPECT_EQ(names, (std::vector<std::string>{"already", "B", "a", "b"}));
    EXPECT_EQ(keeping.typeName(), "Keep");
}

TEST(ZRCEnum, TableIsBuiltOnceAndShared)
{
    Enums first;
    Enums second;
    EXPECT_EQ(first.format.valueTable(), second.format.valueTable());
    // The table can be reached without an object, and it is the very one the members use.
    EXPECT_EQ(first.format.valueTable(), ZRCEnum<ImageFormat>::valueTable());
    EXPECT_NE(first.format.valueTable(), first.projection.valueTable());
    std::vector<std::string> names;
    ZRCEnum<ImageFormat>::valueTable()->valueNames(names);
    // Counts names, not values: EXR has two of them.
    EXPECT_EQ(names.size(), 3u);
}

TEST(ZRCEnum, CloneKeepsTableAndValueAndIsRegisteredNowhere)
{
    Enums record;
    // A value without a name shows that the clone copies the number itself and does not go through
    // text.
    record.format.setValue(42);
    std::unique_ptr<ZRCTypeBase> copy(record.format.clone());
    auto* typed = dynamic_cast<ZRCEnum<ImageFormat>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getName(), "format");
    EXPECT_EQ(typed->getValue(), 42u);
    EXPECT_EQ(typed->valueTable(), record.format.valueTable());
    typed->setValue(TGA);
    EXPECT_EQ(record.format.getValue(), 42u);
    EXPECT_EQ(record.findVariable("format"), &record.format);
}

} // namespace
