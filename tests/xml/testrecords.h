// Small records holding one member of every kind, shared by the XML tests.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"

#include <map>
#include <string>

namespace xmltest {

enum TestMode : uint32_t { ModeAlpha = 0, ModeBeta = 1, ModeGamma = 2 };
enum TestFolded : uint32_t { FoldedOne = 1, FoldedTwo = 2 };

} // namespace xmltest

namespace zr {

template <>
struct ZRCEnumBuilder<xmltest::TestMode> {
    static ZRCEnumValueTable build()
    {
        // false keeps the case of the names: the schema lists Gamma as written, and a text must
        // match exactly.
        ZRCEnumValueTable table("TestMode", false);
        // Added neither in byte order nor by value, so a listing of Gamma, alpha, beta shows that
        // the names were sorted.
        table.addValue("beta", xmltest::ModeBeta);
        table.addValue("Gamma", xmltest::ModeGamma);
        table.addValue("alpha", xmltest::ModeAlpha);
        return table;
    }
};

template <>
struct ZRCEnumBuilder<xmltest::TestFolded> {
    static ZRCEnumValueTable build()
    {
        // true folds case: Two and ONE are listed as two and one, and the text ONE still matches.
        ZRCEnumValueTable table("TestFolded", true);
        table.addValue("Two", xmltest::FoldedTwo);
        table.addValue("ONE", xmltest::FoldedOne);
        return table;
    }
};

} // namespace zr

namespace xmltest {

using zr::Color;
using zr::Mtx4;
using zr::Vec2;
using zr::Vec3;
using zr::ZRCType;

class InnerBase : public zr::ZRCComplexType {
public:
    // Members given this are attached to the record as they are built. label has no entry in
    // documentation, so the schema test expects a report on it.
    InnerBase() : zr::ZRCComplexType("Inner"), count("count", 3, this), label("label", "x", this) {}
    std::map<std::string, std::string> documentation() const override
    {
        return {{"count", "How many"}};
    }
    ZRCType<int> count;
    ZRCType<std::string> label;
};
using Inner = zr::ZRCComplexTypeInstantiator<InnerBase>;

class EmptyBase : public zr::ZRCComplexType {
public:
    EmptyBase() : zr::ZRCComplexType("Empty") {}
};
using Empty = zr::ZRCComplexTypeInstantiator<EmptyBase>;

// Members are declared in an order that is not their key order.
class TestRecordBase : public zr::ZRCComplexType {
public:
    // The defaults are part of what other tests expect: a refused text leaves i at 7, u at 8 and f
    // at 0.5, and the warnings quote those values. Changing one here breaks those expectations.
    TestRecordBase()
        : zr::ZRCComplexType("TestRecord"),
          s("s", "persp", this),
          i("i", 7, this),
          u("u", 8u, this),
          f("f", 0.5f, this),
          b("b", false, this),
          t("t", "plain", this),
          mode("mode", ModeBeta, this),
          folded("folded", FoldedTwo, this),
          color("color", Color{0.25f, 0.5f, 0.75f, 1.0f}, this),
          rgb("rgb", zr::_RGB<float>{1.0f, 2.0f, 3.0f}, this),
          v2i("v2i", Vec2<int>(640, 480), this),
          v2f("v2f", Vec2<float>(0.5f, 1.0f), this),
          v3f("v3f", Vec3<float>(0.0f, 0.5f, -1.0f), this),
          m("m", Mtx4<float>::identity(), this),
          names("names", this),
          entries("entries", this, Inner()),
          Zeta("Zeta", 1, this)
    {
        // inner and empty are built by their default constructors, which take no owner, so they
        // are registered by hand. Both exist by now, as the constructor body runs after the
        // members are initialised.
        registerVariable(&inner, std::string());
        registerVariable(&empty, std::string());
    }
    std::map<std::string, std::string> documentation() const override
    {
        // Inner is described here by its owner, while the text for its member count comes from
        // InnerBase.
        return {{"i", "An integer"}, {"s", "a < b & c"}, {"t", "a > b"}, {"Inner", "Nested"}};
    }

    ZRCType<std::string> s;
    ZRCType<int> i;
    ZRCType<unsigned int> u;
    ZRCType<float> f;
    ZRCType<bool> b;
    ZRCType<std::string> t;
    zr::ZRCEnum<TestMode> mode;
    zr::ZRCEnum<TestFolded> folded;
    ZRCType<Color> color;
    ZRCType<zr::_RGB<float>> rgb;
    ZRCType<Vec2<int>> v2i;
    ZRCType<Vec2<float>> v2f;
    ZRCType<Vec3<float>> v3f;
    ZRCType<Mtx4<float>> m;
    zr::ZRCTypedVector<std::string> names;
    zr::ZRCTypedComplexVector<Inner> entries;
    // Declared late, but in byte order upper case sorts before lower case, so its schema element
    // comes ahead of b.
    ZRCType<int> Zeta;
    Inner inner;
    Empty empty;
};
using TestRecord = zr::ZRCComplexTypeInstantiator<TestRecordBase>;

} // namespace xmltest
