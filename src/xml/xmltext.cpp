#include "xml/xmltext.h"

#include <libxml/entities.h>

#include <set>

namespace zr {

namespace {

// Entities nest at most this deep; the parser refuses loops, this bounds
// the walk all the same.
constexpr int MOST_NESTED = 64;

struct TextWalk {
    std::string text;
    size_t visits = 0;
    bool external = false;
    std::string externalName;
    bool tooLarge = false;

    bool stopped() const { return external || tooLarge; }

    // Appends the run of text from `node` on; false once stopped.
    void run(xmlNodePtr node, int depth)
    {
        for (; node && !stopped(); node = node->next) {
            if (++visits > ENTITY_TEXT_LIMIT || text.size() > ENTITY_TEXT_LIMIT) {
                tooLarge = true;
                return;
            }
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                if (node->content) {
                    text += reinterpret_cast<const char*>(node->content);
                }
            } else if (node->type == XML_ENTITY_REF_NODE) {
                entity(node, depth);
            } else {
                return;
            }
        }
    }

    void entity(xmlNodePtr reference, int depth)
    {
        xmlEntityPtr declared = xmlGetDocEntity(reference->doc, reference->name);
        if (!declared) {
            return; // undeclared: the parser has said so
        }
        if (declared->etype != XML_INTERNAL_GENERAL_ENTITY && declared->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
            external = true;
            externalName = reinterpret_cast<const char*>(reference->name);
            return;
        }
        if (depth >= MOST_NESTED) {
            tooLarge = true;
            return;
        }
        if (declared->children) {
            run(declared->children, depth + 1);
        } else if (declared->content) {
            text += reinterpret_cast<const char*>(declared->content);
        }
    }
};

} // namespace

std::string leadingText(xmlNodePtr first)
{
    TextWalk walk;
    walk.run(first, 0);
    return walk.stopped() ? std::string() : walk.text;
}

std::string entityRefusal(xmlNodePtr root)
{
    std::set<xmlEntityPtr> checked;
    xmlNodePtr node = root;
    while (node) {
        xmlEntityPtr declared =
            node->type == XML_ENTITY_REF_NODE ? xmlGetDocEntity(node->doc, node->name) : nullptr;
        if (declared && checked.insert(declared).second) {
            TextWalk walk;
            walk.entity(node, 0);
            if (walk.external) {
                return "it uses the external entity '" + walk.externalName + "', which is not read";
            }
            if (walk.tooLarge) {
                return "the text of its entity '" + std::string(reinterpret_cast<const char*>(node->name))
                       + "' passes " + std::to_string(ENTITY_TEXT_LIMIT) + " bytes";
            }
        }
        // Depth first through the elements only, without a stack.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && node != root && !node->next) {
            node = node->parent;
        }
        node = node && node != root ? node->next : nullptr;
    }
    return std::string();
}

} // namespace zr
