// The XML library's own diagnostics of one parse, logged where the other
// lines go (channel 6) as "<file>:<line>: <message>", naming the file read
// whatever name the library parsed it under.
#pragma once

#include <libxml/xmlerror.h>

#include <string>
#include <vector>

namespace zr {

// Installed for the calling thread while it lives.
class ParseDiagnostics {
public:
    // `openLines`, when given, holds the start line of each element open
    // (innermost last), for the line the library leaves 0 in a mismatched
    // end tag's report.
    explicit ParseDiagnostics(const std::string& path, const std::vector<int>* openLines = nullptr);
    ~ParseDiagnostics();

    ParseDiagnostics(const ParseDiagnostics&) = delete;
    ParseDiagnostics& operator=(const ParseDiagnostics&) = delete;

    // True once the library reported its memory error code: an allocation
    // that failed, or one of its own limits (a text node past 10 MB).
    bool noMemoryReported() const { return noMemory; }

    // Drops what the library says from now on: the parse was stopped for a
    // reason of the program's own, which its caller logs.
    void silence() { silenced = true; }

    // Logs the library's report of a limit, which came with the memory
    // error code though no allocation failed, naming the file and line.
    void logLimit() const;

private:
    static void log(void* context, xmlErrorPtr error);
    void write(xmlErrorPtr error) const;

    std::string path;
    const std::vector<int>* openLines;
    xmlStructuredErrorFunc previous;
    void* previousContext;
    bool noMemory = false;
    bool silenced = false;
    char noMemoryText[256] = {};
    int noMemoryLine = 0;
};

} // namespace zr
