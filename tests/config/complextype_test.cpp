/*
 * Checks how a record keeps track of its members. Each member is given the record's pointer on
 * construction and files itself under its name, and the record can then walk its members in key
 * order, find one by key and report those without documentation. A key belongs to the first member
 * that claims it; later claims are refused with a warning.
 */
#include "config/complextype.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "testrecords.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zr;

// Registers its members in an order unrelated to their keys.
class OrderBase : public ZRCComplexType {
public:
    // The base class is constructed before the members, so the record is ready when they register
    // through "this".
    OrderBase()
        : ZRCComplexType("Order"),
          samplingMode("samplingMode", 1, this),
          clamp("clamp", 2, this),
          alpha("alpha", 3, this),
          zeta("Zeta", 4, this),
          alph("alph", 5, this)
    {
    }

    ZRCType<int> samplingMode;
    ZRCType<int> clamp;
    ZRCType<int> alpha;
    ZRCType<int> zeta;
    ZRCType<int> alph;
};
using Order = ZRCComplexTypeInstantiator<OrderBase>;

// Two members under one key.
class DuplicateBase : public ZRCComplexType {
public:
    // The second registration is refused while the constructor is still running, and construction
    // carries on regardless.
    DuplicateBase() : ZRCComplexType("T"), first("k", 1, this), second("k", 2, this) {}

    ZRCType<int> first;
    ZRCType<int> second;
};
using Duplicate = ZRCComplexTypeInstantiator<DuplicateBase>;

// Documents one of its two members.
class HalfDocumentedBase : public ZRCComplexType {
public:
    // Registers b before a and documents only b, so the report must name a alone.
    HalfDocumentedBase() : ZRCComplexType("Half"), b("b", 0, this), a("a", 0, this) {}

    std::map<std::string, std::string> documentation() const override { return {{"b", "The b value."}}; }

    ZRCType<int> b;
    ZRCType<int> a;
};
using HalfDocumented = ZRCComplexTypeInstantiator<HalfDocumentedBase>;

std::vector<std::string> keys(const ZRCComplexType& record)
{
    std::vector<std::string> result;
    for (const auto& entry : record.members()) {
        result.push_back(entry.first);
    }
    return result;
}

TEST(ZRCComplexType, MembersAreWalkedInByteOrderOfTheirKeys)
{
    const Order record;
    // In byte order 'Z' (0x5A) comes before 'a' (0x61), and "alph" comes before "alpha" because it
    // is a prefix of it.
    EXPECT_EQ(keys(record), (std::vector<std::string>{"Zeta", "alph", "alpha", "clamp", "samplingMode"}));
}

TEST(ZRCComplexType, DuplicateKeyIsRefusedAndLogged)
{
    // The capture must start before the record is made, because the warning is printed by its
    // constructor.
    zrtest::StdoutCapture out;
    Duplicate record;
    const std::string text = out.text();
    EXPECT_EQ(text, "[WARNING]  Error registring variable k in container T, it already exists\n");
    EXPECT_EQ(record.findVariable("k"), &record.first);
    EXPECT_EQ(record.second.value, 2); // keeps its default, reached by nothing
    EXPECT_EQ(record.members().size(), 1u);

    zrtest::StdoutCapture again;
    EXPECT_FALSE(record.registerVariable(&record.second, ""));
    // A member refused once is not lost: it can still be filed under a free key.
    EXPECT_TRUE(record.registerVariable(&record.second, "other"));
    // One line for two calls: only the refused registration prints, the accepted one is silent.
    EXPECT_EQ(again.text(), "[WARNING]  Error registring variable k in container T, it already exists\n");
    EXPECT_EQ(record.findVariable("other"), &record.second);
}

TEST(ZRCComplexType, ExplicitKeyFilesTheMemberUnderTheKey)
{
    Order record;
    ZRCType<int> loose("loose", 0);
    // The explicit key replaces the member's name for lookup but leaves the name itself alone, so
    // getName() and the key may differ.
    EXPECT_TRUE(record.registerVariable(&loose, "Diffuse"));
    EXPECT_EQ(record.findVariable("Diffuse"), &loose);
    EXPECT_EQ(record.findVariable("loose"), nullptr);
    EXPECT_EQ(loose.getName(), "loose");
}

TEST(ZRCComplexType, LookupOfUnknownKeyFindsNothing)
{
    const Order record;
    // Keys must match in full: another case, a trailing space or a mere beginning such as
    // "sampling" for "samplingMode" finds nothing.
    for (const char* key : {"", "Order", "ZETA", "clamp ", "sampling"}) {
        EXPECT_EQ(record.findVariable(key), nullptr) << key;
    }
}

TEST(ZRCComplexType, RecordHasNoTextAndNoDocumentationByDefault)
{
    const Order record;
    EXPECT_EQ(record.toString(), "");
    EXPECT_TRUE(record.documentation().empty());
}

TEST(ZRCComplexType, ReportUndocumentedListsEveryMemberWithoutText)
{
    const Order plain;
    const HalfDocumented half;
    zrtest::StdoutCapture out;
    plain.reportUndocumented();
    half.reportUndocumented();
    // The lines follow key order, not the order of registration, and no line appears for the
    // documented member b.
    EXPECT_EQ(out.text(),
              "Attribute Zeta in type Order is undocumented\n"
              "Attribute alph in type Order is undocumented\n"
              "Attribute alpha in type Order is undocumented\n"
              "Attribute clamp in type Order is undocumented\n"
              "Attribute samplingMode in type Order is undocumented\n"
              "Attribute a in type Half is undocumented\n");
}

} // namespace
