#include "xml/xmlserializer.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "xml/xmlwriter.h"

namespace zr {

namespace {
const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
} // namespace

XMLSerializer::XMLSerializer(XMLWriter* writer_, FloatTextStyle floatStyle_)
    : writer(writer_), floatStyle(floatStyle_)
{
}

bool XMLSerializer::serialize(const ZRCTypeBase& value)
{
    if (!writer || !writer->getTextWriter())
        return false;
    XMLWriterVisitor visitor(writer->getTextWriter(), floatStyle);
    value.accept(visitor);
    return true;
}

XMLWriterVisitor::XMLWriterVisitor(xmlTextWriterPtr textWriter_, FloatTextStyle floatStyle_)
    : textWriter(textWriter_), floatStyle(floatStyle_)
{
}

void XMLWriterVisitor::writeText(const std::string& name, const std::string& text)
{
    xmlTextWriterWriteElement(textWriter, xmlText(name.c_str()), xmlText(text.c_str()));
}

void XMLWriterVisitor::writeFloat(const char* name, float value)
{
    writeText(name, floatText(value, floatStyle));
}

void XMLWriterVisitor::visitMtx4f(const ZRCType<Mtx4<float>>& value)
{
    // Row by row, although the matrix is stored by columns: row i holds the
    // storage positions i, i+4, i+8, i+12, so the translation ends the first
    // three rows.
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    for (int row = 0; row < 4; ++row) {
        xmlTextWriterStartElement(textWriter, xmlText("r"));
        for (int column = 0; column < 4; ++column)
            writeFloat("c", value.value.m[4 * column + row]);
        xmlTextWriterEndElement(textWriter);
    }
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitEnum(const ZRCEnumBase& value)
{
    writeText(value.getName(), value.toString());
}

void XMLWriterVisitor::visitComplexType(const ZRCComplexType& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    for (const auto& member : value.members()) {
        XMLWriterVisitor visitor(textWriter, floatStyle);
        member.second->accept(visitor);
    }
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitTypeVector(const ZRCTypeVector& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    for (unsigned int i = 0; i < value.size(); ++i) {
        XMLWriterVisitor visitor(textWriter, floatStyle);
        value.at(int(i))->accept(visitor);
    }
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitVec3f(const ZRCType<Vec3<float>>& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    writeFloat("x", value.value.x);
    writeFloat("y", value.value.y);
    writeFloat("z", value.value.z);
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitVec2f(const ZRCType<Vec2<float>>& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    writeFloat("x", value.value.x);
    writeFloat("y", value.value.y);
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitVec2i(const ZRCType<Vec2<int>>& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    writeText("x", std::to_string(value.value.x));
    writeText("y", std::to_string(value.value.y));
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitRGB(const ZRCType<_RGB<float>>& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    writeFloat("r", value.value.r);
    writeFloat("g", value.value.g);
    writeFloat("b", value.value.b);
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitColor(const ZRCType<Color>& value)
{
    xmlTextWriterStartElement(textWriter, xmlText(value.getName().c_str()));
    writeFloat("r", value.value.r);
    writeFloat("g", value.value.g);
    writeFloat("b", value.value.b);
    writeFloat("a", value.value.a);
    xmlTextWriterEndElement(textWriter);
}

void XMLWriterVisitor::visitString(const ZRCType<std::string>& value)
{
    writeText(value.getName(), value.value);
}

void XMLWriterVisitor::visitFloat(const ZRCType<float>& value)
{
    writeText(value.getName(), floatText(value.value, floatStyle));
}

void XMLWriterVisitor::visitBool(const ZRCType<bool>& value)
{
    writeText(value.getName(), value.value ? "true" : "false");
}

void XMLWriterVisitor::visitUInt(const ZRCType<unsigned int>& value)
{
    writeText(value.getName(), value.toString());
}

void XMLWriterVisitor::visitInt(const ZRCType<int>& value)
{
    writeText(value.getName(), value.toString());
}

bool writeConfigXML(const std::string& path, const ZRCTypeBase& value)
{
    XMLWriter writer(path, "ISO-8859-1");
    if (!writer.isOk())
        return false;
    XMLSerializer serializer(&writer);
    const bool serialized = serializer.serialize(value);
    return writer.finish(serialized);
}

} // namespace zr
