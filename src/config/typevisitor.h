// The two visitor interfaces through which the generic machinery (assignment,
// XML reading and writing, schema writing) reaches configuration values. A
// value's accept calls the one operation of its kind; both interfaces list
// the same operations in the same order.
#pragma once

#include "platform/color.h"
#include "platform/mtx4.h"
#include "platform/vec.h"

#include <string>

namespace zr {

// Declarations are enough because the operations take references only; config/type.h includes this
// header, so including it back would be circular.
template <typename T>
class ZRCType;
class ZRCEnumBase;
class ZRCComplexType;
class ZRCTypeVector;

// For visitors that may change the value. All fourteen operations are pure, eleven for the ZRCType
// value types and three for enums, records and lists, so a new kind of value needs an operation
// here and in every concrete visitor.
class ZRCTypeVisitor {
public:
    // The macro in config/type.h uses one operation name for both interfaces, so a rename must be
    // made in both.
    virtual void visitMtx4f(ZRCType<Mtx4<float>>& value) = 0;
    virtual void visitEnum(ZRCEnumBase& value) = 0;
    virtual void visitComplexType(ZRCComplexType& value) = 0;
    // Receives the list itself: ZRCTypeVector::accept does not walk the elements, so a visitor
    // that needs them goes through size() and at().
    virtual void visitTypeVector(ZRCTypeVector& value) = 0;
    virtual void visitVec3f(ZRCType<Vec3<float>>& value) = 0;
    virtual void visitVec2f(ZRCType<Vec2<float>>& value) = 0;
    virtual void visitVec2i(ZRCType<Vec2<int>>& value) = 0;
    virtual void visitRGB(ZRCType<_RGB<float>>& value) = 0;
    virtual void visitColor(ZRCType<Color>& value) = 0;
    virtual void visitString(ZRCType<std::string>& value) = 0;
    virtual void visitFloat(ZRCType<float>& value) = 0;
    virtual void visitBool(ZRCType<bool>& value) = 0;
    virtual void visitUInt(ZRCType<unsigned int>& value) = 0;
    virtual void visitInt(ZRCType<int>& value) = 0;
    virtual ~ZRCTypeVisitor() = default;
};

// The read-only counterpart, and the only one a const value can accept, since the other accept
// overload is not const.
class ZRCTypeVisitorConst {
public:
    virtual void visitMtx4f(const ZRCType<Mtx4<float>>& value) = 0;
    virtual void visitEnum(const ZRCEnumBase& value) = 0;
    virtual void visitComplexType(const ZRCComplexType& value) = 0;
    virtual void visitTypeVector(const ZRCTypeVector& value) = 0;
    virtual void visitVec3f(const ZRCType<Vec3<float>>& value) = 0;
    virtual void visitVec2f(const ZRCType<Vec2<float>>& value) = 0;
    virtual void visitVec2i(const ZRCType<Vec2<int>>& value) = 0;
    virtual void visitRGB(const ZRCType<_RGB<float>>& value) = 0;
    virtual void visitColor(const ZRCType<Color>& value) = 0;
    virtual void visitString(const ZRCType<std::string>& value) = 0;
    virtual void visitFloat(const ZRCType<float>& value) = 0;
    virtual void visitBool(const ZRCType<bool>& value) = 0;
    virtual void visitUInt(const ZRCType<unsigned int>& value) = 0;
    virtual void visitInt(const ZRCType<int>& value) = 0;
    virtual ~ZRCTypeVisitorConst() = default;
};

} // namespace zr
