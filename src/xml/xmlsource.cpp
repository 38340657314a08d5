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
        return; // logged by readXMLFile
    }

    installXMLEntityGuard();
    document = xmlReadMemory(bytes.data.get(), int(bytes.size), "noname.xml", nullptr,
                             kXMLParseOptions);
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
