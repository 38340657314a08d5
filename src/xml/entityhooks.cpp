/*
 * Watches entity lookups while libxml parses a document, and stops the parse at a parameter entity
 * reference or at a general entity whose references nest too deeply. An EntityHooks object swaps
 * three SAX callbacks of a parser context for its own, passes the real work on to the library's
 * and puts those back when destroyed. A refusal is recorded in the object before parsing is
 * stopped.
 */
#include "xml/entityhooks.h"

#include "xml/xmldiagnostics.h"
#include "xml/xmltext.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zr {

namespace {

// libxml hands the callbacks a parser context, not the hooks object, so the innermost object on
// this thread is kept here; it is null when there is none.
thread_local EntityHooks* current = nullptr;

std::string text(const xmlChar* name)
{
    return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

int lineOf(xmlParserCtxtPtr ctxt)
{
    return ctxt && ctxt->input ? ctxt->input->line : 0;
}

bool inEntityDeclaration(xmlParserCtxtPtr ctxt)
{
    return ctxt->instate == XML_PARSER_ENTITY_DECL || ctxt->instate == XML_PARSER_ENTITY_VALUE;
}


// Calls `reference` with each entity name referenced in an entity's
// replacement text, passing over character references and what comments,
// CDATA sections and processing instructions hold. Stops when it returns
// false.
template <typename F>
void forEachReference(const char* text, F reference)
{
    const auto skipPast = [&](const char* at, const char* end) {
        const char* found = std::strstr(at, end);
        return found ? found + std::strlen(end) : at + std::strlen(at);
    };
    const char* at = text;
    while (*at) {
        if (std::strncmp(at, "<!--", 4) == 0) {
            at = skipPast(at + 4, "-->");
        } else if (std::strncmp(at, "<![CDATA[", 9) == 0) {
            at = skipPast(at + 9, "]]>");
        } else if (std::strncmp(at, "<?", 2) == 0) {
            at = skipPast(at + 2, "?>");
        } else if (*at == '&' && at[1] != '#') {
            // A reference without its semicolon ends the whole scan. In x&a;&#38;&b; the names a
            // and b are reported.
            const char* end = std::strchr(at + 1, ';');
            if (!end) {
                return;
            }
            if (!reference(std::string(at + 1, end))) {
                return;
            }
            at = end + 1;
        } else {
            ++at;
        }
    }
}

} // namespace

// A parameter entity referenced within an entity value is looked up in the
// same state, before the declaration's end.
bool isEntityDeclarationLookup(xmlParserCtxtPtr ctxt)
{
    // Once libxml has read the closing '>' of a declaration, that byte lies just before the read
    // position. The test against `base` keeps cur[-1] within the buffer.
    const xmlParserInputPtr input = ctxt->input;
    return inEntityDeclaration(ctxt) && input && input->cur && input->base && input->cur > input->base
           && input->cur[-1] == '>';
}

EntityHooks::EntityHooks(xmlParserCtxtPtr ctxt, ParseDiagnostics& diagnostics_)
    : context(ctxt), diagnostics(diagnostics_), outer(current), libraryGetEntity(ctxt->sax->getEntity),
      libraryGetParameterEntity(ctxt->sax->getParameterEntity), libraryEntityDecl(ctxt->sax->entityDecl)
{
    ctxt->sax->getEntity = &EntityHooks::getEntity;
    ctxt->sax->getParameterEntity = &EntityHooks::getParameterEntity;
    ctxt->sax->entityDecl = &EntityHooks::entityDecl;
    current = this;
}

EntityHooks::~EntityHooks()
{
    // The context must still exist here, and nested hooks on one thread must go in the reverse
    // order of their creation, or `current` would be left pointing at the wrong object.
    context->sax->getEntity = libraryGetEntity;
    context->sax->getParameterEntity = libraryGetParameterEntity;
    context->sax->entityDecl = libraryEntityDecl;
    current = outer;
}

void EntityHooks::refuse(xmlParserCtxtPtr ctxt, std::string reason)
{
    if (!refused)
        refused = std::move(reason);
    diagnostics.silence();
    xmlStopParser(ctxt);
    // libxml may parse an entity's content in a context of its own, so the one the hooks were
    // installed on is stopped as well.
    if (ctxt != context)
        xmlStopParser(context);
}

// Measures the longest chain of references, the entity itself included: if a refers to b and b to
// c, then c gives 1, b 2 and a 3. Results are remembered and capped one past the limit, and the
// scan of a text stops once the cap is reached.
int EntityHooks::nesting(xmlDocPtr document, xmlEntityPtr entity)
{
    constexpr int past = ENTITY_NESTING_LIMIT + 1;
    const auto known = nestings.find(entity);
    if (known != nestings.end())
        return known->second < 0 ? past : known->second; // counting it still: a loop
    nestings[entity] = -1;
    int deepest = 0;
    if (entity->content) {
        forEachReference(reinterpret_cast<const char*>(entity->content), [&](const std::string& name) {
            const xmlEntityPtr inner = xmlGetDocEntity(document, reinterpret_cast<const xmlChar*>(name.c_str()));
            // Undeclared names and other kinds of entity add no depth.
            if (inner && inner->etype == XML_INTERNAL_GENERAL_ENTITY)
                deepest = std::max(deepest, nesting(document, inner));
            return deepest < past;
        });
    }
    const int count = std::min(deepest + 1, past);
    nestings[entity] = count;
    return count;
}

xmlEntityPtr EntityHooks::getEntity(void* context, const xmlChar* name)
{
    const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    EntityHooks* self = current;
    const xmlEntityPtr entity = self && self->libraryGetEntity ? self->libraryGetEntity(context, name)
                                                               : xmlSAX2GetEntity(context, name);
    // Within a declaration a general entity is looked up only for the
    // declaration's own sake, never expanded.
    if (!self || self->refused || !entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY
        || inEntityDeclaration(ctxt))
        return entity;
    // Counting and building the message both allocate, and an exception must not pass through
    // libxml's C code, which is the caller.
    try {
        if (self->nesting(ctxt->myDoc, entity) > ENTITY_NESTING_LIMIT) {
            self->refuse(ctxt, "its entity '" + text(name) + "', referenced on line " + std::to_string(lineOf(ctxt))
                                   + ", nests entities more than " + std::to_string(ENTITY_NESTING_LIMIT) + " deep");
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        self->memoryRanOut = true;
        self->refuse(ctxt, std::string());
        return nullptr;
    }
    return entity;
}

xmlEntityPtr EntityHooks::getParameterEntity(void* context, const xmlChar* name)
{
    const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    EntityHooks* self = current;
    // While hooks are in place, only the lookup at a declaration's end reaches the library; any
    // other is refused and gets null.
    if (self && !isEntityDeclarationLookup(ctxt)) {
        try {
            self->refuse(ctxt, "it references the parameter entity '" + text(name) + "' on line "
                                   + std::to_string(lineOf(ctxt)) + ", which is not read");
        } catch (const std::bad_alloc&) {
            self->memoryRanOut = true;
            self->refuse(ctxt, std::string());
        }
        return nullptr;
    }
    return self && self->libraryGetParameterEntity ? self->libraryGetParameterEntity(context, name)
                                                   : xmlSAX2GetParameterEntity(context, name);
}

void EntityHooks::entityDecl(void* context, const xmlChar* name, int type, const xmlChar* publicId,
    const xmlChar* systemId, xmlChar* content)
{
    EntityHooks* self = current;
    if (self)
        self->nestings.clear(); // a new entity may lengthen a chain counted before
    // Without a recorded callback the library's default declares the entity, as later lookups
    // depend on it being stored.
    const entityDeclSAXFunc declare = self && self->libraryEntityDecl ? self->libraryEntityDecl : xmlSAX2EntityDecl;
    declare(context, name, type, publicId, systemId, content);
}

} // namespace zr
