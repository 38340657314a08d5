// The progress part shared by every list that bake threads drain: how many
// items were handed out of how many, the abort flag and the lock that
// guards them. The point work queue and the vertex sample set derive from
// it, so one polling loop serves every bake command.
#pragma once

#include "platform/mutex.h"
#include "platform/renderio.h"

#include <cstdint>

namespace zr {

class BakeProgress {
public:
    BakeProgress() : lock(createMutex(true, true)), ended(createSignal()) {}
    ~BakeProgress()
    {
        delete ended;
        delete lock;
    }
    BakeProgress(const BakeProgress&) = delete;
    BakeProgress& operator=(const BakeProgress&) = delete;

    // handedOut / total and true while items remain to be handed out;
    // 1.0 and false once all are; false with `fraction` untouched after an
    // abort. False ends every polling loop.
    bool getProgress(float& fraction) const
    {
        ScopedLock guard(lock);
        if (aborted) {
            return false;
        }
        if (handedOut < total) {
            fraction = float(handedOut) / float(total);
            return true;
        }
        fraction = 1.0f;
        return false;
    }

    // From then on nothing more is handed out; the flag stays set.
    void abort()
    {
        ScopedLock guard(lock);
        aborted = true;
        ended->notifyAll();
    }

    // Waits until the last item is handed out or the list is aborted, at
    // most `seconds`; returns at once when either has happened already.
    // The caller does not hold the lock.
    void waitForEnd(float seconds)
    {
        ScopedLock guard(lock);
        if (aborted || handedOut >= total) {
            return;
        }
        ended->waitFor(*lock, seconds);
    }

    bool isAborted() const
    {
        ScopedLock guard(lock);
        return aborted;
    }

    // Items of all sources; what a run hands out unless it is aborted.
    int32_t getTotal() const
    {
        ScopedLock guard(lock);
        return total;
    }

protected:
    // Counts one more item handed out; the last one wakes the polling
    // loop. Under the lock.
    void countHandedOut()
    {
        if (++handedOut == total) {
            ended->notifyAll();
        }
    }

    // Items handed out since the last rewind, of `total`.
    int32_t handedOut = 0;
    int32_t total = 0;
    bool aborted = false;
    // Guards the fields above and the derived list's cursors.
    ZRMutex* lock;

private:
    // Given when the last item is handed out or on an abort.
    ZRSignal* ended;
};

// The polling of one bake command while its threads drain `work`: the
// fraction goes to `io` in steps of 0.05 (one step per poll, however far the
// work ran ahead), and every poll reads the reporter's abort, so a run that
// never reaches a step can still be stopped; an abort marks the list
// aborted. Waits `interval` seconds between polls, but ends as soon as the
// last item is handed out. True when the work was handed out to its end,
// false after an abort.
inline bool pollBakeProgress(BakeProgress& work, RenderIOInterface& io, float interval)
{
    float next = 0.05f;
    float fraction = 0.0f;
    while (work.getProgress(fraction)) {
        if (fraction > next) {
            next += 0.05f;
            io.setProgress(fraction);
        }
        if (io.isAborted()) {
            work.abort();
            return false;
        }
        work.waitForEnd(interval);
    }
    return !work.isAborted();
}

} // namespace zr
