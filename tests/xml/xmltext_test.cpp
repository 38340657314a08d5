#include "xml/xmltext.h"

#include <libxml/entities.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const xmlChar* text(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string entityName(int i)
{
    return "e" + std::to_string(i);
}

// Documents built in memory: the parser refuses entities nested this deep
// ("Detected an entity reference loop") before the walk could see them.
struct Document {
    Document() : doc(xmlNewDoc(text("1.0")), xmlFreeDoc)
    {
        xmlCreateIntSubset(doc.get(), text("r"), nullptr, nullptr);
        root = xmlNewDocNode(doc.get(), nullptr, text("r"), nullptr);
        xmlDocSetRootElement(doc.get(), root);
    }

    // Declares an entity of the text, or of references to the entities
    // named when `text` is empty.
    xmlEntityPtr declare(const std::string& name, const std::string& content = "",
        const std::vector<std::string>& references = {})
    {
        xmlEntityPtr entity =
            xmlAddDocEntity(doc.get(), text(name), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, text(content));
        for (const std::string& to : references) {
            refer(entity, to);
        }
        return entity;
    }

    // Adds a reference to the entity named to those the entity stands for.
    void refer(xmlEntityPtr entity, const std::string& to)
    {
        const xmlNodePtr reference = xmlNewReference(doc.get(), text("&" + to + ";"));
        reference->parent = reinterpret_cast<xmlNodePtr>(entity);
        if (entity->last) {
            entity->last->next = reference;
            reference->prev = entity->last;
        } else {
            entity->children = reference;
        }
        entity->last = reference;
        entity->owner = 1;
    }

    // A child element of the root holding a reference to each entity named.
    xmlNodePtr element(const std::string& name, const std::vector<std::string>& references)
    {
        const xmlNodePtr e = xmlNewChild(root, nullptr, text(name), nullptr);
        for (const std::string& to : references) {
            xmlAddChild(e, xmlNewReference(doc.get(), text("&" + to + ";")));
        }
        return e;
    }

    // Declared before the root, which lives in it.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc;
    xmlNodePtr root = nullptr;
};

// A chain e0 -> e1 -> ... -> e<n>, e<n> standing for "x".
void chain(Document& d, int n)
{
    d.declare(entityName(n), "x");
    for (int i = n - 1; i >= 0; --i) {
        d.declare(entityName(i), "", {entityName(i + 1)});
    }
}

// Nesting is bounded however the document was made, a loop included, and a
// bound met in one element's text refuses the document; references that
// stand for nothing are counted too.
TEST(entityRefusal, NestingAndReferencesThatStandForNothingAreBounded)
{
    const struct {
        const char* name;
        std::function<xmlNodePtr(Document&)> build; // the element read
        std::string refusal;                         // empty: read
        std::string read;
    } cases[] = {
        {"references as deep as they may nest",
         [](Document& d) {
             chain(d, zr::ENTITY_NESTING_LIMIT - 1);
             return d.element("v", {"e0"});
         },
         "", "x"},
        {"references one deeper",
         [](Document& d) {
             chain(d, zr::ENTITY_NESTING_LIMIT);
             return d.element("v", {"e0"});
         },
         "its entity 'e0' nests entities more than 8 deep", ""},
        {"a chain met part-way first",
         [](Document& d) {
             chain(d, zr::ENTITY_NESTING_LIMIT);
             d.element("a", {"e1"});
             return d.element("v", {"e0"});
         },
         "its entity 'e0' nests entities more than 8 deep", ""},
        {"a loop",
         [](Document& d) {
             xmlEntityPtr a = d.declare("a", "");
             d.declare("b", "", {"a"});
             d.refer(a, "b");
             return d.element("v", {"a"});
         },
         "its entity 'a' nests entities more than 8 deep", ""},
        {"an undeclared entity within one",
         [](Document& d) {
             d.declare("a", "", {"nope"});
             return d.element("v", {"a"});
         },
         "it uses the entity 'nope', which it does not declare", ""},
        {"a million references to nothing",
         [](Document& d) {
             d.declare("z", "");
             d.declare("y", "", std::vector<std::string>(1024, "z"));
             d.declare("x", "", std::vector<std::string>(1024, "y"));
             return d.element("v", {"x"});
         },
         "the text of its entity 'x' passes 1048576 bytes", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        const xmlNodePtr element = c.build(d);
        const std::optional<std::string> refusal = zr::entityRefusal(d.root);
        EXPECT_EQ(refusal.value_or(""), c.refusal);
        const std::optional<std::string> read = zr::leadingText(element->children);
        EXPECT_EQ(read.has_value(), c.refusal.empty());
        EXPECT_EQ(read.value_or(""), c.read);
    }
}

} // namespace
