#include "xml/xmldeserializer.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/log.h"
#include "xml/xmlnumber.h"
#include "xml/xmlsource.h"
#include "xml/xmltext.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace zr {

namespace {

std::string nodeName(xmlNodePtr node)
{
    return node && node->name ? std::string(reinterpret_cast<const char*>(node->name))
                              : std::string();
}

bool nameIs(xmlNodePtr node, const char* name)
{
    return node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The content of a text, CDATA or comment node; empty for any other kind
// (an element, an entity reference that was not expanded).
std::string contentOf(xmlNodePtr node)
{
    if (!node || !node->content)
        return std::string();
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
        return reinterpret_cast<const char*>(node->content);
    default:
        return std::string();
    }
}

// The value text of an element: its first child's content, untrimmed, with
// the text and entity references that follow it; nothing when its entities
// cannot be read (the document was checked for that before it was read).
std::optional<std::string> elementText(xmlNodePtr element)
{
    const xmlNodePtr first = element->children;
    if (first && first->type == XML_COMMENT_NODE)
        return contentOf(first);
    return leadingText(first);
}

// A child element that holds something; only these name members, entries
// and components. Entity references are not followed.
bool hasContent(xmlNodePtr child)
{
    return child->type == XML_ELEMENT_NODE && child->children != nullptr;
}

bool isEmptyElement(xmlNodePtr child)
{
    return child->type == XML_ELEMENT_NODE && child->children == nullptr;
}

// The text of a component element: the run of text from its first child
// that is text, CDATA or an entity reference.
std::optional<std::string> componentText(xmlNodePtr component)
{
    for (xmlNodePtr c = component->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE)
            return leadingText(c);
    }
    return std::nullopt;
}

// The warning for a value whose text is not one of its type: the text
// (`text`, none when the element holds none), what the type takes
// (`takes`, "an integer") and the value the setting keeps (`kept`), so that
// a misspelt "ture" is not taken for the setting's default in silence.
void conversionWarning(const ZRCTypeBase& value, const std::optional<std::string>& text, const char* takes,
                       const std::string& kept)
{
    const std::string name = value.getName();
    if (text) {
        logMessage(LOG_WARNING, 6, "Type conversion error when assigning value %s: \"%s\" is not %s; %s stays %s",
                   name.c_str(), text->c_str(), takes, name.c_str(), kept.c_str());
    } else {
        logMessage(LOG_WARNING, 6, "Type conversion error when assigning value %s: it holds no text; %s stays %s",
                   name.c_str(), name.c_str(), kept.c_str());
    }
}

// What each kind of number takes, as the warning words it.
const char* const kIntTakes = "a whole number from -2147483648 to 2147483647";
const char* const kUIntTakes = "a whole number from 0 to 4294967295";
const char* const kFloatTakes = "a finite number";

// Components start at zero; each child named after one takes its number.
// Misspelt or empty components stay zero, silently; with `nonFinite`, a
// float beyond the finite range ("nan", "inf", "1e39") is kept as such. A
// component whose text is no number of its kind ("0,5", "3.9" for an
// integer) leaves the whole value as it was, with the warning, and false.
template <typename T, size_t N>
bool readComponents(ZRCTypeBase& value, xmlNodePtr element, const char* const (&names)[N], T* (&slots)[N],
                    bool nonFinite = false)
{
    for (size_t i = 0; i < N; ++i)
        *slots[i] = T(0);
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !child->children)
            continue;
        const std::optional<std::string> text = componentText(child);
        if (!text)
            continue;
        T number;
        bool ok;
        if constexpr (std::is_same<T, int>::value)
            ok = readWholeIntText(*text, number);
        else
            ok = nonFinite ? readWholeNonFiniteFloatText(*text, number) : readWholeFloatText(*text, number);
        if (!ok) {
            const bool named = std::find_if(std::begin(names), std::end(names),
                                            [&](const char* name) { return nameIs(child, name); })
                               != std::end(names);
            if (!named)
                continue;
            conversionWarning(value, text, std::is_same<T, int>::value ? kIntTakes : kFloatTakes, value.toString());
            return false;
        }
        for (size_t i = 0; i < N; ++i) {
            if (nameIs(child, names[i]))
                *slots[i] = number;
        }
    }
    return true;
}

// The names an enumeration takes, as the warning lists them: "A, B or C".
std::string enumChoices(const ZRCEnumValueTable& table)
{
    std::vector<std::string> names;
    table.selectableNames(names);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

} // namespace

XMLDeserializer::XMLDeserializer(xmlsource* source_) : source(source_) {}

bool XMLDeserializer::deserialize(ZRCTypeBase& target)
{
    ComplexTypeVisitor visitor(source->getCurrentNode());
    target.accept(visitor);
    return true;
}

ComplexTypeVisitor::ComplexTypeVisitor(xmlNodePtr node_) : node(node_) {}

void ComplexTypeVisitor::visitComplexType(ZRCComplexType& value)
{
    if (!node)
        return;
    const std::string name = nodeName(node);
    if (name != value.getName()) {
        logMessage(LOG_WARNING, 6, "Trying to assign a node of type %s to a node named %s",
                   name.c_str(), value.getName().c_str());
    }
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (hasContent(child)) {
            const std::string childName = nodeName(child);
            ZRCTypeBase* member = value.findVariable(childName);
            if (!member) {
                logMessage(LOG_WARNING, 6, "Unknown member %s of complex type %s",
                           childName.c_str(), value.getName().c_str());
                continue;
            }
            ComplexTypeVisitor visitor(child);
            member->accept(visitor);
        } else if (isEmptyElement(child)) {
            // An empty element sets a string member to the empty string, so
            // that an empty string survives writing and reading back.
            if (auto* text = dynamic_cast<ZRCType<std::string>*>(value.findVariable(nodeName(child))))
                text->value.clear();
        }
    }
}

void ComplexTypeVisitor::visitTypeVector(ZRCTypeVector& value)
{
    if (!node)
        return;
    const bool stringList = dynamic_cast<const ZRCType<std::string>*>(value.getPrototype()) != nullptr;
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (hasContent(child)) {
            std::unique_ptr<ZRCTypeBase> entry(value.getPrototype()->clone());
            ComplexTypeVisitor visitor(child);
            entry->accept(visitor);
            value.add(entry.get());
        } else if (stringList && isEmptyElement(child)) {
            std::unique_ptr<ZRCTypeBase> entry(value.getPrototype()->clone());
            static_cast<ZRCType<std::string>*>(entry.get())->value.clear();
            value.add(entry.get());
        }
    }
}

// A setting with a lower bound (a count, a depth) keeps its value for a
// number below it, as for any other number it cannot take.
void ComplexTypeVisitor::visitInt(ZRCType<int>& value)
{
    const std::optional<std::string> text = node ? elementText(node) : std::nullopt;
    int number = 0;
    if (text && readWholeIntText(*text, number) && (!value.minimum() || number >= *value.minimum())) {
        value.value = number;
        return;
    }
    const std::string takes = value.minimum()
        ? "a whole number from " + std::to_string(*value.minimum()) + " to " + std::to_string(INT_MAX)
        : std::string(kIntTakes);
    conversionWarning(value, text, takes.c_str(), std::to_string(value.value));
}

void ComplexTypeVisitor::visitUInt(ZRCType<unsigned int>& value)
{
    const std::optional<std::string> text = node ? elementText(node) : std::nullopt;
    if (!text || !readWholeUIntText(*text, value.value))
        conversionWarning(value, text, kUIntTakes, std::to_string(value.value));
}

void ComplexTypeVisitor::visitFloat(ZRCType<float>& value)
{
    const std::optional<std::string> text = node ? elementText(node) : std::nullopt;
    if (!text || !readWholeFloatText(*text, value.value))
        conversionWarning(value, text, kFloatTakes, floatText(value.value, FloatTextStyle::RoundTrip));
}

// A word (true, false, an enumeration's name) is taken as written: blanks
// around it are not skipped as they are around a number, and the warning
// quotes the text so that a stray blank shows.
void ComplexTypeVisitor::visitBool(ZRCType<bool>& value)
{
    const std::optional<std::string> text = node ? elementText(node) : std::nullopt;
    const char* const takes = "true, false, 1 or 0";
    if (!text) {
        conversionWarning(value, text, takes, value.value ? "true" : "false");
        return;
    }
    if (readWholeBoolNumberText(*text, value.value))
        return;
    if (*text == "true")
        value.value = true;
    else if (*text == "false")
        value.value = false;
    else
        conversionWarning(value, text, takes, value.value ? "true" : "false");
}

void ComplexTypeVisitor::visitString(ZRCType<std::string>& value)
{
    if (!node)
        return;
    // A text that cannot be read keeps the value it had, never "".
    if (std::optional<std::string> text = elementText(node))
        value.value = std::move(*text);
    else
        conversionWarning(value, std::nullopt, "text", "\"" + value.value + "\"");
}

void ComplexTypeVisitor::visitEnum(ZRCEnumBase& value)
{
    const std::optional<std::string> text = node ? elementText(node) : std::string();
    if (text && value.setFromString(*text))
        return;
    // A value no name has is kept too; the warning gives its number.
    std::string kept = value.toString();
    if (kept.empty())
        kept = std::to_string(value.getValue());
    conversionWarning(value, text, enumChoices(*value.valueTable()).c_str(), kept);
}

void ComplexTypeVisitor::visitVec3f(ZRCType<Vec3<float>>& value)
{
    if (!node)
        return;
    static const char* const names[] = {"x", "y", "z"};
    Vec3<float> result;
    float* slots[] = {&result.x, &result.y, &result.z};
    if (readComponents(value, node, names, slots))
        value.value = result;
}

void ComplexTypeVisitor::visitVec2f(ZRCType<Vec2<float>>& value)
{
    if (!node)
        return;
    static const char* const names[] = {"x", "y"};
    Vec2<float> result;
    float* slots[] = {&result.x, &result.y};
    // A bake surface's UV placement that is no finite number reaches the
    // bake, which finds the surface's UVs unusable and says so; read as 0
    // it would bake the surface elsewhere without a word.
    const bool uvPlacement = value.getName() == "UVScale" || value.getName() == "UVBias";
    if (readComponents(value, node, names, slots, uvPlacement))
        value.value = result;
}

void ComplexTypeVisitor::visitVec2i(ZRCType<Vec2<int>>& value)
{
    if (!node)
        return;
    static const char* const names[] = {"x", "y"};
    Vec2<int> result;
    int* slots[] = {&result.x, &result.y};
    if (readComponents(value, node, names, slots))
        value.value = result;
}

void ComplexTypeVisitor::visitRGB(ZRCType<_RGB<float>>& value)
{
    if (!node)
        return;
    static const char* const names[] = {"r", "g", "b"};
    _RGB<float> result;
    float* slots[] = {&result.r, &result.g, &result.b};
    if (readComponents(value, node, names, slots))
        value.value = result;
}

void ComplexTypeVisitor::visitColor(ZRCType<Color>& value)
{
    if (!node)
        return;
    static const char* const names[] = {"r", "g", "b", "a"};
    Color result;
    float* slots[] = {&result.r, &result.g, &result.b, &result.a};
    if (readComponents(value, node, names, slots))
        value.value = result;
}

void ComplexTypeVisitor::visitMtx4f(ZRCType<Mtx4<float>>& value)
{
    // The rows as the writer writes them: the first four "r" elements, each
    // with its first four "c" elements. Anything short or unreadable leaves
    // the whole matrix as it was; a cell that is no number says so.
    if (!node)
        return;
    Mtx4<float> result;
    int row = 0;
    for (xmlNodePtr r = node->children; r && row < 4; r = r->next) {
        if (r->type != XML_ELEMENT_NODE || !nameIs(r, "r"))
            continue;
        int column = 0;
        for (xmlNodePtr c = r->children; c && column < 4; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || !nameIs(c, "c"))
                continue;
            const std::optional<std::string> text = elementText(c);
            float number;
            if (!text || !readWholeFloatText(*text, number)) {
                conversionWarning(value, text, kFloatTakes, "as it was");
                return;
            }
            result.m[4 * column + row] = number;
            ++column;
        }
        if (column < 4)
            return;
        ++row;
    }
    if (row == 4)
        value.value = result;
}

bool readConfigXML(const std::string& path, ZRCTypeBase& target)
{
    xmlsource source(path);
    if (!source.isValid())
        return false;
    if (const std::optional<std::string> refusal = entityRefusal(source.getCurrentNode())) {
        logMessage(LOG_ERROR, 6, "Unable to read file %s: %s", path.c_str(), refusal->c_str());
        return false;
    }
    XMLDeserializer deserializer(&source);
    return deserializer.deserialize(target);
}

} // namespace zr
