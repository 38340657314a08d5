/*
 * Puts the list fields of a configuration record through their life: creation with a prototype,
 * adding, reading by index, clearing, cloning and destruction. Most tests start from a Holder,
 * which owns a list of counted records and a list of strings. Elements enter through add, which
 * stores a clone, and come back through at as base pointers that have to be cast. Ownership shows
 * in the static live counter, which outlasts a test, so a test that makes counted objects has to
 * let them all die before it ends.
 */
#include "config/typevector.h"

#include "testrecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace zr;

// Counts live instances, so that a test can see each element and the
// prototype deleted exactly once.
class CountedBase : public ZRCComplexType {
public:
    static int live;
    // Clones have to be built through this constructor for the counts to add up: an instance made
    // any other way would lower live on destruction without having raised it.
    CountedBase() : ZRCComplexType("Counted"), id("id", 0, this) { ++live; }
    ~CountedBase() override { --live; }

    ZRCType<int> id;
};
int CountedBase::live = 0;
using Counted = ZRCComplexTypeInstantiator<CountedBase>;

class HolderBase : public ZRCComplexType {
public:
    // The temporary Counted dies once items is built, so the list has to keep a prototype of its
    // own. names is given none and makes a string element by itself.
    HolderBase() : ZRCComplexType("Holder"), items("items", this, Counted()), names("names", this) {}

    ZRCTypedComplexVector<Counted> items;
    ZRCTypedVector<std::string> names;
};
using Holder = ZRCComplexTypeInstantiator<HolderBase>;

void addNames(ZRCTypeVector& list, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // The value dies at the end of each pass, so the list may not keep the pointer it is
        // given.
        ZRCType<std::string> value("element", name);
        list.add(&value);
    }
}

std::string stringAt(const ZRCTypeVector& list, int index)
{
    // The cast is to a reference, so an element of another type throws std::bad_cast instead of
    // giving a null pointer.
    return dynamic_cast<const ZRCType<std::string>&>(*list.at(index)).value;
}

TEST(ZRCTypeVector, NewStringListIsEmptyWithAnElementPrototype)
{
    Holder holder;
    EXPECT_TRUE(holder.names.empty());
    EXPECT_EQ(holder.names.size(), 0u);
    EXPECT_EQ(holder.names.toString(), "");
    const auto* prototype = dynamic_cast<const ZRCType<std::string>*>(holder.names.getPrototype());
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getName(), "element");
    EXPECT_EQ(prototype->value, "");
    EXPECT_EQ(holder.findVariable("names"), &holder.names);
    EXPECT_EQ(holder.items.getPrototype()->getName(), "Counted");
}

TEST(ZRCTypeVector, TextIsEachElementFollowedByALineBreak)
{
    Holder holder;
    addNames(holder.names, {"a", "b"});
    EXPECT_EQ(holder.names.toString(), "a\nb\n");
    holder.items.add(holder.items.getPrototype());
    holder.items.add(holder.items.getPrototype());
    EXPECT_EQ(holder.items.toString(), "\n\n");
}

TEST(ZRCTypeVector, AtOutsideTheListThrows)
{
    Holder holder;
    EXPECT_THROW(holder.names.at(0), std::out_of_range);
    addNames(holder.names, {"only"});
    EXPECT_EQ(stringAt(holder.names, 0), "only");
    // With one element, 1 is the first index past the end. The smallest int is written as a
    // subtraction because 2147483648 does not fit an int and would give the list mixed types.
    for (int index : {-1, 1, 2, -2147483647 - 1, 2147483647}) {
        EXPECT_THROW(holder.names.at(index), std::out_of_range) << index;
    }
}

TEST(ZRCTypeVector, AddStoresAnIndependentClone)
{
    Holder holder;
    ZRCType<std::string> value("mine", "first");
    holder.names.add(&value);
    value.value = "changed";
    EXPECT_EQ(stringAt(holder.names, 0), "first");
    EXPECT_EQ(holder.names.at(0)->getName(), "mine");
    EXPECT_NE(holder.names.at(0), &value);
}

TEST(ZRCTypeVector, ClearAndDestructionDeleteEachElementAndThePrototypeOnce)
{
    ASSERT_EQ(CountedBase::live, 0);
    {
        Holder holder;
        EXPECT_EQ(CountedBase::live, 1); // the prototype; the temporary is gone
        for (int i = 0; i < 3; ++i) {
            holder.items.add(holder.items.getPrototype());
        }
        EXPECT_EQ(CountedBase::live, 4);
        holder.items.clear();
        EXPECT_EQ(CountedBase::live, 1);
        EXPECT_TRUE(holder.items.empty());
        // The prototype has to survive clear, as it is the source of this new element: one
        // prototype and one clone make 2.
        holder.items.add(holder.items.getPrototype());
        EXPECT_EQ(holder.items.size(), 1u);
        EXPECT_EQ(CountedBase::live, 2);
    }
    EXPECT_EQ(CountedBase::live, 0);
}

TEST(ZRCTypeVector, CloneAndCopyAreDeep)
{
    Holder holder;
    for (int i = 0; i < 3; ++i) {
        Counted item;
        item.id.value = 10 + i;
        holder.items.add(&item);
    }
    addNames(holder.names, {"x", "y"});

    std::unique_ptr<ZRCTypeBase> cloned(holder.items.clone());
    auto* clone = dynamic_cast<ZRCTypeVector*>(cloned.get());
    ASSERT_NE(clone, nullptr);
    // Copying into the base type has to bring the elements along as well, not just the name.
    ZRCTypeVector copy(holder.names);
    EXPECT_EQ(clone->getName(), "items");
    EXPECT_EQ(copy.getName(), "names");
    EXPECT_NE(clone->getPrototype(), holder.items.getPrototype());

    ASSERT_EQ(clone->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto* element = dynamic_cast<Counted*>(clone->at(i));
        ASSERT_NE(element, nullptr);
        EXPECT_NE(element, holder.items.at(i));
        EXPECT_EQ(element->id.value, 10 + i);
    }
    dynamic_cast<Counted*>(holder.items.at(0))->id.value = 99;
    EXPECT_EQ(dynamic_cast<Counted*>(clone->at(0))->id.value, 10);

    holder.names.clear();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(stringAt(copy, 0), "x");
    EXPECT_EQ(stringAt(copy, 1), "y");
}

TEST(ZRCTypeVector, ListsOfListsAreDeleted)
{
    // Run under the address sanitizer: a nested list freed twice or not at
    // all shows up there.
    std::unique_ptr<zrtest::Tree> tree(new zrtest::Tree);
    zrtest::Branch branch;
    branch.leaves.add(branch.leaves.getPrototype());
    addNames(branch.names, {"n"});
    for (int i = 0; i < 4; ++i) {
        tree->branches.add(&branch);
    }
    std::unique_ptr<ZRCTypeBase> copy(tree->clone());
    // The original goes first, so that storage shared with the copy would be read after its
    // release below.
    tree.reset();
    auto& branches = dynamic_cast<zrtest::Tree&>(*copy).branches;
    ASSERT_EQ(branches.size(), 4u);
    EXPECT_EQ(dynamic_cast<zrtest::Branch&>(*branches.at(3)).leaves.size(), 1u);
}

} // namespace
