// A guard over the thread layer's test hook, for the tests of threads that
// cannot be started.
#pragma once

#include "platform/thread.h"

namespace zrtest {

// Lets only `starts` thread starts succeed while it lives.
class StartLimit {
public:
    explicit StartLimit(int starts) { zr::limitThreadStartsForTesting(starts); }
    ~StartLimit() { zr::limitThreadStartsForTesting(-1); }
    StartLimit(const StartLimit&) = delete;
    StartLimit& operator=(const StartLimit&) = delete;
};

} // namespace zrtest
