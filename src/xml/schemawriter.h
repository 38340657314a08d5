// Writing the XML schema of a configuration record: one element declaration
// per value, all types anonymous and nested in place, each record member
// annotated with the record's documentation text for it.
#pragma once

#include "config/typevisitor.h"
#include "xml/xmlserializer.h"

#include <memory>
#include <string>

namespace zr {

class XMLWriter;

class XMLSchemeSerializer : public ZRCSerializer {
public:
    // Opens the schema file; "Error creating xml writer" is logged when it
    // cannot be created.
    XMLSchemeSerializer(const std::string& path, const std::string& encoding);
    ~XMLSchemeSerializer() override;

    // Writes the whole schema of the value and closes the file. False, after
    // a logged error, when the file could not be created, started, ended or
    // written completely, or was written once already. The file is released
    // on every path; memory that runs out throws std::bad_alloc.
    bool serialize(const ZRCTypeBase& value) override;

private:
    std::unique_ptr<XMLWriter> writer;
    bool serialized = false;
};

class XMLSchemeWriterVisitor : public ZRCTypeVisitorConst {
public:
    // `documentation` is the text of the declaration to write, or null.
    XMLSchemeWriterVisitor(XMLWriter& writer, const std::string* documentation);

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
    // "xsd:element" with its name, the type for scalars, and the annotation.
    void startDeclaration(const std::string& name, const char* type);
    void writeScalar(const std::string& name, const char* type);
    void writeCompound(const std::string& name, const char* const* components, int count,
                       const char* type);

    XMLWriter& writer;
    const std::string* documentation;
};

// Writes the schema of the value (in practice the configuration root) in the
// encoding "ISO-8859-1"; true when it was written completely.
bool writeConfigXSD(const std::string& path, const ZRCTypeBase& value);

} // namespace zr
