// Report lines that go straight to standard output, outside the log: no tag,
// no level mask, no debug file.
#pragma once

#include <cstdio>
#include <string>

namespace zr {

// Writes the text and a line feed as one write and flushes at once.
inline void writeConsoleLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace zr
