#include "app/exitstatus.h"

namespace zr {

int exitStatusFromCode(uint32_t code)
{
    const int low = static_cast<int>(code & 0xffu);
    if (code != 0 && low == 0) {
        return 1;
    }
    return low;
}

} // namespace zr
