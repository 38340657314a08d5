#include "xml/xmlsource.h"

#include "platform/log.h"
#include "xml/xmlallocation.h"
#include "xml/xmldiagnostics.h"
#include "xml/xmlfile.h"
#include "xml/xmlguard.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xinclude.h>

#include <algorithm>
#include <new>

namespace zr {

namespace {

// The line of the first XInclude element of a document, 0 when it has none.
// Inclusions are not read: what they would bring in is not bounded as the
// document's own text is (a file of any size, included any number of
// times), and a text inclusion does not stand as the text of its element.
long firstInclusion(xmlDocPtr document)
{
    const xmlNodePtr root = xmlDocGetRootElement(document);
    xmlNodePtr node = root;
    while (node) {
        if (node->type == XML_ELEMENT_NODE && node->ns && node->ns->href
            && (xmlStrEqual(node->ns->href, XINCLUDE_NS) || xmlStrEqual(node->ns->href, XINCLUDE_OLD_NS)))
            return std::max(1L, xmlGetLineNo(node));
        // Depth first through the elements only, without a stack.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && node != root && !node->next)
            node = node->parent;
        node = node && node != root ? node->next : nullptr;
    }
    return 0;
}

} // namespace

xmlsource::xmlsource(const std::string& path)
{
    valid = false;
    XMLFileBytes bytes;
    switch (readXMLFile(path, bytes)) {
    case XMLFileRead::Ok:
        break;
    case XMLFileRead::OpenFailed:
    case XMLFileRead::ReadFailed:
        logMessage(LOG_ERROR, 6, "Error opening file %s in xmlsource", path.c_str());
        return;
    case XMLFileRead::SizeFailed:
    case XMLFileRead::TooLarge:
        return; // logged by readXMLFile
    }

    installXMLEntityGuard();
    const ParseDiagnostics diagnostics(path);
    const unsigned long failuresBefore = xmlAllocationFailures();
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "noname.xml");
    if (!ctxt)
        throw std::bad_alloc(); // the context fails for want of memory only
    xmlCtxtUseOptions(ctxt, kXMLParseOptions);
    const bool parsed = feedXMLBytes(ctxt, bytes) == 0 && ctxt->wellFormed;
    // The library's allocation failures stop the parse but may leave the
    // document looking well formed, cut short. Its own limits carry the
    // same error code though nothing failed: those make a malformed file,
    // and only an allocation that failed is out of memory.
    const bool noMemoryCode = ctxt->errNo == XML_ERR_NO_MEMORY || diagnostics.noMemoryReported();
    const bool outOfMemory = xmlAllocationFailures() != failuresBefore;
    if (parsed && !outOfMemory && !noMemoryCode)
        document = ctxt->myDoc;
    else if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    bytes = XMLFileBytes();
    if (outOfMemory)
        throw std::bad_alloc();
    if (!document) {
        if (noMemoryCode)
            diagnostics.logLimit();
        logMessage(LOG_ERROR, 6, "Error parsing file %s in xmlsource", path.c_str());
        return;
    }

    if (const long line = firstInclusion(document)) {
        logMessage(LOG_ERROR, 6, "Unable to read file %s: it uses an XInclude inclusion (line %ld), which is not read",
                   path.c_str(), line);
        return;
    }

    node = xmlDocGetRootElement(document);
    if (!node) {
        logMessage(LOG_ERROR, 6, "No document root xmlsource");
        return;
    }
    valid = true;
}

xmlsource::~xmlsource()
{
    if (document)
        xmlFreeDoc(document);
}

std::string xmlsource::getNodeName() const
{
    if (!valid || !node || !node->name)
        return std::string();
    return reinterpret_cast<const char*>(node->name);
}

bool xmlsource::gotoFirstChild()
{
    // An entity reference's children are its declaration's, whose parent
    // is the document type: entering them would leave the element tree and
    // walk the declarations for ever.
    if (!valid || !node->children || node->type == XML_ENTITY_REF_NODE || node->type == XML_DTD_NODE)
        return false;
    node = node->children;
    return true;
}

bool xmlsource::gotoParent()
{
    if (!valid || !node->parent)
        return false;
    node = node->parent;
    return true;
}

bool xmlsource::gotoNextElement()
{
    if (!valid)
        return false;
    for (xmlNodePtr next = node->next; next; next = next->next) {
        node = next;
        if (next->type != XML_TEXT_NODE)
            return true;
    }
    return false;
}

} // namespace zr
