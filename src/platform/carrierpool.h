// What tests may see of the thread layer's pool: the operating-system
// threads that carry runs one after another (see thread.cpp).
#pragma once

#include <cstddef>

namespace zr {

// The threads waiting in the pool for a run.
size_t idleThreadCarriersForTesting();

} // namespace zr
