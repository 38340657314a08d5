#include "xml/xmlsource.h"

#include "platform/log.h"
#include "xml/xmlfile.h"
#include "xml/xmlguard.h"

#include <libxml/parser.h>
#include <libxml/xinclude.h>


namespace zr {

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
    case XMLFileRead::OutOfMemory:
        return; // logged by readXMLFile
    }

    installXMLEntityGuard();
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "noname.xml");
    if (!ctxt) {
        logMessage(LOG_ERROR, 6, "Out of memory while parsing file %s", path.c_str());
        return;
    }
    xmlCtxtUseOptions(ctxt, kXMLParseOptions);
    const bool parsed = feedXMLBytes(ctxt, bytes) == 0 && ctxt->wellFormed;
    // The library's allocation failures stop the parse but may leave the
    // document looking well formed, cut short.
    const bool outOfMemory = ctxt->errNo == XML_ERR_NO_MEMORY;
    if (parsed && !outOfMemory)
        document = ctxt->myDoc;
    else if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    bytes = XMLFileBytes();
    if (outOfMemory) {
        logMessage(LOG_ERROR, 6, "Out of memory while parsing file %s", path.c_str());
        return;
    }
    if (!document) {
        logMessage(LOG_ERROR, 6, "Error parsing file %s in xmlsource", path.c_str());
        return;
    }

    const int inclusions = xmlXIncludeProcessFlags(document, kXMLParseOptions);
    if (inclusions < 0) {
        logMessage(LOG_ERROR, 6, "XInclude processing failed");
        return;
    }
    if (inclusions > 0)
        logMessage(LOG_INFO, 6, "Did XInclude inclusions");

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
    if (!valid || !node->children)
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
