// A configuration value of one type T: std::string, int, unsigned int, bool,
// float, Color, _RGB<float>, Vec2<int>, Vec2<float>, Vec3<float> or
// Mtx4<float>. The value is public: settings code reads it straight from the
// record member.
#pragma once

#include "config/complextype.h"
#include "config/typebase.h"
#include "config/typevisitor.h"

#include <optional>
#include <string>
#include <type_traits>

namespace zr {

// The text form of each value type (classic "C" formatting, whatever the
// global locale): integers and bools as decimal digits, floats and the float
// vectors and matrix in the general six-digit form, colours with four
// decimals. A matrix is written as four lines, row by row.
std::string configValueText(const std::string& value);
std::string configValueText(int value);
std::string configValueText(unsigned int value);
std::string configValueText(bool value);
std::string configValueText(float value);
std::string configValueText(const Color& value);
std::string configValueText(const _RGB<float>& value);
std::string configValueText(const Vec2<int>& value);
std::string configValueText(const Vec2<float>& value);
std::string configValueText(const Vec3<float>& value);
std::string configValueText(const Mtx4<float>& value);

// The visit operation of each value type; only these eleven types exist.
template <typename T>
struct ZRCTypeVisit;

#define ZR_CONFIG_VALUE_VISIT(T, operation)                                                         \
    template <>                                                                                     \
    struct ZRCTypeVisit<T> {                                                                        \
        static void call(ZRCTypeVisitor& visitor, ZRCType<T>& value) { visitor.operation(value); } \
        static void call(ZRCTypeVisitorConst& visitor, const ZRCType<T>& value)                     \
        {                                                                                           \
            visitor.operation(value);                                                               \
        }                                                                                           \
    };

ZR_CONFIG_VALUE_VISIT(std::string, visitString)
ZR_CONFIG_VALUE_VISIT(int, visitInt)
ZR_CONFIG_VALUE_VISIT(unsigned int, visitUInt)
ZR_CONFIG_VALUE_VISIT(bool, visitBool)
ZR_CONFIG_VALUE_VISIT(float, visitFloat)
ZR_CONFIG_VALUE_VISIT(Color, visitColor)
ZR_CONFIG_VALUE_VISIT(_RGB<float>, visitRGB)
ZR_CONFIG_VALUE_VISIT(Vec2<int>, visitVec2i)
ZR_CONFIG_VALUE_VISIT(Vec2<float>, visitVec2f)
ZR_CONFIG_VALUE_VISIT(Vec3<float>, visitVec3f)
ZR_CONFIG_VALUE_VISIT(Mtx4<float>, visitMtx4f)

#undef ZR_CONFIG_VALUE_VISIT

template <typename T>
class ZRCType : public ZRCTypeBase {
public:
    // A record member: registers itself in `owner` under its own name. A
    // duplicate name is reported by the owner and leaves this member
    // unregistered, holding its default.
    ZRCType(const std::string& name, const T& defaultValue, ZRCComplexType* owner)
        : ZRCTypeBase(name), value(defaultValue)
    {
        owner->registerVariable(this, std::string());
    }

    // A whole-number member that takes nothing below `minimum` (a count, a
    // depth, a size in pixels): the configuration reader keeps the value,
    // with its warning, for a number below it.
    ZRCType(const std::string& name, const T& defaultValue, ZRCComplexType* owner, const T& minimum)
        : ZRCType(name, defaultValue, owner)
    {
        static_assert(std::is_same<T, int>::value, "only whole-number settings take a lower bound");
        m_minimum = minimum;
    }

    // A free value (a list prototype or a clone), registered nowhere.
    ZRCType(const std::string& name, const T& initialValue) : ZRCTypeBase(name), value(initialValue) {}

    std::string toString() const override { return configValueText(value); }
    void accept(ZRCTypeVisitorConst& visitor) const override { ZRCTypeVisit<T>::call(visitor, *this); }
    void accept(ZRCTypeVisitor& visitor) override { ZRCTypeVisit<T>::call(visitor, *this); }
    ZRCTypeBase* clone() const override
    {
        auto* copy = new ZRCType<T>(getName(), value);
        copy->m_minimum = m_minimum;
        return copy;
    }

    // The lowest value the setting takes; none when its type's range is all.
    const std::optional<T>& minimum() const { return m_minimum; }

    T value;

private:
    std::optional<T> m_minimum;
};

} // namespace zr
