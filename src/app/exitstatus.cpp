/*
 * Maps errno values to result codes and result codes to a one-byte exit status that stays nonzero
 * for failures.
 */
#include "app/exitstatus.h"

#include "platform/programerrors.h"

namespace zr {

int exitStatusFromCode(uint32_t code)
{
    const int low = static_cast<int>(code & 0xffu);
    if (code != 0 && low == 0) {
        return 1;
    }
    return low;
}

uint32_t failureCodeOf(int error)
{
    return error > 0 && error < FIRST_PROGRAM_ERROR ? static_cast<uint32_t>(error) : 0x20000000u;
}

} // namespace zr
