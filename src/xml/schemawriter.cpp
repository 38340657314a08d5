#include "xml/schemawriter.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/log.h"
#include "xml/xmlwriter.h"

#include <vector>

namespace zr {

namespace {

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

const char* const kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";

// Documentation texts go into the schema as they are, except that "&" and
// "<" are escaped, so that no text can break the document.
std::string escapedDocumentation(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

} // namespace

XMLSchemeSerializer::XMLSchemeSerializer(const std::string& path, const std::string& encoding)
    : writer(new XMLWriter(path, encoding))
{
}

XMLSchemeSerializer::~XMLSchemeSerializer() = default;

bool XMLSchemeSerializer::serialize(const ZRCTypeBase& value)
{
    if (!writer->isOk())
        return false;
    xmlTextWriterPtr textWriter = writer->getTextWriter();
    if (!textWriter)
        return false; // serialized once already
    xmlTextWriterStartElement(textWriter, xmlText("xsd:schema"));
    xmlTextWriterWriteAttribute(textWriter, xmlText("xmlns:xsd"), xmlText(kSchemaNamespace));

    XMLSchemeWriterVisitor visitor(textWriter, nullptr);
    value.accept(visitor);

    bool result = true;
    if (xmlTextWriterEndDocument(textWriter) < 0) {
        logMessage(LOG_ERROR, 6, "Error ending xml document");
        result = false;
    }
    // Start failures and write failures (a full disk) show here.
    if (!writer->finish(result))
        result = false;
    return result;
}

XMLSchemeWriterVisitor::XMLSchemeWriterVisitor(xmlTextWriterPtr textWriter_,
                                               const std::string* documentation_)
    : textWriter(textWriter_), documentation(documentation_)
{
}

void XMLSchemeWriterVisitor::startDeclaration(const std::string& name, const char* type)
{
    xmlTextWriterStartElement(textWriter, xmlText("xsd:element"));
    xmlTextWriterWriteAttribute(textWriter, xmlText("name"), xmlText(name.c_str()));
    if (type)
        xmlTextWriterWriteAttribute(textWriter, xmlText("type"), xmlText(type));
    if (documentation) {
        xmlTextWriterStartElement(textWriter, xmlText("xsd:annotation"));
        xmlTextWriterStartElement(textWriter, xmlText("xsd:documentation"));
        xmlTextWriterWriteAttribute(textWriter, xmlText("xml:lang"), xmlText("en"));
        xmlTextWriterWriteRaw(textWriter, xmlText(escapedDocumentation(*documentation).c_str()));
        xmlTextWriterEndElement(textWriter);
        xmlTextWriterEndElement(textWriter);
    }
}

void XMLSchemeWriterVisitor::writeScalar(const std::string& name, const char* type)
{
    startDeclaration(name, type);
    xmlTextWriterEndElement(textWriter);
}

void XMLSchemeWriterVisitor::writeCompound(const std::string& name, const char* const* components,
                                           int count, const char* type)
{
    startDeclaration(name, nullptr);
    xmlTextWriterStartElement(textWriter, xmlText("xsd:complexType"));
    xmlTextWriterStartElement(textWriter, xmlText("xsd:sequence"));
    for (int i = 0; i < count; ++i) {
        xmlTextWriterStartElement(textWriter, xmlText("xsd:element"));
        xmlTextWriterWriteAttribute(textWriter, xmlText("name"), xmlText(components[i]));
        xmlTextWriterWriteAttribute(textWriter, xmlText("type"), xmlText(type));
        xmlTextWriterEndElement(textWriter);
    }
    xmlTextWriterEndElement(textWriter); // xsd:sequence
    xmlTextWriterEndElement(textWriter); // xsd:complexType
    xmlTextWriterEndElement(textWriter); // xsd:element
}

void XMLSchemeWriterVisitor::visitInt(const ZRCType<int>& value)
{
    writeScalar(value.getName(), "xsd:integer");
}

void XMLSchemeWriterVisitor::visitUInt(const ZRCType<unsigned int>& value)
{
    writeScalar(value.getName(), "xsd:nonNegativeInteger");
}

void XMLSchemeWriterVisitor::visitBool(const ZRCType<bool>& value)
{
    writeScalar(value.getName(), "xsd:boolean");
}

void XMLSchemeWriterVisitor::visitFloat(const ZRCType<float>& value)
{
    writeScalar(value.getName(), "xsd:float");
}

void XMLSchemeWriterVisitor::visitString(const ZRCType<std::string>& value)
{
    writeScalar(value.getName(), "xsd:string");
}

void XMLSchemeWriterVisitor::visitVec2i(const ZRCType<Vec2<int>>& value)
{
    static const char* const names[] = {"x", "y"};
    writeCompound(value.getName(), names, 2, "xsd:integer");
}

void XMLSchemeWriterVisitor::visitVec2f(const ZRCType<Vec2<float>>& value)
{
    static const char* const names[] = {"x", "y"};
    writeCompound(value.getName(), names, 2, "xsd:float");
}

void XMLSchemeWriterVisitor::visitVec3f(const ZRCType<Vec3<float>>& value)
{
    static const char* const names[] = {"x", "y", "z"};
    writeCompound(value.getName(), names, 3, "xsd:float");
}

void XMLSchemeWriterVisitor::visitRGB(const ZRCType<_RGB<float>>& value)
{
    static const char* const names[] = {"r", "g", "b"};
    writeCompound(value.getName(), names, 3, "xsd:float");
}

void XMLSchemeWriterVisitor::visitColor(const ZRCType<Color>& value)
{
    static const char* const names[] = {"r", "g", "b", "a"};
    writeCompound(value.getName(), names, 4, "xsd:float");
}

void XMLSchemeWriterVisitor::visitMtx4f(const ZRCType<Mtx4<float>>& value)
{
    startDeclaration(value.getName(), nullptr);
    for (const char* name : {"r", "c"}) {
        xmlTextWriterStartElement(textWriter, xmlText("xsd:complexType"));
        xmlTextWriterStartElement(textWriter, xmlText("xsd:sequence"));
        xmlTextWriterWriteAttribute(textWriter, xmlText("minOccurs"), xmlText("4"));
        xmlTextWriterWriteAttribute(textWriter, xmlText("maxOccurs"), xmlText("4"));
        xmlTextWriterStartElement(textWriter, xmlText("xsd:element"));
        xmlTextWriterWriteAttribute(textWriter, xmlText("name"), xmlText(name));
    }
    xmlTextWriterWriteAttribute(textWriter, xmlText("type"), xmlText("xsd:float"));
    for (int level = 0; level < 2; ++level) {
        xmlTextWriterEndElement(textWriter); // xsd:element
        xmlTextWriterEndElement(textWriter); // xsd:sequence
        xmlTextWriterEndElement(textWriter); // xsd:complexType
    }
    xmlTextWriterEndElement(textWriter); // the matrix's xsd:element
}

void XMLSchemeWriterVisitor::visitEnum(const ZRCEnumBase& value)
{
    startDeclaration(value.getName(), nullptr);
    xmlTextWriterStartElement(textWriter, xmlText("xsd:simpleType"));
    xmlTextWriterStartElement(textWriter, xmlText("xsd:restriction"));
    xmlTextWriterWriteAttribute(textWriter, xmlText("base"), xmlText("xsd:string"));
    std::vector<std::string> names;
    if (value.valueTable())
        value.valueTable()->valueNames(names);
    for (const std::string& name : names) {
        xmlTextWriterStartElement(textWriter, xmlText("xsd:enumeration"));
        xmlTextWriterWriteAttribute(textWriter, xmlText("value"), xmlText(name.c_str()));
        xmlTextWriterEndElement(textWriter);
    }
    xmlTextWriterEndElement(textWriter); // xsd:restriction
    xmlTextWriterEndElement(textWriter); // xsd:simpleType
    xmlTextWriterEndElement(textWriter); // xsd:element
}

void XMLSchemeWriterVisitor::visitComplexType(const ZRCComplexType& value)
{
    startDeclaration(value.getName(), nullptr);
    xmlTextWriterStartElement(textWriter, xmlText("xsd:complexType"));
    xmlTextWriterStartElement(textWriter, xmlText("xsd:sequence"));
    value.reportUndocumented();
    const std::map<std::string, std::string> texts = value.documentation();
    for (const auto& member : value.members()) {
        const auto text = texts.find(member.first);
        XMLSchemeWriterVisitor visitor(textWriter, text != texts.end() ? &text->second : nullptr);
        member.second->accept(visitor);
    }
    xmlTextWriterEndElement(textWriter); // xsd:sequence
    xmlTextWriterEndElement(textWriter); // xsd:complexType
    xmlTextWriterEndElement(textWriter); // xsd:element
}

void XMLSchemeWriterVisitor::visitTypeVector(const ZRCTypeVector& value)
{
    startDeclaration(value.getName(), nullptr);
    xmlTextWriterStartElement(textWriter, xmlText("xsd:complexType"));
    xmlTextWriterStartElement(textWriter, xmlText("xsd:choice"));
    xmlTextWriterWriteAttribute(textWriter, xmlText("minOccurs"), xmlText("0"));
    xmlTextWriterWriteAttribute(textWriter, xmlText("maxOccurs"), xmlText("unbounded"));
    XMLSchemeWriterVisitor visitor(textWriter, nullptr);
    value.getPrototype()->accept(visitor);
    xmlTextWriterEndElement(textWriter); // xsd:choice
    xmlTextWriterEndElement(textWriter); // xsd:complexType
    xmlTextWriterEndElement(textWriter); // xsd:element
}

bool writeConfigXSD(const std::string& path, const ZRCTypeBase& value)
{
    XMLSchemeSerializer serializer(path, "ISO-8859-1");
    return serializer.serialize(value);
}

} // namespace zr
