/*
 * Checks how one configuration value is assigned to another through a visitor, and how records are
 * cloned and copied. The visitor carries the source and is accepted by the target, so the target's
 * kind selects the operation and the source is then matched against it. Plain values need the same
 * type, enumerations the same name, records are matched key by key, and lists grow by clones. The
 * later tests compare text dumps to show that copies are equal to their source but independent of
 * it.
 */
#include "config/assignvisitor.h"

#include "config/instantiator.h"
#include "testrecords.h"
#include "configdump.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;

// The roles are easy to swap: the visitor is built around the source, while the target accepts it
// and is changed.
void assign(ZRCTypeBase& target, const ZRCTypeBase& source)
{
    ZRCAssignVisitor visitor(&source);
    target.accept(visitor);
}

// Shares the key "b", with the same type, with the record below; "a" has no partner there.
class AbBase : public ZRCComplexType {
public:
    AbBase() : ZRCComplexType("AB"), a("a", 1, this), b("b", 2.0f, this) {}

    ZRCType<int> a;
    ZRCType<float> b;
};
using AB = ZRCComplexTypeInstantiator<AbBase>;

class BcBase : public ZRCComplexType {
public:
    BcBase() : ZRCComplexType("BC"), b("b", 20.0f, this), c("c", "keep", this) {}

    ZRCType<float> b;
    ZRCType<std::string> c;
};
using BC = ZRCComplexTypeInstantiator<BcBase>;

// Both members use the same enumeration type as AllKinds::shape, but only one of them has its
// name. That separates matching by name from matching by type.
class OtherEnumBase : public ZRCComplexType {
public:
    OtherEnumBase() : ZRCComplexType("Other"), shape("shape", zrtest::Square, this), form("form", zrtest::Square, this) {}

    ZRCEnum<zrtest::TestShape> shape;
    ZRCEnum<zrtest::TestShape> form;
};
using OtherEnum = ZRCComplexTypeInstantiator<OtherEnumBase>;

TEST(ZRCAssignVisitor, ValuesOfTheSameTypeAreCopiedAndTheNameKept)
{
    const zrtest::AllKinds source;
    zrtest::AllKinds target;
    // These four members are moved off their defaults first, so that a skipped assignment cannot
    // pass as a successful one.
    target.scale.value = 3.0f;
    target.transform.value.m[12] = 9.0f;
    target.tint.value = Color::BLACK;
    target.text.value = "other";

    // Built without a parent record, so it belongs to no container; its name differs from the
    // target's to show that plain values ignore names.
    ZRCType<float> loose("loose", 4.5f);
    assign(target.scale, loose);
    EXPECT_EQ(target.scale.value, 4.5f);
    EXPECT_EQ(target.scale.getName(), "scale");

    assign(target.transform, source.transform);
    assign(target.tint, source.tint);
    assign(target.text, source.text);
    EXPECT_EQ(target.transform.value, Mtx4<float>::identity());
    EXPECT_EQ(target.tint.value, source.tint.value);
    EXPECT_EQ(target.text.value, "hello");
}

// No numeric conversion takes place: an int is refused by an unsigned int and by a float alike.
// The warning carries the name of the source, not of the target.
TEST(ZRCAssignVisitor, TypeMismatchLogsAndLeavesTheTarget)
{
    const ZRCType<int> source("signedSource", 5);
    ZRCType<unsigned int> target("target", 7u);
    ZRCType<float> asFloat("asFloat", 1.5f);
    const ZRCType<Vec2<float>> vec("vecSource", Vec2<float>(1.0f, 2.0f));
    ZRCType<Vec3<float>> vec3("vec3", Vec3<float>(0.0f, 0.0f, 0.0f));

    zrtest::StdoutCapture out;
    assign(target, source);
    assign(asFloat, source);
    assign(vec3, vec);
    EXPECT_EQ(out.text(), "[WARNING]  Type error when assigning variable signedSource\n"
                          "[WARNING]  Type error when assigning variable signedSource\n"
                          "[WARNING]  Type error when assigning variable vecSource\n");
    EXPECT_EQ(target.value, 7u);
    EXPECT_EQ(asFloat.value, 1.5f);
    EXPECT_EQ(vec3.value, Vec3<float>(0.0f, 0.0f, 0.0f));
}

TEST(ZRCAssignVisitor, EnumerationsMeetByNameOnly)
{
    zrtest::AllKinds source; // shape = Circle
    OtherEnum target;
    source.shape.setValue(77); // no name in any table

    zrtest::StdoutCapture out;
    // The names "form" and "shape" differ, so nothing is copied, and unlike a plain type mismatch
    // this prints no warning.
    assign(target.form, source.shape);
    EXPECT_EQ(target.form.getValue(), zrtest::Square);
    assign(target.shape, source.shape);
    // The raw number is copied without a look at the table, so even a value that has no name
    // arrives intact.
    EXPECT_EQ(target.shape.getValue(), 77u);
    const ZRCType<unsigned int> number("shape", 1u);
    assign(target.form, number);
    EXPECT_EQ(target.form.getValue(), zrtest::Square);
    EXPECT_EQ(out.text(), "");
}

TEST(ZRCAssignVisitor, RecordsMeetMemberByKey)
{
    AB source;
    source.a.value = 11;
    source.b.value = 12.0f;
    BC target;

    zrtest::StdoutCapture out;
    // Key "a" is missing in the target and is reported, "b" is copied, and "c", which the source
    // lacks, keeps its value without a message.
    assign(target, source);
    EXPECT_EQ(out.text(), "[WARNING]  Unknown target for assignment a in complex type BC\n");
    EXPECT_EQ(target.b.value, 12.0f);
    EXPECT_EQ(target.c.value, "keep");
    EXPECT_EQ(target.getName(), "BC");
}

TEST(ZRCAssignVisitor, MismatchedKindsOfRecordsAndListsAreSkippedSilently)
{
    zrtest::Branch branch;
    const ZRCType<int> number("title", 3);
    zrtest::StdoutCapture out;
    assign(branch.nested, number);
    assign(branch.names, number);
    assign(branch.names, branch.nested);
    assign(branch.nested, branch.names);
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(branch.names.empty());
}

std::vector<std::string> labels(const ZRCTypeVector& list)
{
    std::vector<std::string> result;
    for (unsigned int i = 0; i < list.size(); ++i) {
        // The cast to a reference throws std::bad_cast if an element is not a Leaf, which fails
        // the test instead of reading a wrong type.
        result.push_back(dynamic_cast<const zrtest::Leaf&>(*list.at(static_cast<int>(i))).label.value);
    }
    return result;
}

void addLeaves(ZRCTypeVector& list, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const zrtest::Leaf leaf = zrtest::makeLeaf(name);
        // The leaf is destroyed at the end of each pass, yet its label is read from the list
        // later, so the list has to keep its own copy.
        list.add(&leaf);
    }
}

TEST(ZRCAssignVisitor, ListAssignmentAppendsClones)
{
    zrtest::Branch source;
    zrtest::Branch target;
    addLeaves(source.leaves, {"s1", "s2"});
    addLeaves(target.leaves, {"t1"});

    // Assignment to a list does not replace its content: t1 stays in front, and s1 and s2 follow.
    assign(target.leaves, source.leaves);
    EXPECT_EQ(labels(target.leaves), (std::vector<std::string>{"t1", "s1", "s2"}));
    EXPECT_NE(target.leaves.at(1), source.leaves.at(0));

    // Assigning a list to itself doubles it, from two elements to four. A loop that read the size
    // anew after each append would never end.
    assign(source.leaves, source.leaves);
    EXPECT_EQ(labels(source.leaves), (std::vector<std::string>{"s1", "s2", "s1", "s2"}));
}

TEST(ZRCAssignVisitor, NestedRecordWarningsNameTheNestedType)
{
    zrtest::Branch target;
    AB source; // an "AB" assigned into the nested "AllKinds"
    zrtest::StdoutCapture out;
    // AllKinds has neither "a" nor "b", so each source member gives one warning. The record type
    // in the text is that of the nested target, not of the enclosing Branch.
    assign(target.nested, source);
    EXPECT_EQ(out.text(), "[WARNING]  Unknown target for assignment a in complex type AllKinds\n"
                          "[WARNING]  Unknown target for assignment b in complex type AllKinds\n");
}

// Fills every member of a branch with values different from the defaults.
void fill(zrtest::Branch& branch)
{
    branch.title.value = "filled";
    addLeaves(branch.leaves, {"x", "y", "z"});
    // Changes the middle element only (the default weight is 1), so a copy that mixes up the order
    // or drops element values shows in the dump.
    dynamic_cast<zrtest::Leaf&>(*branch.leaves.at(1)).weight.value = 7.0f;
    ZRCType<std::string> name("element", "n1");
    branch.names.add(&name);
    zrtest::AllKinds& n = branch.nested;
    n.text.value = "changed";
    n.count.value = 41;
    n.size.value = 42u;
    n.flag.value = false;
    n.scale.value = 0.25f;
    n.tint.value = Color::MAGENTA;
    n.rgb.value = _RGB<float>{4.0f, 5.0f, 6.0f};
    n.resolution.value = Vec2<int>(1, 2);
    n.uv.value = Vec2<float>(3.0f, 4.0f);
    n.position.value = Vec3<float>(7.0f, 8.0f, 9.0f);
    n.transform.value.m[13] = 2.0f;
    n.shape.setValue(zrtest::Square);
    // The same local object goes into a second list and dies when this function returns; both
    // lists hold elements of their own.
    n.names.add(&name);
}

std::string dump(const ZRCTypeBase& value)
{
    return zrtest::dumpConfig(value);
}

TEST(ZRCComplexTypeInstantiator, CloneAndCopyEqualTheSourceAndShareNothing)
{
    zrtest::Branch source;
    fill(source);
    const std::string before = dump(source);
    // Guards the comparisons below. If the filled branch dumped like a default one, a copy that
    // transferred nothing would still compare equal.
    ASSERT_NE(before, dump(zrtest::Branch()));

    zrtest::StdoutCapture out;
    // clone() returns a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<ZRCTypeBase> cloned(source.clone());
    const zrtest::Branch copied(source);
    EXPECT_EQ(out.text(), ""); // same-type copies never warn

    auto* clone = dynamic_cast<zrtest::Branch*>(cloned.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(dump(*clone), before);
    EXPECT_EQ(dump(copied), before);
    EXPECT_EQ(clone->leaves.size(), 3u);
    // The clone's key table must point at the clone's own member. A table copied pointer by
    // pointer would still lead into the source.
    EXPECT_EQ(clone->findVariable("AllKinds"), &clone->nested);

    // Changing the clone reaches neither the source nor the copy.
    clone->nested.count.value = 0;
    clone->leaves.clear();
    // Now the source changes instead, which the copy must not notice: its first label is still "x"
    // below.
    dynamic_cast<zrtest::Leaf&>(*source.leaves.at(0)).label.value = "source only";
    EXPECT_EQ(dump(copied), before);
    EXPECT_EQ(source.nested.count.value, 41);
    EXPECT_EQ(source.leaves.size(), 3u);
    EXPECT_EQ(dynamic_cast<zrtest::Leaf&>(*copied.leaves.at(0)).label.value, "x");
}

TEST(ZRCComplexTypeInstantiator, ClonesOfListElementsKeepTheirInstantiation)
{
    zrtest::Tree tree;
    zrtest::Branch branch;
    fill(branch);
    // Adding one object twice must give two separate elements, each a full copy of the branch.
    tree.branches.add(&branch);
    tree.branches.add(&branch);
    std::unique_ptr<ZRCTypeBase> copy(tree.clone());
    auto& branches = dynamic_cast<zrtest::Tree&>(*copy).branches;
    ASSERT_EQ(branches.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // The cast succeeds only if cloning the tree kept the concrete element type and did not
        // cut it down to a base class.
        auto* element = dynamic_cast<zrtest::Branch*>(branches.at(i));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->getName(), "Branch");
        EXPECT_EQ(dump(*element), dump(branch));
    }
}

} // namespace
