/*
 * Fills configuration values from a tree of captured XML elements, one visitor for each element.
 * Scalars take the element's trimmed text, while vectors and colours are gathered from its named
 * children through one shared helper. Structures and lists recurse: for a child they accept, they
 * make a new visitor on it and pass that to the member or list entry. Trouble doesn't throw here:
 * unknown members and enum texts are logged, and a rejected matrix sets a flag its caller can ask
 * for afterwards.
 */
#include "xml/xmlvisitor.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "xml/consoleline.h"
#include "xml/saxdeserializer.h"
#include "xml/xmlnumber.h"

#include <memory>
#include <type_traits>

namespace zr {

namespace {

// These four are the characters XML counts as white space; vertical tab and form feed stay in the
// text.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    // Stopping at begin matters for text that is all white space: begin has then reached the end,
    // and the result is empty. For " a b\n" begin is 1 and end 4, giving "a b".
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Components start at zero; every child named after one whose text reads
// as a number sets it, a later child overriding an earlier one.
template <typename T, size_t N>
void readComponents(const XMLSAXNode& node, const char* const (&names)[N], T* (&slots)[N])
{
    for (size_t i = 0; i < N; ++i)
        *slots[i] = T(0);
    for (const auto& child : node.children) {
        const std::string text = trimmed(child->text);
        T number;
        bool ok;
        if constexpr (std::is_same<T, int>::value)
            ok = readIntText(text, number);
        else
            ok = readFloatText(text, number);
        // An unreadable child is passed over, so it doesn't undo an earlier one: x "1", x "oops",
        // y "2" gives 1, 2.
        if (!ok)
            continue;
        for (size_t i = 0; i < N; ++i) {
            if (child->name == names[i])
                *slots[i] = number;
        }
    }
}

} // namespace

// Each visit dereferences the node unchecked, so it must not be null.
XMLVisitor::XMLVisitor(XMLSAXNode* node_) : node(node_) {}

void XMLVisitor::visitFloat(ZRCType<float>& value)
{
    readFloatText(trimmed(node->text), value.value);
}

void XMLVisitor::visitInt(ZRCType<int>& value)
{
    readIntText(trimmed(node->text), value.value);
}

void XMLVisitor::visitUInt(ZRCType<unsigned int>& value)
{
    readUIntText(trimmed(node->text), value.value);
}

void XMLVisitor::visitBool(ZRCType<bool>& value)
{
    const std::string text = trimmed(node->text);
    if (readBoolNumberText(text, value.value))
        return;
    // The words match in lower case only; "True" assigns nothing here.
    if (text == "true")
        value.value = true;
    else if (text == "false")
        value.value = false;
}

void XMLVisitor::visitString(ZRCType<std::string>& value)
{
    value.value = trimmed(node->text);
}

void XMLVisitor::visitEnum(ZRCEnumBase& value)
{
    const std::string text = trimmed(node->text);
    if (!value.setFromString(text))
        writeConsoleLine("Warning, could not set value " + text + " for enum " + value.getName());
}

void XMLVisitor::visitVec3f(ZRCType<Vec3<float>>& value)
{
    static const char* const names[] = {"x", "y", "z"};
    Vec3<float> result;
    float* slots[] = {&result.x, &result.y, &result.z};
    readComponents(*node, names, slots);
    // The whole vector is replaced, so a component without a child becomes zero instead of keeping
    // its old value.
    value.value = result;
}

void XMLVisitor::visitVec2f(ZRCType<Vec2<float>>& value)
{
    static const char* const names[] = {"x", "y"};
    Vec2<float> result;
    float* slots[] = {&result.x, &result.y};
    readComponents(*node, names, slots);
    value.value = result;
}

void XMLVisitor::visitVec2i(ZRCType<Vec2<int>>& value)
{
    static const char* const names[] = {"x", "y"};
    Vec2<int> result;
    int* slots[] = {&result.x, &result.y};
    readComponents(*node, names, slots);
    value.value = result;
}

void XMLVisitor::visitRGB(ZRCType<_RGB<float>>& value)
{
    static const char* const names[] = {"r", "g", "b"};
    _RGB<float> result;
    float* slots[] = {&result.r, &result.g, &result.b};
    readComponents(*node, names, slots);
    value.value = result;
}

void XMLVisitor::visitColor(ZRCType<Color>& value)
{
    static const char* const names[] = {"r", "g", "b", "a"};
    Color result;
    // Alpha is treated like the rest: a colour without an "a" child gets alpha 0.
    float* slots[] = {&result.r, &result.g, &result.b, &result.a};
    readComponents(*node, names, slots);
    value.value = result;
}

void XMLVisitor::visitMtx4f(ZRCType<Mtx4<float>>& value)
{
    // The first four "r" children, each with its first four "c" children,
    // give the rows. Anything short or unreadable leaves the matrix as it
    // was.
    Mtx4<float> result;
    int row = 0;
    for (const auto& r : node->children) {
        // Tested before the row is read, so a faulty fifth "r" cannot reject four good ones.
        if (row == 4)
            break;
        if (r->name != "r")
            continue;
        int column = 0;
        for (const auto& c : r->children) {
            if (column == 4)
                break;
            if (c->name != "c")
                continue;
            float number;
            if (!readFloatText(trimmed(c->text), number)) {
                unreadableNumber = true;
                return;
            }
            // Elements of a row lie four apart: the third "c" of the second "r" goes to m[4 * 2 +
            // 1], which is m[9].
            result.m[4 * column + row] = number;
            ++column;
        }
        if (column < 4) {
            shortMatrix = true;
            return;
        }
        ++row;
    }
    if (row == 4)
        value.value = result;
    else
        shortMatrix = true;
}

void XMLVisitor::visitComplexType(ZRCComplexType& value)
{
    for (const auto& child : node->children) {
        ZRCTypeBase* member = value.findVariable(child->name);
        if (!member) {
            writeConsoleLine("Warning, unknown node: " + child->name);
            continue;
        }
        XMLVisitor visitor(child.get());
        member->accept(visitor);
    }
}

void XMLVisitor::visitTypeVector(ZRCTypeVector& value)
{
    for (const auto& child : node->children) {
        // Children of other names are skipped without a warning, unlike in visitComplexType.
        if (child->name != "element")
            continue;
        std::unique_ptr<ZRCTypeBase> entry(value.getPrototype()->clone());
        XMLVisitor visitor(child.get());
        entry->accept(visitor);
        // The entry is still owned here and is destroyed at the end of this pass, so add must not
        // keep the pointer.
        value.add(entry.get());
    }
}

} // namespace zr
