/*
 * Turns a configuration value into XML elements by having the value call back the visit method for
 * its kind. Single values become one text element, while compound values open an element, write
 * their parts and close it again. Records and lists send a further visitor into each entry, so
 * nesting in the output follows nesting in the value. All these visitors share one XMLWriter, so
 * the order of calls is the order of the output, and each start must be matched by an end before
 * the method returns. The two functions at the end supply a writer for a file or a string and let
 * its finish decide the result.
 */
#include "xml/xmlserializer.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "xml/xmlwriter.h"

namespace zr {

XMLSerializer::XMLSerializer(XMLWriter* writer_, FloatTextStyle floatStyle_)
    : writer(writer_), floatStyle(floatStyle_)
{
}

bool XMLSerializer::serialize(const ZRCTypeBase& value)
{
    // The pointer is tested before it is dereferenced here and bound to the visitor's reference
    // below.
    if (!writer || !writer->isOk())
        return false;
    XMLWriterVisitor visitor(*writer, floatStyle);
    value.accept(visitor);
    return true;
}

XMLWriterVisitor::XMLWriterVisitor(XMLWriter& writer_, FloatTextStyle floatStyle_)
    : writer(writer_), floatStyle(floatStyle_)
{
}

void XMLWriterVisitor::writeText(const std::string& name, const std::string& text)
{
    writer.writeElement(name.c_str(), text.c_str());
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
    writer.startElement(value.getName().c_str());
    for (int row = 0; row < 4; ++row) {
        writer.startElement("r");
        // Row 1, for example, reads m[1], m[5], m[9] and m[13], the last being the y translation.
        for (int column = 0; column < 4; ++column)
            writeFloat("c", value.value.m[4 * column + row]);
        writer.endElement();
    }
    writer.endElement();
}

void XMLWriterVisitor::visitEnum(const ZRCEnumBase& value)
{
    writeText(value.getName(), value.toString());
}

void XMLWriterVisitor::visitComplexType(const ZRCComplexType& value)
{
    writer.startElement(value.getName().c_str());
    for (const auto& member : value.members()) {
        // The style must be handed on: the constructor's default is RoundTrip, so leaving it out
        // would lose a SixDigits request for everything below the top level.
        XMLWriterVisitor visitor(writer, floatStyle);
        // The member's key is not written; the element takes its name from the member value
        // itself.
        member.second->accept(visitor);
    }
    writer.endElement();
}

void XMLWriterVisitor::visitTypeVector(const ZRCTypeVector& value)
{
    writer.startElement(value.getName().c_str());
    // Entries carry no index in the output, so their position in the list is kept only by this
    // order.
    for (unsigned int i = 0; i < value.size(); ++i) {
        XMLWriterVisitor visitor(writer, floatStyle);
        value.at(int(i))->accept(visitor);
    }
    writer.endElement();
}

void XMLWriterVisitor::visitVec3f(const ZRCType<Vec3<float>>& value)
{
    writer.startElement(value.getName().c_str());
    writeFloat("x", value.value.x);
    writeFloat("y", value.value.y);
    writeFloat("z", value.value.z);
    writer.endElement();
}

void XMLWriterVisitor::visitVec2f(const ZRCType<Vec2<float>>& value)
{
    writer.startElement(value.getName().c_str());
    writeFloat("x", value.value.x);
    writeFloat("y", value.value.y);
    writer.endElement();
}

void XMLWriterVisitor::visitVec2i(const ZRCType<Vec2<int>>& value)
{
    writer.startElement(value.getName().c_str());
    writeText("x", std::to_string(value.value.x));
    writeText("y", std::to_string(value.value.y));
    writer.endElement();
}

void XMLWriterVisitor::visitRGB(const ZRCType<_RGB<float>>& value)
{
    writer.startElement(value.getName().c_str());
    writeFloat("r", value.value.r);
    writeFloat("g", value.value.g);
    writeFloat("b", value.value.b);
    writer.endElement();
}

void XMLWriterVisitor::visitColor(const ZRCType<Color>& value)
{
    writer.startElement(value.getName().c_str());
    writeFloat("r", value.value.r);
    writeFloat("g", value.value.g);
    writeFloat("b", value.value.b);
    writeFloat("a", value.value.a);
    writer.endElement();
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
    // Written as words, which readBoolNumberText does not accept: it takes only 0 or 1.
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
    // True here means only that the value was visited; write failures surface in finish, so its
    // result is the one returned.
    const bool serialized = serializer.serialize(value);
    return writer.finish(serialized);
}

bool configXMLText(const ZRCTypeBase& value, std::string& text)
{
    XMLWriter writer(text, "ISO-8859-1");
    if (!writer.isOk())
        return false;
    // With the same default RoundTrip style and encoding as writeConfigXML, which keeps the two
    // outputs alike.
    XMLSerializer serializer(&writer);
    const bool serialized = serializer.serialize(value);
    return writer.finish(serialized);
}

} // namespace zr
