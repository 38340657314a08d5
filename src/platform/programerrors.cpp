/*
 * Maps the program's own error numbers to string literals, which the caller must not free; any
 * other number, a system errno included, gives null, so test the result before printing it.
 */
#include "platform/programerrors.h"

namespace zr {

const char* describeProgramError(int error)
{
    switch (error) {
    case OUTPUT_REPLACED:
        return "it was replaced while it was written";
    case OUTPUT_NEEDS_PROC:
        return "it is a pipe, which is opened through /proc/self/fd, and /proc is not mounted";
    case INPUT_REPLACED:
        return "it was replaced after the run checked it";
    case OUTPUT_NAMES_TAKEN:
        return "every temporary name tried in its folder was taken (another process is creating files there)";
    default:
        return nullptr;
    }
}

} // namespace zr
