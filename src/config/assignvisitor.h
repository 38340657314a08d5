// Copies one configuration value into another: target.accept(visitor) with a
// visitor holding the source. This is how records are cloned and whole
// configurations copied and split.
#pragma once

#include "config/typevisitor.h"

namespace zr {

class ZRCTypeBase;

// Rules, by the target's kind:
// - a plain value takes the source's value when the source is of the same
//   type; otherwise it stays unchanged and a warning names the source;
// - an enumeration takes the source's value when the source is an
//   enumeration of the same name; otherwise nothing happens, silently;
// - a record assigns each source member, in key order, to its own member of
//   the same key, warning about source members it lacks;
// - a list appends clones of the source's elements to what it already holds.
class ZRCAssignVisitor : public ZRCTypeVisitor {
public:
    explicit ZRCAssignVisitor(const ZRCTypeBase* source) : m_source(source) {}

    void visitMtx4f(ZRCType<Mtx4<float>>& value) override;
    void visitEnum(ZRCEnumBase& value) override;
    void visitComplexType(ZRCComplexType& value) override;
    void visitTypeVector(ZRCTypeVector& value) override;
    void visitVec3f(ZRCType<Vec3<float>>& value) override;
    void visitVec2f(ZRCType<Vec2<float>>& value) override;
    void visitVec2i(ZRCType<Vec2<int>>& value) override;
    void visitRGB(ZRCType<_RGB<float>>& value) override;
    void visitColor(ZRCType<Color>& value) override;
    void visitString(ZRCType<std::string>& value) override;
    void visitFloat(ZRCType<float>& value) override;
    void visitBool(ZRCType<bool>& value) override;
    void visitUInt(ZRCType<unsigned int>& value) override;
    void visitInt(ZRCType<int>& value) override;

private:
    template <typename T>
    void assignValue(ZRCType<T>& target);

    const ZRCTypeBase* m_source;
};

// Assigns `source` into `target` (a value, record or list) by the rules above.
template <class T>
void assignSettings(T& target, const ZRCTypeBase& source)
{
    ZRCAssignVisitor assign(&source);
    target.accept(assign);
}

} // namespace zr
