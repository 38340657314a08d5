/*
 * Keeps one process-wide output check in an atomic pointer; a later registration replaces it.
 */
#include "platform/outputcheck.h"

#include <atomic>

namespace zr {

namespace {

std::atomic<OutputTargetCheck> g_check{nullptr};

} // namespace

void setOutputTargetCheck(OutputTargetCheck check)
{
    g_check.store(check, std::memory_order_release);
}

bool outputTargetAllowed(const std::string& path, const OutputTarget& target)
{
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    const OutputTargetCheck check = g_check.load(std::memory_order_acquire);
    return !check || check(path, target);
}

} // namespace zr
