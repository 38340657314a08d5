#include "xml/xmltext.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace zr {

namespace {

bool isText(xmlNodePtr node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// The markers an inclusion leaves on both sides of what it put in place:
// a text inclusion stands as text.
bool isInclusionMarker(xmlNodePtr node)
{
    return node->type == XML_XINCLUDE_START || node->type == XML_XINCLUDE_END;
}

// The nodes a run of text is made of.
bool inRun(xmlNodePtr node)
{
    return isText(node) || node->type == XML_ENTITY_REF_NODE || isInclusionMarker(node);
}

size_t contentSize(xmlNodePtr node)
{
    return node->content ? std::strlen(reinterpret_cast<const char*>(node->content)) : 0;
}

std::string nameOf(const xmlChar* name)
{
    return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

std::string limitText()
{
    return std::to_string(ENTITY_TEXT_LIMIT) + " bytes";
}

// Why the entity a reference names cannot stand for its text: one the
// document never declares or one outside it. The parser has already said
// that an entity was not declared, yet a document whose DTD is not read
// still parses with the reference in place.
std::optional<std::string> declarationRefusal(xmlEntityPtr declared, xmlNodePtr reference)
{
    if (!declared) {
        return "it uses the entity '" + nameOf(reference->name) + "', which it does not declare";
    }
    if (declared->etype != XML_INTERNAL_GENERAL_ENTITY && declared->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
        return "it uses the external entity '" + nameOf(reference->name) + "', which is not read";
    }
    return std::nullopt;
}

// Builds the text of one run, bounded as it goes: the bound is checked on
// what was appended, after each append.
struct TextWalk {
    std::string text;
    size_t measure = 0;
    bool withReference = false;
    bool refused = false;
    bool ended = false;

    void add(size_t bytes)
    {
        measure += bytes;
        refused = refused || (withReference && measure > ENTITY_TEXT_LIMIT);
    }

    void run(xmlNodePtr node, int depth)
    {
        for (; node && !refused && !ended; node = node->next) {
            if (!inRun(node)) {
                // A comment or processing instruction ends the text, within
                // an entity as in the element itself.
                ended = true;
            } else if (node->type == XML_ENTITY_REF_NODE) {
                reference(node, depth);
            } else if (isText(node) && node->content) {
                text += reinterpret_cast<const char*>(node->content);
                add(contentSize(node));
            }
        }
    }

    void reference(xmlNodePtr node, int depth)
    {
        const xmlEntityPtr declared = xmlGetDocEntity(node->doc, node->name);
        if (declarationRefusal(declared, node) || depth >= ENTITY_NESTING_LIMIT) {
            refused = true;
            return;
        }
        withReference = true;
        add(1);
        if (refused) {
            return;
        }
        if (declared->children) {
            run(declared->children, depth + 1);
        } else if (declared->content) {
            text += reinterpret_cast<const char*>(declared->content);
            add(std::strlen(reinterpret_cast<const char*>(declared->content)));
        }
    }
};

// Measures every run of text of a document once, without building it: each
// entity's measure (its bytes and the references within) and nesting are
// kept, so that references to it cost nothing more to check.
class DocumentCheck {
public:
    std::optional<std::string> refusal;

    void element(xmlNodePtr element)
    {
        size_t measure = 0;
        bool withReference = false;
        for (xmlNodePtr node = element->children; node && !refusal; node = node->next) {
            if (!inRun(node)) {
                measure = 0;
                withReference = false;
                continue;
            }
            if (isInclusionMarker(node)) {
                continue;
            }
            if (isText(node)) {
                measure += contentSize(node);
            } else {
                const std::optional<Measure> m = entity(node, 0, node->name);
                if (!m) {
                    return;
                }
                withReference = true;
                measure += m->bytes;
                total += m->bytes;
            }
            if (withReference && measure > ENTITY_TEXT_LIMIT) {
                refusal = "the text of its element <" + nameOf(element->name) + "> on line "
                          + std::to_string(xmlGetLineNo(element)) + " passes " + limitText();
            } else if (total > ENTITY_TEXT_LIMIT) {
                refusal = "the text its entities stand for passes " + limitText() + " in all";
            }
        }
    }

private:
    struct Measure {
        size_t bytes = 0; // the text and one for each reference
        int height = 0;   // how deep references nest below
    };

    std::unordered_map<xmlEntityPtr, Measure> measured;
    size_t total = 0;

    // The node after `node` in document order within `top`'s children,
    // entering elements but not entity references.
    static xmlNodePtr nextInEntity(xmlNodePtr node, xmlNodePtr top)
    {
        if (node->type == XML_ELEMENT_NODE && node->children) {
            return node->children;
        }
        while (node && node != top && !node->next) {
            node = node->parent;
        }
        return node && node != top ? node->next : nullptr;
    }

    void nestedTooDeep(const xmlChar* outer)
    {
        refusal = "its entity '" + nameOf(outer) + "' nests entities more than "
                  + std::to_string(ENTITY_NESTING_LIMIT) + " deep";
    }

    // The measure of what a reference at `depth` stands for; nothing once
    // refused. `outer` is the entity the element's text names.
    std::optional<Measure> entity(xmlNodePtr reference, int depth, const xmlChar* outer)
    {
        const xmlEntityPtr declared = xmlGetDocEntity(reference->doc, reference->name);
        if ((refusal = declarationRefusal(declared, reference))) {
            return std::nullopt;
        }
        if (depth >= ENTITY_NESTING_LIMIT) {
            nestedTooDeep(outer);
            return std::nullopt;
        }
        const auto known = measured.find(declared);
        if (known != measured.end()) {
            if (depth + known->second.height >= ENTITY_NESTING_LIMIT) {
                nestedTooDeep(outer);
                return std::nullopt;
            }
            return known->second;
        }
        Measure m;
        m.bytes = 1;
        xmlNodePtr markup = nullptr; // the first element within the entity
        if (declared->children) {
            // The whole of the entity, whatever comes first: an external
            // entity behind an element is refused as one in front of it.
            const xmlNodePtr top = reinterpret_cast<xmlNodePtr>(declared);
            xmlNodePtr node = declared->children;
            while (node && m.bytes <= ENTITY_TEXT_LIMIT) {
                if (isText(node)) {
                    m.bytes += contentSize(node);
                } else if (node->type == XML_ENTITY_REF_NODE) {
                    const std::optional<Measure> inner = entity(node, depth + 1, outer);
                    if (!inner) {
                        return std::nullopt;
                    }
                    m.bytes += inner->bytes;
                    m.height = std::max(m.height, inner->height + 1);
                } else if (node->type == XML_ELEMENT_NODE && !markup) {
                    markup = node;
                }
                node = nextInEntity(node, top);
            }
        } else if (declared->content) {
            m.bytes += std::strlen(reinterpret_cast<const char*>(declared->content));
        }
        if (m.bytes > ENTITY_TEXT_LIMIT) {
            refusal = "the text of its entity '" + nameOf(reference->name) + "' passes " + limitText();
            return std::nullopt;
        }
        if (markup) {
            refusal = "its entity '" + nameOf(reference->name) + "' holds the element <" + nameOf(markup->name)
                      + ">, which is not read";
            return std::nullopt;
        }
        measured.emplace(declared, m);
        return m;
    }
};

} // namespace

std::optional<std::string> leadingText(xmlNodePtr first)
{
    TextWalk walk;
    walk.run(first, 0);
    if (walk.refused) {
        return std::nullopt;
    }
    return std::move(walk.text);
}

std::optional<std::string> entityRefusal(xmlNodePtr root)
{
    DocumentCheck check;
    xmlNodePtr node = root;
    while (node && !check.refusal) {
        if (node->type == XML_ELEMENT_NODE) {
            check.element(node);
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
    return check.refusal;
}

} // namespace zr
