// Assigns a captured scene member element (an XMLSAXNode tree) to a
// configuration value. Texts are trimmed of space, tab, line feed and
// carriage return; a value whose text does not fit keeps what it held.
#pragma once

#include "config/typevisitor.h"

namespace zr {

struct XMLSAXNode;

class XMLVisitor : public ZRCTypeVisitor {
public:
    // The node tree belongs to the caller and must outlive the visit.
    explicit XMLVisitor(XMLSAXNode* node);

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

    // True after a matrix visit that met a number it could not read (no
    // number, not a finite one, out of the float range) and so left the
    // matrix as it was.
    bool metUnreadableNumber() const { return unreadableNumber; }
    // True after a matrix visit that found fewer than four "r" rows of four
    // "c" numbers and so left the matrix as it was.
    bool metShortMatrix() const { return shortMatrix; }

private:
    XMLSAXNode* node;
    bool unreadableNumber = false;
    bool shortMatrix = false;
};

} // namespace zr
