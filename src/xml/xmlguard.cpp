#include "xml/xmlguard.h"

#include <libxml/parserInternals.h>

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

xmlParserInputPtr guardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt)
{
    if (ctxt && ctxt->inSubset != 0)
        return nullptr; // no external DTD or parameter entity, ever
    if (!isLocalURL(url))
        return nullptr;
    return previousLoader(url, id, ctxt);
}

} // namespace

void installXMLEntityGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(guardedLoader);
    });
}

} // namespace zr
