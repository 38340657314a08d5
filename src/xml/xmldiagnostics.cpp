#include "xml/xmldiagnostics.h"

#include "platform/log.h"

#include <libxml/globals.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace zr {

ParseDiagnostics::ParseDiagnostics(const std::string& path_, const std::vector<int>* openLines_)
    : path(path_), openLines(openLines_), previous(xmlStructuredError), previousContext(xmlStructuredErrorContext)
{
    xmlSetStructuredErrorFunc(this, &ParseDiagnostics::log);
}

ParseDiagnostics::~ParseDiagnostics()
{
    xmlSetStructuredErrorFunc(previousContext, previous);
}

void ParseDiagnostics::logLimit() const
{
    const char* prefix = "Memory allocation failed : ";
    const char* text = noMemoryText;
    if (std::strncmp(text, prefix, std::strlen(prefix)) == 0)
        text += std::strlen(prefix);
    if (noMemoryLine > 0)
        logMessage(LOG_ERROR, 6, "%s:%d: %s", path.c_str(), noMemoryLine, text);
    else
        logMessage(LOG_ERROR, 6, "%s: %s", path.c_str(), text);
}

void ParseDiagnostics::log(void* context, xmlErrorPtr error)
{
    ParseDiagnostics& self = *static_cast<ParseDiagnostics*>(context);
    if (!error || self.silenced)
        return;
    // Out of memory is the run's end, with a line of its own; the text is
    // kept, without allocating, for a limit of the library's.
    if (error->code == XML_ERR_NO_MEMORY) {
        if (!self.noMemory) {
            std::snprintf(self.noMemoryText, sizeof(self.noMemoryText), "%s",
                error->message ? error->message : "the XML library's limit");
            const size_t length = std::strlen(self.noMemoryText);
            if (length > 0 && self.noMemoryText[length - 1] == '\n')
                self.noMemoryText[length - 1] = '\0';
            self.noMemoryLine = error->line;
        }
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

void ParseDiagnostics::write(xmlErrorPtr error) const
{
    // A document parsed from memory carries no name of its own, or the
    // placeholder "noname.xml".
    const std::string file =
        error->file && std::string(error->file) != "noname.xml" ? std::string(error->file) : path;
    std::string message = error->message ? error->message : "unknown XML error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    // "Opening and ending tag mismatch: <name> line 0 and <name>": the
    // start tag's line, which the event mode does not keep, from ours.
    if (error->code == XML_ERR_TAG_NAME_MISMATCH && error->int1 == 0 && openLines && !openLines->empty()) {
        const size_t at = message.find(" line 0 and ");
        if (at != std::string::npos)
            message.replace(at, 12, " line " + std::to_string(openLines->back()) + " and ");
    }
    const uint32_t level = error->level == XML_ERR_WARNING ? LOG_WARNING : LOG_ERROR;
    if (error->line > 0)
        logMessage(level, 6, "%s:%d: %s", file.c_str(), error->line, message.c_str());
    else
        logMessage(level, 6, "%s: %s", file.c_str(), message.c_str());
}

} // namespace zr
