#include "xml/saxparser.h"

#include "platform/log.h"
#include "xml/entityhooks.h"
#include "xml/xmlallocation.h"
#include "xml/xmldiagnostics.h"
#include "xml/xmlfile.h"
#include "xml/xmlguard.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zr {

// The library's callbacks. Events become calls on the parser handed to the
// parse as user data; an exception (only an allocation failure can occur)
// never crosses the C library: it stops the parse, and parseFile throws it
// again once the library is left.
struct SAXCallbacks {
    template <typename F>
    static void guarded(void* user, F&& call)
    {
        XMLSAXParser* parser = static_cast<XMLSAXParser*>(user);
        try {
            call(*parser);
        } catch (...) {
            parser->outOfMemory = true;
            xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(parser->parserContext);
            if (ctxt) {
                ctxt->wellFormed = 0;
                xmlStopParser(ctxt);
            }
        }
    }

    static void startDocument(void* user)
    {
        guarded(user, [](XMLSAXParser& p) { p.startDocument(); });
    }

    static void endDocument(void* user)
    {
        guarded(user, [](XMLSAXParser& p) { p.endDocument(); });
    }

    static void startElement(void* user, const xmlChar* name, const xmlChar** attributes)
    {
        guarded(user, [&](XMLSAXParser& p) {
            p.openLines.push_back(p.currentLine());
            AttributeList list;
            if (attributes) {
                for (size_t i = 0; attributes[i]; i += 2) {
                    if (!attributes[i + 1])
                        break;
                    list.emplace_back(reinterpret_cast<const char*>(attributes[i]),
                                      reinterpret_cast<const char*>(attributes[i + 1]));
                }
            }
            if (p.isInclusion(reinterpret_cast<const char*>(name), list)) {
                p.refuseInclusion(reinterpret_cast<const char*>(name));
                return;
            }
            p.startElement(reinterpret_cast<const char*>(name), list);
        });
    }

    static void endElement(void* user, const xmlChar* name)
    {
        guarded(user, [&](XMLSAXParser& p) {
            if (!p.openLines.empty())
                p.openLines.pop_back();
            p.endElement(reinterpret_cast<const char*>(name));
        });
    }

    static void characters(void* user, const xmlChar* text, int length)
    {
        guarded(user, [&](XMLSAXParser& p) {
            p.characters(std::string(reinterpret_cast<const char*>(text), size_t(length)));
        });
    }

    // A scene file's own entities are not read: the parse stops at the
    // first use of one, with a line that says so (the library would say
    // only that it is not defined, or, where the document names a DTD, go
    // on without its text).
    static xmlEntityPtr getEntity(void* user, const xmlChar* name)
    {
        const xmlEntityPtr predefined = xmlGetPredefinedEntity(name);
        if (!predefined) {
            guarded(user, [&](XMLSAXParser& p) { p.refuseEntity(reinterpret_cast<const char*>(name)); });
        }
        return predefined;
    }

    // Nor are its parameter entities: the library would expand them in the
    // document type, with no bound.
    static xmlEntityPtr getParameterEntity(void* user, const xmlChar* name)
    {
        guarded(user, [&](XMLSAXParser& p) { p.refuseParameterEntity(reinterpret_cast<const char*>(name)); });
        return nullptr;
    }
};

void XMLSAXParser::refuseEntity(const char* name)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
    // The declarations of the document type look their entities up too.
    if (ctxt && ctxt->inSubset == 0)
        refuse(std::string("the entity '") + name + "' is not read: a scene file may use only the predefined entities");
}

void XMLSAXParser::refuseParameterEntity(const char* name)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
    if (ctxt && !isEntityDeclarationLookup(ctxt))
        refuse(std::string("the parameter entity '") + name
               + "' is not read: a scene file may use only the predefined entities");
}

// Stops the parse with a line that names the file and the line.
void XMLSAXParser::refuse(const std::string& reason)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
    if (!ctxt || entityRefused)
        return;
    entityRefused = true;
    const int line = ctxt->input ? ctxt->input->line : 0;
    logMessage(LOG_ERROR, 6, "%s:%d: %s", parsingPath ? parsingPath->c_str() : "", line, reason.c_str());
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

// The prefixes bound to the XInclude namespace anywhere in the file so far
// ("" for the default namespace): an element "<prefix>:include" of one is an
// inclusion.
bool XMLSAXParser::isInclusion(const std::string& name, const AttributeList& attributes)
{
    for (const auto& attribute : attributes) {
        const std::string& key = attribute.first;
        if ((key == "xmlns" || key.compare(0, 6, "xmlns:") == 0)
            && (attribute.second == "http://www.w3.org/2001/XInclude"
                || attribute.second == "http://www.w3.org/2003/XInclude"))
            inclusionPrefixes.push_back(key == "xmlns" ? std::string() : key.substr(6));
    }
    const size_t colon = name.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    return local == "include"
           && std::find(inclusionPrefixes.begin(), inclusionPrefixes.end(), prefix) != inclusionPrefixes.end();
}

void XMLSAXParser::refuseInclusion(const char* name)
{
    refuse(std::string("the XInclude inclusion <") + name + "> is not read: a scene file may not include other files");
}

int XMLSAXParser::currentLine() const
{
    const xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
    return ctxt && ctxt->input ? ctxt->input->line : 0;
}

namespace {

// SAX1 form (initialized stays 0), so start tags arrive with an attribute
// array. Only the entries below are set: white space and CDATA reach
// characters, comments and processing instructions produce nothing. The
// library's own diagnostics are logged with the file and line.
xmlSAXHandler makeHandlerTable()
{
    xmlSAXHandler table;
    std::memset(&table, 0, sizeof(table));
    table.getEntity = &SAXCallbacks::getEntity;
    table.getParameterEntity = &SAXCallbacks::getParameterEntity;
    table.startDocument = &SAXCallbacks::startDocument;
    table.endDocument = &SAXCallbacks::endDocument;
    table.startElement = &SAXCallbacks::startElement;
    table.endElement = &SAXCallbacks::endElement;
    table.characters = &SAXCallbacks::characters;
    return table;
}

xmlSAXHandler saxHandlerTable = makeHandlerTable();

struct MemoryReader {
    const char* data;
    size_t size;
    size_t position;

    static int read(void* context, char* buffer, int length)
    {
        MemoryReader* self = static_cast<MemoryReader*>(context);
        size_t count = self->size - self->position;
        if (length >= 0 && count > size_t(length))
            count = size_t(length);
        std::memcpy(buffer, self->data + self->position, count);
        self->position += count;
        return int(count);
    }
};

} // namespace

bool XMLSAXParser::parseFile(const std::string& path, std::vector<SceneCompactBase*>& results)
{
    beginParse(results);

    XMLFileBytes bytes;
    if (readXMLFile(path, bytes) != XMLFileRead::Ok || bytes.size == 0)
        return false; // the library refuses an empty buffer: no event at all

    installXMLEntityGuard();
    // Before the context is made: nothing may throw while it is held.
    openLines.clear();
    const ParseDiagnostics diagnostics(path, &openLines);
    // The library reads the buffer through a callback, a block at a time,
    // and drops what it has parsed: the file is held in memory once. (A
    // memory context would copy the whole buffer first.)
    MemoryReader reader{bytes.data.get(), bytes.size, 0};
    xmlParserCtxtPtr ctxt = xmlCreateIOParserCtxt(nullptr, nullptr, &MemoryReader::read, nullptr,
                                                  &reader, XML_CHAR_ENCODING_NONE);
    if (!ctxt)
        throw std::bad_alloc(); // the context fails for want of memory only
    xmlCtxtUseOptions(ctxt, kXMLParseOptions);
    // The context frees its own handler; ours is static, so it is swapped in
    // for the parse only.
    xmlSAXHandlerPtr ownHandler = ctxt->sax;
    ctxt->sax = &saxHandlerTable;
    ctxt->userData = this;
    parserContext = ctxt;
    parsingPath = &path;
    outOfMemory = false;
    entityRefused = false;
    inclusionPrefixes.clear();
    const unsigned long failuresBefore = xmlAllocationFailures();

    xmlParseDocument(ctxt);
    // Out of memory is an allocation that failed, ours or the library's,
    // whether or not the library said so (some of its failures only print a
    // line and go on). The library's own limits (a text node past 10 MB)
    // carry its memory error code though nothing failed: a malformed file.
    const bool libraryFailed = xmlAllocationFailures() != failuresBefore;
    const bool noMemoryCode = ctxt->errNo == XML_ERR_NO_MEMORY || diagnostics.noMemoryReported();
    const bool wellFormed = ctxt->wellFormed != 0 && !noMemoryCode && !libraryFailed && !entityRefused;
    outOfMemory = outOfMemory || libraryFailed;

    parserContext = nullptr;
    parsingPath = nullptr;
    // A DOCTYPE declaring entities makes the library build a document of its
    // own to hold them even in event mode; the context does not free it.
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    ctxt->sax = ownHandler;
    ctxt->userData = ctxt;
    xmlFreeParserCtxt(ctxt);
    if (outOfMemory)
        throw std::bad_alloc();
    if (noMemoryCode)
        diagnostics.logLimit();
    return wellFormed;
}

} // namespace zr
