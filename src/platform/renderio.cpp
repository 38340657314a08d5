/*
 * Holds fallbacks for derived classes: a command that does not override execute fails, and a wait
 * is a plain sleep that no abort cuts short.
 */
#include "platform/renderio.h"

#include "platform/process.h"

#include <cstdio>

namespace zr {

CommandInterface::CommandInterface(const std::string& name, uint32_t logLevel, bool runAfterError)
    : m_name(name)
    , m_runAfterError(runAfterError)
    , m_logLevel(logLevel)
{
}

bool CommandInterface::execute(RenderIOInterface&)
{
    // Straight to standard output, untagged, as one write.
    const std::string line = "::execute(RenderIOInterface& io) not implemented for " + m_name + "\n";
    // Written as raw bytes, so a % in the name is not read as a format.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return false;
}

void RenderIOInterface::waitForFinish(float seconds)
{
    sleepSeconds(seconds);
}

} // namespace zr
