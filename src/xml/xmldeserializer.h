// Reading configuration values from an XML document: the configuration
// file read over the defaults of a record, member by member.
#pragma once

#include "config/typevisitor.h"

#include <libxml/tree.h>

#include <string>

namespace zr {

class ZRCTypeBase;
class xmlsource;

// The interface of configuration readers.
class ZRCDeserializer {
public:
    virtual bool deserialize(ZRCTypeBase& target) = 0;
    virtual ~ZRCDeserializer() = default;
};

// Reads a target from the current node of a loaded document, which must
// outlive it.
class XMLDeserializer : public ZRCDeserializer {
public:
    explicit XMLDeserializer(xmlsource* source);
    // Always true: every problem met is a warning and the walk goes on.
    bool deserialize(ZRCTypeBase& target) override;

private:
    xmlsource* source;
};

// Reads one value from one element. Records read the element's child
// elements as members (by key), lists as entries, compound values as
// components; scalars and enumerations read the element's text, the content
// of its first child node, untrimmed. A value that does not convert keeps
// what it held, with a warning.
class ComplexTypeVisitor : public ZRCTypeVisitor {
public:
    explicit ComplexTypeVisitor(xmlNodePtr node);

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
    xmlNodePtr node;
};

// Lays the file over the target. False, with the target untouched, only
// when the file cannot be loaded (the reason is logged); warnings while
// reading still give true. Memory that runs out throws std::bad_alloc.
bool readConfigXML(const std::string& path, ZRCTypeBase& target);

} // namespace zr
