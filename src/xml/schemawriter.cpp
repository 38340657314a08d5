/*
 * Writes an XML Schema that describes a configuration value, by walking the value's type tree with
 * a visitor. serialize opens the root element and lets the value accept an XMLSchemeWriterVisitor;
 * each visit method writes one whole element declaration and closes what it opened, so
 * declarations nest correctly. Complex types and vectors recurse by handing a new visitor on the
 * same writer to their members or prototype. Names and types reach the schema, the value's current
 * data does not.
 */
#include "xml/schemawriter.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "xml/xmlwriter.h"

#include <vector>

namespace zr {

namespace {

// Bound to the xsd prefix on the root element. Schema processors know the vocabulary by this exact
// string, so it must not be altered.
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
    if (!writer->isOk() || serialized)
        return false;
    // Set before anything is written, so a run that fails halfway is not repeated into the same
    // writer: a later call just returns false.
    serialized = true;
    writer->startElement("xsd:schema");
    writer->writeAttribute("xmlns:xsd", kSchemaNamespace);

    XMLSchemeWriterVisitor visitor(*writer, nullptr);
    value.accept(visitor);

    // The visitor has closed all it opened, so xsd:schema is the only element still open here.
    writer->endDocument();
    // Every failure of the writer's calls (a full disk, say) shows here.
    return writer->finish();
}

XMLSchemeWriterVisitor::XMLSchemeWriterVisitor(XMLWriter& writer_,
                                               const std::string* documentation_)
    : writer(writer_), documentation(documentation_)
{
}

// Leaves the xsd:element open: the caller adds an inline type if it needs one and must then end
// the element. Such callers pass a null type, because a schema element may not have both a type
// attribute and an inline type.
void XMLSchemeWriterVisitor::startDeclaration(const std::string& name, const char* type)
{
    writer.startElement("xsd:element");
    writer.writeAttribute("name", name.c_str());
    if (type)
        writer.writeAttribute("type", type);
    // The annotation is a child, so it has to follow the attributes, and the schema standard wants
    // it ahead of the inline type that the caller writes next.
    if (documentation) {
        writer.startElement("xsd:annotation");
        writer.startElement("xsd:documentation");
        writer.writeAttribute("xml:lang", "en");
        writer.writeRaw(escapedDocumentation(*documentation).c_str());
        writer.endElement();
        writer.endElement();
    }
}

void XMLSchemeWriterVisitor::writeScalar(const std::string& name, const char* type)
{
    startDeclaration(name, type);
    writer.endElement();
}

// Here type is the type of each component, not of the element called name. components must hold at
// least count entries. They are written without startDeclaration, so the documentation appears
// once, on the outer element, and is not repeated for each component.
void XMLSchemeWriterVisitor::writeCompound(const std::string& name, const char* const* components,
                                           int count, const char* type)
{
    startDeclaration(name, nullptr);
    writer.startElement("xsd:complexType");
    writer.startElement("xsd:sequence");
    for (int i = 0; i < count; ++i) {
        writer.startElement("xsd:element");
        writer.writeAttribute("name", components[i]);
        writer.writeAttribute("type", type);
        writer.endElement();
    }
    writer.endElement(); // xsd:sequence
    writer.endElement(); // xsd:complexType
    writer.endElement(); // xsd:element
}

void XMLSchemeWriterVisitor::visitInt(const ZRCType<int>& value)
{
    // xsd:integer has no bounds, so the schema itself does not express the range of an int.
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
    // The order matters: xsd:sequence accepts the components only as listed, and each exactly
    // once, since no occurrence bounds are written.
    static const char* const names[] = {"r", "g", "b", "a"};
    writeCompound(value.getName(), names, 4, "xsd:float");
}

void XMLSchemeWriterVisitor::visitMtx4f(const ZRCType<Mtx4<float>>& value)
{
    startDeclaration(value.getName(), nullptr);
    // The first pass opens a type whose sequence holds "r" four times; the second does the same
    // for "c" inside the still open "r". That gives 4 rows of 4 numbers, 16 in all.
    for (const char* name : {"r", "c"}) {
        writer.startElement("xsd:complexType");
        writer.startElement("xsd:sequence");
        writer.writeAttribute("minOccurs", "4");
        writer.writeAttribute("maxOccurs", "4");
        writer.startElement("xsd:element");
        writer.writeAttribute("name", name);
    }
    // Goes to the innermost open element, "c". "r" gets no type attribute because it has the
    // inline type.
    writer.writeAttribute("type", "xsd:float");
    // Two levels of three elements each undo the six starts above, from the inside out.
    for (int level = 0; level < 2; ++level) {
        writer.endElement(); // xsd:element
        writer.endElement(); // xsd:sequence
        writer.endElement(); // xsd:complexType
    }
    writer.endElement(); // the matrix's xsd:element
}

void XMLSchemeWriterVisitor::visitEnum(const ZRCEnumBase& value)
{
    startDeclaration(value.getName(), nullptr);
    writer.startElement("xsd:simpleType");
    writer.startElement("xsd:restriction");
    writer.writeAttribute("base", "xsd:string");
    std::vector<std::string> names;
    // Without a table no enumeration is written, and the restriction then admits any string.
    if (value.valueTable())
        value.valueTable()->valueNames(names);
    for (const std::string& name : names) {
        writer.startElement("xsd:enumeration");
        writer.writeAttribute("value", name.c_str());
        writer.endElement();
    }
    writer.endElement(); // xsd:restriction
    writer.endElement(); // xsd:simpleType
    writer.endElement(); // xsd:element
}

void XMLSchemeWriterVisitor::visitComplexType(const ZRCComplexType& value)
{
    startDeclaration(value.getName(), nullptr);
    writer.startElement("xsd:complexType");
    writer.startElement("xsd:sequence");
    value.reportUndocumented();
    // Kept in a local for the whole loop, because the member visitors hold pointers to its
    // strings.
    const std::map<std::string, std::string> texts = value.documentation();
    for (const auto& member : value.members()) {
        const auto text = texts.find(member.first);
        // A new visitor for each member, since the text belongs to that member alone; one without
        // a text gets null and so no annotation.
        XMLSchemeWriterVisitor visitor(writer, text != texts.end() ? &text->second : nullptr);
        member.second->accept(visitor);
    }
    writer.endElement(); // xsd:sequence
    writer.endElement(); // xsd:complexType
    writer.endElement(); // xsd:element
}

void XMLSchemeWriterVisitor::visitTypeVector(const ZRCTypeVector& value)
{
    startDeclaration(value.getName(), nullptr);
    writer.startElement("xsd:complexType");
    writer.startElement("xsd:choice");
    // Both bounds sit on the choice, so the prototype's element may be repeated any number of
    // times and an empty vector is valid too.
    writer.writeAttribute("minOccurs", "0");
    writer.writeAttribute("maxOccurs", "unbounded");
    // The vector's own text is already on its element, so the prototype is declared without one.
    XMLSchemeWriterVisitor visitor(writer, nullptr);
    value.getPrototype()->accept(visitor);
    writer.endElement(); // xsd:choice
    writer.endElement(); // xsd:complexType
    writer.endElement(); // xsd:element
}

bool writeConfigXSD(const std::string& path, const ZRCTypeBase& value)
{
    // A serializer writes only once, so each call makes its own.
    XMLSchemeSerializer serializer(path, "ISO-8859-1");
    return serializer.serialize(value);
}

} // namespace zr
