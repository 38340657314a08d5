#include "xml/xmlinclusion.h"

#include "platform/filesystem.h"
#include "platform/foldercache.h"
#include "platform/log.h"
#include "xml/xmlfile.h"
#include "xml/xmlsource.h"
#include "xml/xmltext.h"

#include <libxml/entities.h>
#include <libxml/uri.h>
#include <libxml/xinclude.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace zr {

namespace {

// A file an inclusion names, opened once and read only through its
// descriptor.
struct IncludedFile {
    int fd = -1;
    int error = 0; // the errno of the open, 0 when it opened
    const char* system = nullptr; // the kernel's file system it was refused on
    std::string place;            // where it lies, its folder's links resolved, when known
    bool regular = false;
    FileIdentity identity;
    int64_t size = 0;

    IncludedFile() = default;
    IncludedFile(const IncludedFile&) = delete;
    IncludedFile& operator=(const IncludedFile&) = delete;
    ~IncludedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Every file an inclusion names is opened here, by the rules of every input
// of a run (no link another user planted in a sticky folder is followed),
// each folder walked once for the whole document; nothing but a regular
// file is read, nothing on the kernel's own file systems is opened, and
// nothing is waited for (a FIFO is opened without waiting for a writer,
// then refused; a read that would wait fails).
void openIncludedFile(FolderCache& folders, const std::string& path, IncludedFile& file)
{
    const FolderCache::Opened opened = folders.open(path);
    file.fd = opened.fd;
    file.error = opened.error;
    file.system = opened.system;
    file.place = opened.place;
    if (file.fd < 0)
        return;
    file.regular = S_ISREG(opened.info.st_mode);
    file.identity = FileIdentity{uint64_t(opened.info.st_dev), uint64_t(opened.info.st_ino)};
    file.size = int64_t(opened.info.st_size);
}

// Reads at most `limit` + 1 bytes through the descriptor, whatever size
// the file claims; the errno of a failed read, else 0.
int readIncludedFile(const IncludedFile& file, size_t limit, XMLFileBytes& bytes)
{
    const size_t want = limit + 1;
    bytes.data.reset(new char[want]);
    bytes.size = 0;
    while (bytes.size < want) {
        const ssize_t got = ::read(file.fd, bytes.data.get() + bytes.size, want - bytes.size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        bytes.size += size_t(got);
    }
    return 0;
}

struct DocumentFree {
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
using OwnedDocument = std::unique_ptr<xmlDoc, DocumentFree>;

// What one processing of a document's inclusions shares down to the
// deepest: the bytes included so far and the documents being read.
struct Session {
    size_t bytes = 0;
    int done = 0;     // inclusions that took a file or their fallback
    int elements = 0; // inclusion elements met
    bool failed = false;
    std::vector<FileIdentity> reading;
    FolderCache folders;
    // The files read whose place is known: the name messages give them,
    // where they lie.
    std::map<std::string, std::string> places;
    std::string top;        // the document's own name
    bool topLooked = false; // whether its place was looked for

    // The document's own name stays in messages; its inclusions are named
    // from where it lies, looked for at its first inclusion.
    void placeTop()
    {
        if (topLooked)
            return;
        topLooked = true;
        const FolderCache::Opened self = folders.open(top);
        if (self.fd >= 0) {
            ::close(self.fd);
            if (!self.place.empty())
                places.emplace(top, self.place);
        }
    }

    // Logs why `path` cannot be read, after the general line "XInclude
    // processing failed" the first time; returns false for the caller to
    // pass on.
    bool fail(const std::string& path, const std::string& reason)
    {
        if (!failed)
            logMessage(LOG_ERROR, 6, "XInclude processing failed");
        failed = true;
        logMessage(LOG_ERROR, 6, "Unable to read file %s: %s", path.c_str(), reason.c_str());
        return false;
    }
};

bool isXIncludeElement(xmlNodePtr node, const char* localName)
{
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href
           && (xmlStrEqual(node->ns->href, XINCLUDE_NS) || xmlStrEqual(node->ns->href, XINCLUDE_OLD_NS))
           && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(localName));
}

bool inXIncludeNamespace(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href
           && (xmlStrEqual(node->ns->href, XINCLUDE_NS) || xmlStrEqual(node->ns->href, XINCLUDE_OLD_NS));
}

long lineOf(xmlNodePtr node)
{
    return std::max(1L, xmlGetLineNo(node));
}

std::optional<std::string> attribute(xmlNodePtr element, const char* name)
{
    xmlChar* value = xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The local path an inclusion's href names, a relative one taken from the
// folder of the file that includes it (its leading "../" taken there when
// that file's path is where it lies, `placed`); nothing for a URL of
// another scheme than "file" or a file on another host.
std::optional<std::string> localPath(const std::string& href, const std::string& includingPath, bool placed)
{
    std::string path = href;
    const size_t colon = href.find(':');
    const bool scheme = colon != std::string::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(href[0]))
                        && std::all_of(href.begin(), href.begin() + long(colon), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                           });
    if (scheme) {
        if (colon != 4 || strncasecmp(href.c_str(), "file", 4) != 0)
            return std::nullopt;
        path = href.substr(5);
        if (path.compare(0, 2, "//") == 0) {
            const size_t slash = path.find('/', 2);
            const std::string host = path.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0)
                return std::nullopt;
            path = slash == std::string::npos ? std::string() : path.substr(slash);
        }
    }
    char* unescaped = xmlURIUnescapeString(path.c_str(), 0, nullptr);
    if (!unescaped)
        throw std::bad_alloc();
    path = unescaped;
    xmlFree(unescaped);
    if (path.empty() || path[0] == '/')
        return path;
    const size_t slash = includingPath.rfind('/');
    if (placed && slash != std::string::npos)
        return pathFromPlace(slash == 0 ? "/" : includingPath.substr(0, slash), path);
    return slash == std::string::npos ? path : includingPath.substr(0, slash + 1) + path;
}

// Why `size` bytes of text cannot stand in a document as its characters,
// as the parser refuses them inline: a byte sequence that is no UTF-8
// (overlong forms, surrogates and code points past U+10FFFF among them), or
// a character XML 1.0 does not allow (controls other than tab, line feed
// and carriage return, U+FFFE, U+FFFF). Nothing for text that may stand.
std::optional<std::string> textRefusal(const unsigned char* text, size_t size)
{
    for (size_t at = 0; at < size;) {
        const unsigned char lead = text[at];
        size_t length = 0;
        uint32_t code = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        }
        bool utf8 = length > 0 && at + length <= size;
        for (size_t k = 1; utf8 && k < length; ++k) {
            utf8 = (text[at + k] & 0xC0u) == 0x80u;
            code = (code << 6) | (text[at + k] & 0x3Fu);
        }
        utf8 = utf8 && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!utf8)
            return "whose text is not UTF-8 at byte " + std::to_string(at + 1);
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xFFFD)
                             || code >= 0x10000;
        if (!allowed) {
            char name[16];
            std::snprintf(name, sizeof(name), "U+%04X", unsigned(code));
            return "whose text holds the character " + std::string(name) + " at byte " + std::to_string(at + 1)
                   + ", which XML does not allow";
        }
        at += length;
    }
    return std::nullopt;
}

bool isUTF8Name(const std::string& encoding)
{
    return strcasecmp(encoding.c_str(), "UTF-8") == 0 || strcasecmp(encoding.c_str(), "UTF8") == 0;
}

// Links `node` in just before `next`, without merging it into a text node
// beside it.
void linkBefore(xmlNodePtr next, xmlNodePtr node)
{
    node->parent = next->parent;
    node->next = next;
    node->prev = next->prev;
    if (next->prev)
        next->prev->next = node;
    else if (next->parent)
        next->parent->children = node;
    next->prev = node;
}

xmlNodePtr copyInto(xmlNodePtr node, xmlDocPtr document)
{
    const xmlNodePtr copy = xmlDocCopyNode(node, document, 1);
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

// The node after `node` and all below it, in document order within `top`;
// nothing at the end of `top`.
xmlNodePtr afterSubtree(xmlNodePtr node, xmlNodePtr top)
{
    while (node && node != top && !node->next)
        node = node->parent;
    return node && node != top ? node->next : nullptr;
}

// Puts copies of what `entity` holds before `next`, the references within
// it expanded the same way; adds the bytes of their text to `bytes`. The
// entity was checked: it holds no element and nests within the limit.
void expandBefore(xmlEntityPtr entity, xmlNodePtr next, size_t& bytes, int depth)
{
    if (depth > ENTITY_NESTING_LIMIT)
        return;
    for (xmlNodePtr node = entity->children; node; node = node->next) {
        if (node->type == XML_ENTITY_REF_NODE) {
            if (const xmlEntityPtr inner = xmlGetDocEntity(next->doc, node->name))
                expandBefore(inner, next, bytes, depth + 1);
            continue;
        }
        const xmlNodePtr copy = copyInto(node, next->doc);
        bytes += copy->content ? std::strlen(reinterpret_cast<const char*>(copy->content)) : 0;
        linkBefore(next, copy);
    }
}

// Replaces every entity reference among an included document's elements by
// what the entity holds, so that its copy in the including document needs
// none of the included one's declarations. Returns the bytes of text it
// put in place.
size_t expandEntities(xmlDocPtr document)
{
    size_t bytes = 0;
    const xmlNodePtr top = reinterpret_cast<xmlNodePtr>(document);
    xmlNodePtr node = document->children;
    while (node) {
        if (node->type == XML_ENTITY_REF_NODE) {
            const xmlNodePtr reference = node;
            if (const xmlEntityPtr entity = xmlGetDocEntity(document, reference->name))
                expandBefore(entity, reference, bytes, 1);
            node = reference->next ? reference->next : reference->parent;
            const bool climb = !reference->next;
            xmlUnlinkNode(reference);
            xmlFreeNode(reference);
            if (!climb)
                continue;
        } else if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        node = afterSubtree(node, top);
    }
    return bytes;
}

// Turns the inclusion element into the start marker, puts `nodes` after it
// and the end marker after them, as the XML library does. Returns the end
// marker.
xmlNodePtr markInclusion(xmlNodePtr element, const std::vector<xmlNodePtr>& nodes)
{
    for (xmlNodePtr child = element->children; child;) {
        const xmlNodePtr next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    const xmlNodePtr end = xmlNewDocNode(element->doc, element->ns, element->name, nullptr);
    if (!end)
        throw std::bad_alloc();
    end->type = XML_XINCLUDE_END;
    element->type = XML_XINCLUDE_START;
    xmlAddNextSibling(element, end);
    for (const xmlNodePtr node : nodes)
        linkBefore(end, node);
    return end;
}

bool resolveIn(xmlDocPtr document, const std::string& path, int nesting, Session& session);

// Resolves one inclusion element of `document`, read from `path`. On
// success `resume` is the node the walk goes on from: the end marker (what
// was included is resolved already) or, for a fallback, the start marker
// (the fallback's content follows it and is walked as the document's own).
bool include(xmlNodePtr element, const std::string& path, int nesting, Session& session, xmlNodePtr& resume)
{
    const std::string where = "its XInclude inclusion on line " + std::to_string(lineOf(element));
    if (++session.elements > INCLUSION_COUNT_LIMIT)
        return session.fail(path, where + ": its inclusions pass " + std::to_string(INCLUSION_COUNT_LIMIT)
                                      + " in all");
    xmlNodePtr fallback = nullptr;
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (isXIncludeElement(child, "fallback")) {
            if (fallback)
                return session.fail(path, where + " has more than one fallback");
            fallback = child;
        } else if (inXIncludeNamespace(child)) {
            const std::string name = reinterpret_cast<const char*>(child->name);
            return session.fail(path, where + " holds the XInclude element <" + name + "> on line "
                                          + std::to_string(lineOf(child))
                                          + ": only a fallback may stand within an inclusion");
        }
    }
    const std::optional<std::string> href = attribute(element, "href");
    const std::optional<std::string> parse = attribute(element, "parse");
    const std::optional<std::string> encoding = attribute(element, "encoding");
    if (attribute(element, "xpointer") || (href && href->find('#') != std::string::npos))
        return session.fail(path, where + " names part of a document (xpointer), which is not read");
    if (!href || href->empty())
        return session.fail(path, where + " names no file: an inclusion within the same document is not read");
    if (parse && *parse != "xml" && *parse != "text")
        return session.fail(path, where + " has parse=\"" + *parse + "\", which is neither \"xml\" nor \"text\"");
    const bool text = parse && *parse == "text";
    const std::string named = "'" + *href + "'";
    if (text && encoding && !isUTF8Name(*encoding))
        return session.fail(path, where + " reads " + named + " in the encoding '" + *encoding
                                      + "': only UTF-8 is read");
    // Unescaped, %00 would cut the name short and read another file.
    if (href->find("%00") != std::string::npos)
        return session.fail(path, where + " names " + named
                                      + ", whose name holds an escaped NUL character (%00), which no file name holds");
    session.placeTop();
    const auto place = session.places.find(path);
    const std::optional<std::string> target = place != session.places.end()
                                                  ? localPath(*href, place->second, true)
                                                  : localPath(*href, path, false);
    if (!target)
        return session.fail(path, where + " names " + named + ", which is not a local file");
    if (!text && nesting >= INCLUSION_NESTING_LIMIT)
        return session.fail(path, where + " nests inclusions more than " + std::to_string(INCLUSION_NESTING_LIMIT)
                                      + " deep");

    IncludedFile file;
    openIncludedFile(session.folders, *target, file);
    if (session.folders.walks() > INCLUSION_FOLDER_LIMIT)
        return session.fail(path, where + ": its inclusions walk more than " + std::to_string(INCLUSION_FOLDER_LIMIT)
                                      + " folders");
    if (file.fd < 0 && file.error == ENOENT && fallback) {
        // The file is not there: the fallback's content stands instead,
        // never for a file refused.
        std::vector<xmlNodePtr> nodes;
        for (xmlNodePtr child = fallback->children; child;) {
            const xmlNodePtr next = child->next;
            xmlUnlinkNode(child);
            nodes.push_back(child);
            child = next;
        }
        markInclusion(element, nodes);
        resume = element;
        ++session.done;
        return true;
    }
    if (file.system)
        return session.fail(path, where + " names " + named + ", which lies on the kernel's file system "
                                      + file.system + ": such files are not read");
    if (file.fd < 0 || file.error)
        return session.fail(path, where + " cannot open " + named + ": " + describeOpenFailure(*target, file.error));
    if (!file.regular)
        return session.fail(path, where + " names " + named + ", which is not a regular file");
    if (!text && std::find(session.reading.begin(), session.reading.end(), file.identity) != session.reading.end())
        return session.fail(path, where + " includes " + named + ", which is being read already: a loop");
    const std::string bound = std::to_string(ENTITY_TEXT_LIMIT) + " bytes";
    XMLFileBytes bytes;
    if (size_t(std::max<int64_t>(file.size, 0)) <= ENTITY_TEXT_LIMIT) {
        const int error = readIncludedFile(file, ENTITY_TEXT_LIMIT, bytes);
        if (error == EAGAIN || error == EWOULDBLOCK)
            return session.fail(path,
                where + " names " + named + ", which has no data to read now: it is not waited for");
        if (error)
            return session.fail(path, where + " cannot read " + named + ": " + std::strerror(error));
    }
    if (size_t(std::max<int64_t>(file.size, 0)) > ENTITY_TEXT_LIMIT || bytes.size > ENTITY_TEXT_LIMIT)
        return session.fail(path, where + " names " + named + ", which passes " + bound);
    session.bytes += bytes.size;
    if (session.bytes > ENTITY_TEXT_LIMIT)
        return session.fail(path, where + ": the files its inclusions read pass " + bound + " in all");

    std::vector<xmlNodePtr> nodes;
    if (text) {
        const char* data = bytes.data.get();
        if (const std::optional<std::string> refusal =
                textRefusal(reinterpret_cast<const unsigned char*>(data), bytes.size))
            return session.fail(path, where + " names " + named + ", " + *refusal);
        const xmlNodePtr node =
            xmlNewDocTextLen(element->doc, reinterpret_cast<const xmlChar*>(data), int(bytes.size));
        if (!node)
            throw std::bad_alloc();
        nodes.push_back(node);
    } else {
        // Named by the name it was reached by, its folder's links resolved:
        // its relative inclusions are taken from there, as the kernel
        // would take them from that name, and the inclusions of documents
        // reached in one folder name it alike and walk it once.
        const std::string& placed = file.place.empty() ? *target : file.place;
        if (!file.place.empty())
            session.places.emplace(placed, placed);
        OwnedDocument included(parseXMLDocument(placed, bytes));
        const xmlNodePtr root = included ? xmlDocGetRootElement(included.get()) : nullptr;
        if (!root)
            return session.fail(path, where + " cannot read " + named);
        if (const std::optional<std::string> refusal = entityRefusal(root)) {
            logMessage(LOG_ERROR, 6, "Unable to read file %s: %s", placed.c_str(), refusal->c_str());
            return session.fail(path, where + " cannot read " + named);
        }
        session.reading.push_back(file.identity);
        const bool resolved = resolveIn(included.get(), placed, nesting + 1, session);
        session.reading.pop_back();
        if (!resolved)
            return session.fail(path, where + " cannot read " + named);
        session.bytes += expandEntities(included.get());
        if (session.bytes > ENTITY_TEXT_LIMIT)
            return session.fail(path, where + ": the files its inclusions read pass " + bound + " in all");
        for (xmlNodePtr node = included->children; node; node = node->next) {
            if (node->type != XML_DTD_NODE)
                nodes.push_back(copyInto(node, element->doc));
        }
    }
    resume = markInclusion(element, nodes);
    ++session.done;
    return true;
}

bool resolveIn(xmlDocPtr document, const std::string& path, int nesting, Session& session)
{
    const xmlNodePtr top = reinterpret_cast<xmlNodePtr>(document);
    xmlNodePtr node = document->children;
    while (node) {
        if (isXIncludeElement(node, "include")) {
            if (!include(node, path, nesting, session, node))
                return false;
        } else if (isXIncludeElement(node, "fallback")) {
            return session.fail(path, "its XInclude fallback on line " + std::to_string(lineOf(node))
                                          + " stands outside an inclusion");
        } else if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        node = afterSubtree(node, top);
    }
    return true;
}

} // namespace

bool resolveInclusions(xmlDocPtr document, const std::string& path, InclusionWork* work)
{
    Session session;
    FileIdentity identity;
    if (FileSystemUtilities::instance()->getFileIdentity(path, identity))
        session.reading.push_back(identity);
    session.top = path;
    const bool resolved = resolveIn(document, path, 0, session);
    if (work) {
        work->inclusions = session.elements;
        work->folderWalks = session.folders.walks();
        work->linksFollowed = session.folders.links();
    }
    if (!resolved)
        return false;
    if (session.done > 0)
        logMessage(LOG_INFO, 6, "Did XInclude inclusions");
    return true;
}

} // namespace zr
