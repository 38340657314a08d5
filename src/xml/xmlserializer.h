// Writing configuration values as XML: one element per value, named by the
// value's name, records with their members in key order, lists with one
// element per entry, compound values with one element per component.
#pragma once

#include "config/typevisitor.h"
#include "xml/xmlnumber.h"

#include <string>

namespace zr {

class XMLWriter;
class ZRCTypeBase;

// The interface of configuration writers.
class ZRCSerializer {
public:
    virtual bool serialize(const ZRCTypeBase& value) = 0;
    virtual ~ZRCSerializer() = default;
};

// Writes values through an XMLWriter, which must outlive it.
class XMLSerializer : public ZRCSerializer {
public:
    // Floats are written so that they read back exactly, unless the
    // six-digit style is asked for (the value-range file keeps it).
    explicit XMLSerializer(XMLWriter* writer,
                           FloatTextStyle floatStyle = FloatTextStyle::RoundTrip);

    // Writes the value's element tree; false only when the writer has no
    // text writer. Write failures show in XMLWriter::finish; memory that
    // runs out throws std::bad_alloc.
    bool serialize(const ZRCTypeBase& value) override;

private:
    XMLWriter* writer;
    FloatTextStyle floatStyle;
};

class XMLWriterVisitor : public ZRCTypeVisitorConst {
public:
    explicit XMLWriterVisitor(XMLWriter& writer,
                              FloatTextStyle floatStyle = FloatTextStyle::RoundTrip);

    void visitMtx4f(const ZRCType<Mtx4<float>>& value) override;
    void visitEnum(const ZRCEnumBase& value) override;
    void visitComplexType(const ZRCComplexType& value) override;
    void visitTypeVector(const ZRCTypeVector& value) override;
    void visitVec3f(const ZRCType<Vec3<float>>& value) override;
    void visitVec2f(const ZRCType<Vec2<float>>& value) override;
    void visitVec2i(const ZRCType<Vec2<int>>& value) override;
    void visitRGB(const ZRCType<_RGB<float>>& value) override;
    void visitColor(const ZRCType<Color>& value) override;
    void visitString(const ZRCType<std::string>& value) override;
    void visitFloat(const ZRCType<float>& value) override;
    void visitBool(const ZRCType<bool>& value) override;
    void visitUInt(const ZRCType<unsigned int>& value) override;
    void visitInt(const ZRCType<int>& value) override;

private:
    void writeText(const std::string& name, const std::string& text);
    void writeFloat(const char* name, float value);

    XMLWriter& writer;
    FloatTextStyle floatStyle;
};

// Writes the value (in practice the configuration root) as an XML file in
// the encoding "ISO-8859-1". False, after a logged error, when the file
// cannot be created or written completely.
bool writeConfigXML(const std::string& path, const ZRCTypeBase& value);

// The bytes writeConfigXML writes for the value, into `text`; false after
// a logged error when they could not be made.
bool configXMLText(const ZRCTypeBase& value, std::string& text);

} // namespace zr
