#include "xml/xmlsource.h"

#include "platform/log.h"
#include "xml/xmlfile.h"
#include "xml/xmlguard.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xinclude.h>
#include <libxml/xmlerror.h>

#include <new>

namespace zr {

namespace {

// The library's own diagnostics of one load, logged where the other lines
// go and naming the file: the document is parsed under the name
// "noname.xml" (so that inclusions resolve against the current directory),
// which the library would print instead. Installed for the calling thread
// while it lives.
class ParseDiagnostics {
public:
    explicit ParseDiagnostics(const std::string& path_)
        : path(path_), previous(xmlStructuredError), previousContext(xmlStructuredErrorContext)
    {
        xmlSetStructuredErrorFunc(this, &ParseDiagnostics::log);
    }
    ~ParseDiagnostics() { xmlSetStructuredErrorFunc(previousContext, previous); }

    ParseDiagnostics(const ParseDiagnostics&) = delete;
    ParseDiagnostics& operator=(const ParseDiagnostics&) = delete;

    // True once the library reported that it ran out of memory.
    bool outOfMemory() const { return noMemory; }

private:
    static void log(void* context, xmlErrorPtr error)
    {
        ParseDiagnostics& self = *static_cast<ParseDiagnostics*>(context);
        if (!error)
            return;
        // Out of memory is the run's end, with a line of its own.
        if (error->code == XML_ERR_NO_MEMORY) {
            self.noMemory = true;
            return;
        }
        // No exception may cross the library.
        try {
            self.write(error);
        } catch (const std::bad_alloc&) {
            self.noMemory = true;
        }
    }

    void write(xmlErrorPtr error) const
    {
        // An included document keeps its own name.
        const std::string file =
            error->file && std::string(error->file) != "noname.xml" ? std::string(error->file) : path;
        std::string message = error->message ? error->message : "unknown XML error";
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        const uint32_t level = error->level == XML_ERR_WARNING ? LOG_WARNING : LOG_ERROR;
        if (error->line > 0)
            logMessage(level, 6, "%s:%d: %s", file.c_str(), error->line, message.c_str());
        else
            logMessage(level, 6, "%s: %s", file.c_str(), message.c_str());
    }

    std::string path;
    xmlStructuredErrorFunc previous;
    void* previousContext;
    bool noMemory = false;
};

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
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "noname.xml");
    if (!ctxt)
        throw std::bad_alloc(); // the context fails for want of memory only
    xmlCtxtUseOptions(ctxt, kXMLParseOptions);
    const bool parsed = feedXMLBytes(ctxt, bytes) == 0 && ctxt->wellFormed;
    // The library's allocation failures stop the parse but may leave the
    // document looking well formed, cut short.
    const bool outOfMemory = ctxt->errNo == XML_ERR_NO_MEMORY || diagnostics.outOfMemory();
    if (parsed && !outOfMemory)
        document = ctxt->myDoc;
    else if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    bytes = XMLFileBytes();
    if (outOfMemory)
        throw std::bad_alloc();
    if (!document) {
        logMessage(LOG_ERROR, 6, "Error parsing file %s in xmlsource", path.c_str());
        return;
    }

    const int inclusions = xmlXIncludeProcessFlags(document, kXMLParseOptions);
    if (diagnostics.outOfMemory()) {
        xmlFreeDoc(document);
        document = nullptr;
        throw std::bad_alloc();
    }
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
