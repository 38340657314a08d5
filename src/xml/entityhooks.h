// The entity rules of a document, applied while the XML library parses it
// and before it expands anything: the library expands a parameter entity
// in the document type, where no bound of ours reaches, and expands general
// entities nested deeper than it allows with no word but "Detected an
// entity reference loop".
#pragma once

#include <libxml/parser.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace zr {

class ParseDiagnostics;

// True for the lookup the library makes of an entity right after its
// declaration ends, to keep its literal text: no reference.
bool isEntityDeclarationLookup(xmlParserCtxtPtr ctxt);

class EntityHooks {
public:
    // Hooks the context's own handler table for the parse that follows; one
    // parse on this thread at a time holds the hooks (a parse within one,
    // such as an included document's, installs its own and hands them back
    // when it ends).
    // A refusal silences the library's diagnostics of the parse.
    EntityHooks(xmlParserCtxtPtr ctxt, ParseDiagnostics& diagnostics);
    ~EntityHooks();

    EntityHooks(const EntityHooks&) = delete;
    EntityHooks& operator=(const EntityHooks&) = delete;

    // Why the parse was stopped: "it references the parameter entity 'p'
    // on line 3, which is not read" (no parameter-entity reference is
    // read) or "its entity 'e', referenced on line 3, nests entities more
    // than 8 deep" (a loop nests without end). Nothing while none was met.
    // The context's wellFormed flag says nothing of such a stop.
    std::optional<std::string> takeRefusal() { return std::move(refused); }
    // True when memory ran out in a hook, which stopped the parse too.
    bool ranOutOfMemory() const { return memoryRanOut; }

private:
    static xmlEntityPtr getEntity(void* context, const xmlChar* name);
    static xmlEntityPtr getParameterEntity(void* context, const xmlChar* name);
    static void entityDecl(void* context, const xmlChar* name, int type, const xmlChar* publicId,
        const xmlChar* systemId, xmlChar* content);

    void refuse(xmlParserCtxtPtr ctxt, std::string reason);
    // How many entities nest in `entity`, itself included; past the limit
    // (a loop) it counts ENTITY_NESTING_LIMIT + 1.
    int nesting(xmlDocPtr document, xmlEntityPtr entity);

    xmlParserCtxtPtr context;
    ParseDiagnostics& diagnostics;
    EntityHooks* outer;
    getEntitySAXFunc libraryGetEntity;
    getParameterEntitySAXFunc libraryGetParameterEntity;
    entityDeclSAXFunc libraryEntityDecl;
    std::optional<std::string> refused;
    bool memoryRanOut = false;
    // Each entity's nesting once counted; -1 while it is counted. A new
    // declaration may change them.
    std::unordered_map<xmlEntityPtr, int> nestings;
};

} // namespace zr
