// The process exit status of a 32-bit result code.
#pragma once

#include <cstdint>

namespace zr {

// The code's low byte, except that a failure whose low byte is 0 (such as
// 0x20000000) gives 1, so that no failure exits as success.
int exitStatusFromCode(uint32_t code);

// The result code of a failure whose errno is `error`: the system's error
// number itself, or 0x20000000 (status 1) for none and for one of the
// program's own values (programerrors.h), which are no exit status.
uint32_t failureCodeOf(int error);

} // namespace zr
