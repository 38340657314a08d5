#include "xml/xmlguard.h"

#include "xml/xmlallocation.h"

#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlmemory.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <mutex>

namespace zr {

namespace {

xmlExternalEntityLoader previousLoader = nullptr;

bool isSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// A URL is allowed when it is a plain path or a "file:" URL. A one-letter
// scheme is a drive letter, and so a path.
bool isLocalURL(const char* url)
{
    if (!url)
        return true;
    const char* colon = std::strchr(url, ':');
    if (!colon || colon - url < 2 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return true;
    for (const char* c = url; c != colon; ++c) {
        if (!isSchemeChar(*c))
            return true; // not a scheme: a path holding a colon
    }
    return colon - url == 4 && strncasecmp(url, "file", 4) == 0;
}

// True when the name, as the library's file opener would open it, is its
// spelling of standard input or names something that exists and is not a
// regular file (a FIFO, a device, a directory): reading such a thing can
// block for ever or never end.
bool isSpecialFileName(const char* name)
{
    if (std::strcmp(name, "-") == 0)
        return true;
    const char* path = name;
    if (strncasecmp(name, "file://localhost/", 17) == 0)
        path = name + 16;
    else if (strncasecmp(name, "file:///", 8) == 0)
        path = name + 7;
    else if (strncasecmp(name, "file:/", 6) == 0)
        path = name + 5;
    struct stat status;
    return ::stat(path, &status) == 0 && !S_ISREG(status.st_mode);
}

// The opener tries the URL as written and then with its %-escapes undone.
bool isSpecialFileURL(const char* url)
{
    if (!url)
        return false;
    if (isSpecialFileName(url))
        return true;
    char* unescaped = xmlURIUnescapeString(url, 0, nullptr);
    const bool special = unescaped && isSpecialFileName(unescaped);
    xmlFree(unescaped);
    return special;
}

xmlParserInputPtr guardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt)
{
    if (ctxt && ctxt->inSubset != 0)
        return nullptr; // no external DTD or parameter entity, ever
    if (!isLocalURL(url) || isSpecialFileURL(url))
        return nullptr;
    return previousLoader(url, id, ctxt);
}

} // namespace

void installXMLEntityGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        watchXMLAllocations();
        xmlInitParser();
        previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(guardedLoader);
    });
}

} // namespace zr
