#include "platform/threadslots.h"

#include "platform/mutex.h"

#include <pthread.h>

#include <cstdint>
#include <new>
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

// The calling thread's number plus one; 0 before it took one.
thread_local uint32_t t_numberPlusOne = 0;

void giveBackNumber(void* numberPlusOne)
{
    try {
        numbers().giveBack(uint32_t(reinterpret_cast<uintptr_t>(numberPlusOne) - 1));
    } catch (const std::bad_alloc&) {
        // Out of memory as the thread ends: the number stays taken.
    }
}

// The number is given back by a key's destructor rather than by a
// thread_local object's: registering such an object can fail for want of
// memory, and the C library ends the process then.
pthread_key_t numberKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, &giveBackNumber);
        return made;
    }();
    return key;
}

} // namespace

uint32_t liveThreadNumber()
{
    if (t_numberPlusOne == 0) {
        const uint32_t number = numbers().take();
        t_numberPlusOne = number + 1;
        pthread_setspecific(numberKey(), reinterpret_cast<void*>(uintptr_t(number) + 1));
    }
    return t_numberPlusOne - 1;
}

} // namespace zr
