#include "xml/xmlsource.h"

#include "platform/log.h"
#include "xml/entityhooks.h"
#include "xml/xmlallocation.h"
#include "xml/xmldiagnostics.h"
#include "xml/xmlfile.h"
#include "xml/xmlguard.h"
#include "xml/xmlinclusion.h"
#include "platform/filesystem.h"
#include "platform/fstream.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>

namespace zr {

namespace {

// The reader's own line for a file that does not open or read, then why,
// when the open left a reason.
void logOpenFailure(const std::string& path, int error)
{
    logMessage(LOG_ERROR, 6, "Error opening file %s in xmlsource", path.c_str());
    if (error != 0) {
        logMessage(LOG_ERROR, 6, "Could not read %s: %s", path.c_str(), describeOpenFailure(path, error).c_str());
    }
}

// A parse that ends with the end tag of the first element of a name: the
// library's own tree building, with the depth counted around it. Kept in
// the context's _private while the parse runs.
struct StopAfterElement {
    std::string name;
    int depth = 0;
    int stopDepth = 0; // the depth of that element once it began, else 0
    bool reached = false;
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;

    void install(xmlParserCtxtPtr ctxt)
    {
        start = ctxt->sax->startElementNs;
        end = ctxt->sax->endElementNs;
        ctxt->sax->startElementNs = &StopAfterElement::onStart;
        ctxt->sax->endElementNs = &StopAfterElement::onEnd;
        ctxt->_private = this;
    }

    static void onStart(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
        int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
        const xmlChar** attributes)
    {
        StopAfterElement& self = *static_cast<StopAfterElement*>(static_cast<xmlParserCtxtPtr>(context)->_private);
        ++self.depth;
        if (self.stopDepth == 0 && localName && self.name == reinterpret_cast<const char*>(localName))
            self.stopDepth = self.depth;
        self.start(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
            attributes);
    }

    static void onEnd(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri)
    {
        const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
        StopAfterElement& self = *static_cast<StopAfterElement*>(ctxt->_private);
        self.end(context, localName, prefix, uri);
        if (self.depth == self.stopDepth && !self.reached) {
            self.reached = true;
            xmlStopParser(ctxt);
        }
        --self.depth;
    }
};

// Feeds the file a block at a time until `stop` is reached or the file
// ends, which ends the parse. Zero bytes at the file's end are not fed, as
// feedXMLBytes does not feed them. Returns 0 (also when stopped), the
// library's error number, or -1 when the file could not be read.
constexpr size_t kFileBlock = 64 * 1024;

// `block` holds kFileBlock bytes.
int feedXMLFileUntil(xmlParserCtxtPtr ctxt, zr::ifstream& in, char* block, const StopAfterElement& stop)
{
    constexpr size_t kBlock = kFileBlock;
    static const char zeros[kBlock] = {};
    size_t heldZeros = 0; // zero bytes read last, fed once more follows
    for (;;) {
        in.read(block, std::streamsize(kBlock));
        if (in.bad())
            return -1;
        const size_t count = size_t(in.gcount());
        if (count == 0)
            break;
        size_t end = count;
        while (end > 0 && block[end - 1] == 0)
            --end;
        if (end > 0) {
            for (; heldZeros > 0 && !stop.reached;) {
                const size_t n = std::min(heldZeros, kBlock);
                const int error = xmlParseChunk(ctxt, zeros, int(n), 0);
                if (error != 0)
                    return error;
                heldZeros -= n;
            }
            const int error = stop.reached ? 0 : xmlParseChunk(ctxt, block, int(end), 0);
            if (stop.reached)
                return 0;
            if (error != 0)
                return error;
        }
        heldZeros += count - end;
        if (count < kBlock)
            break;
    }
    return stop.reached ? 0 : xmlParseChunk(ctxt, nullptr, 0, 1);
}

// Parses the file's bytes, or its blocks up to the end of `stopAfter` when
// `in` is given, into a document; nothing, after the lines that say why,
// when it cannot be read.
xmlDocPtr parseDocument(const std::string& path, XMLFileBytes& bytes, zr::ifstream* in, char* block,
    const std::string& stopAfter)
{
    installXMLEntityGuard();
    ParseDiagnostics diagnostics(path);
    const unsigned long failuresBefore = xmlAllocationFailures();
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "noname.xml");
    if (!ctxt)
        throw std::bad_alloc(); // the context fails for want of memory only
    xmlCtxtUseOptions(ctxt, kXMLParseOptions);
    StopAfterElement stop;
    int fed = 0;
    std::optional<std::string> refusal;
    bool hookMemoryRanOut = false;
    {
        EntityHooks hooks(ctxt, diagnostics);
        if (in) {
            stop.name = stopAfter;
            stop.install(ctxt);
            fed = feedXMLFileUntil(ctxt, *in, block, stop);
            ctxt->_private = nullptr;
        } else {
            fed = feedXMLBytes(ctxt, bytes);
        }
        hookMemoryRanOut = hooks.ranOutOfMemory();
        if (!hookMemoryRanOut)
            refusal = hooks.takeRefusal();
    }
    xmlDocPtr document = nullptr;
    // A stop of ours leaves the document looking well formed, cut short.
    const bool parsed = fed == 0 && ctxt->wellFormed && !refusal && !hookMemoryRanOut;
    // The library's allocation failures stop the parse but may leave the
    // document looking well formed, cut short. Its own limits carry the
    // same error code though nothing failed: those make a malformed file,
    // and only an allocation that failed is out of memory.
    const bool noMemoryCode = ctxt->errNo == XML_ERR_NO_MEMORY || diagnostics.noMemoryReported();
    const bool outOfMemory = xmlAllocationFailures() != failuresBefore || hookMemoryRanOut;
    if (parsed && !outOfMemory && !noMemoryCode)
        document = ctxt->myDoc;
    else if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    bytes = XMLFileBytes();
    if (outOfMemory)
        throw std::bad_alloc();
    if (refusal) {
        logMessage(LOG_ERROR, 6, "Unable to read file %s: %s", path.c_str(), refusal->c_str());
        return nullptr;
    }
    if (fed < 0 && !document) {
        // The bytes could not be read.
        logMessage(LOG_ERROR, 6, "Error opening file %s in xmlsource", path.c_str());
        return nullptr;
    }
    if (!document) {
        if (noMemoryCode)
            diagnostics.logLimit();
        logMessage(LOG_ERROR, 6, "Error parsing file %s in xmlsource", path.c_str());
    }
    return document;
}

} // namespace

xmlDocPtr parseXMLDocument(const std::string& path, XMLFileBytes& bytes)
{
    return parseDocument(path, bytes, nullptr, nullptr, std::string());
}

xmlsource::xmlsource(const std::string& path) : xmlsource(path, std::string())
{
}

xmlsource::xmlsource(const std::string& path, const std::string& stopAfter)
{
    valid = false;
    XMLFileBytes bytes;
    // A parse that may stop early reads the file a block at a time.
    std::unique_ptr<zr::ifstream> in;
    std::unique_ptr<char[]> block;
    if (stopAfter.empty()) {
        errno = 0;
        switch (readXMLFile(path, bytes)) {
        case XMLFileRead::Ok:
            break;
        case XMLFileRead::OpenFailed:
        case XMLFileRead::ReadFailed:
            logOpenFailure(path, errno);
            return;
        case XMLFileRead::SizeFailed:
        case XMLFileRead::TooLarge:
            return; // logged by readXMLFile
        }
    } else {
        errno = 0;
        in.reset(new zr::ifstream(path, true));
        if (!in->is_open()) {
            logOpenFailure(path, errno);
            return;
        }
        block.reset(new char[kFileBlock]);
    }

    document = parseDocument(path, bytes, in.get(), block.get(), stopAfter);
    if (!document)
        return;

    if (!resolveInclusions(document, path))
        return;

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
