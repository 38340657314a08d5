// Small records and an enumeration shared by the configuration model tests.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"

#include <string>

namespace zrtest {
enum TestShape : uint32_t { Square = 0, Circle = 1, Hidden = 0xffffffffu };
} // namespace zrtest

namespace zr {
template <>
struct ZRCEnumBuilder<zrtest::TestShape> {
    static ZRCEnumValueTable build()
    {
        ZRCEnumValueTable table("TestShape", false);
        table.addValue("Square", zrtest::Square);
        table.addValue("Circle", zrtest::Circle);
        table.addValue("Hidden", zrtest::Hidden);
        return table;
    }
};
} // namespace zr

namespace zrtest {

// A record holding one value of every kind, an enumeration and a string list.
class AllKindsBase : public zr::ZRCComplexType {
public:
    AllKindsBase()
        : ZRCComplexType("AllKinds"),
          text("text", "hello", this),
          count("count", -3, this),
          size("size", 7u, this),
          flag("flag", true, this),
          scale("scale", 0.5f, this),
          tint("tint", zr::Color(1.0f, 0.5f, 0.25f, 1.0f), this),
          rgb("rgb", zr::_RGB<float>{0.1f, 0.2f, 0.3f}, this),
          resolution("resolution", zr::Vec2<int>(640, 480), this),
          uv("uv", zr::Vec2<float>(0.5f, 1.0f), this),
          position("position", zr::Vec3<float>(1.0f, 2.0f, 3.0f), this),
          transform("transform", zr::Mtx4<float>::identity(), this),
          shape("shape", Circle, this),
          names("names", this)
    {
    }

    zr::ZRCType<std::string> text;
    zr::ZRCType<int> count;
    zr::ZRCType<unsigned int> size;
    zr::ZRCType<bool> flag;
    zr::ZRCType<float> scale;
    zr::ZRCType<zr::Color> tint;
    zr::ZRCType<zr::_RGB<float>> rgb;
    zr::ZRCType<zr::Vec2<int>> resolution;
    zr::ZRCType<zr::Vec2<float>> uv;
    zr::ZRCType<zr::Vec3<float>> position;
    zr::ZRCType<zr::Mtx4<float>> transform;
    zr::ZRCEnum<TestShape> shape;
    zr::ZRCTypedVector<std::string> names;
};
using AllKinds = zr::ZRCComplexTypeInstantiator<AllKindsBase>;

// A leaf record used as a list element.
class LeafBase : public zr::ZRCComplexType {
public:
    LeafBase() : ZRCComplexType("Leaf"), label("label", "", this), weight("weight", 1.0f, this) {}

    zr::ZRCType<std::string> label;
    zr::ZRCType<float> weight;
};
using Leaf = zr::ZRCComplexTypeInstantiator<LeafBase>;

// A record with a nested record and a list of records, each element itself
// holding a list: enough depth to check that copies are deep.
class BranchBase : public zr::ZRCComplexType {
public:
    BranchBase()
        : ZRCComplexType("Branch"), title("title", "branch", this), leaves("leaves", this, Leaf()), names("names", this)
    {
        registerVariable(&nested, "");
    }

    zr::ZRCType<std::string> title;
    zr::ZRCTypedComplexVector<Leaf> leaves;
    zr::ZRCTypedVector<std::string> names;
    AllKinds nested;
};
using Branch = zr::ZRCComplexTypeInstantiator<BranchBase>;

class TreeBase : public zr::ZRCComplexType {
public:
    TreeBase() : ZRCComplexType("Tree"), branches("branches", this, Branch()) {}

    zr::ZRCTypedComplexVector<Branch> branches;
};
using Tree = zr::ZRCComplexTypeInstantiator<TreeBase>;

inline Leaf makeLeaf(const std::string& label)
{
    Leaf leaf;
    leaf.label.value = label;
    return leaf;
}

} // namespace zrtest
