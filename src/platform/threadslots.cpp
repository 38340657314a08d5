#include "platform/threadslots.h"

#include "platform/mutex.h"

#include <set>

namespace zr {

namespace {

// The numbers in use; never destroyed, so that threads ending during the
// process's exit can still give theirs back.
struct Numbers {
    ZRMutex* mutex = createMutex(true, true);
    std::set<uint32_t> free;
    uint32_t next = 0;

    uint32_t take()
    {
        ScopedLock lock(mutex);
        if (!free.empty()) {
            const uint32_t n = *free.begin();
            free.erase(free.begin());
            return n;
        }
        return next++;
    }
    void giveBack(uint32_t n)
    {
        ScopedLock lock(mutex);
        free.insert(n);
    }
};

Numbers& numbers()
{
    static Numbers* const shared = new Numbers();
    return *shared;
}

struct ThreadNumber {
    uint32_t number = numbers().take();
    ~ThreadNumber() { numbers().giveBack(number); }
};

} // namespace

uint32_t liveThreadNumber()
{
    thread_local ThreadNumber mine;
    return mine.number;
}

} // namespace zr
