/*
 * Turns progress fractions into log lines and lets a thread wait until another marks the work
 * finished or aborted. One mutex guards the printed count and every change of the marks. The abort
 * mark, once set, stays.
 */
#include "app/rioimpl.h"

#include "platform/log.h"
#include "platform/mutex.h"

namespace zr {

RioImpl::RioImpl(float step) : step(step), mutex(createMutex(true, true)), ended(createSignal()) {}

RioImpl::~RioImpl() = default;

bool RioImpl::isAborted()
{
    return aborted.load();
}

bool RioImpl::isFinished()
{
    ScopedLock lock(mutex.get());
    return finished.load();
}

void RioImpl::setProgressTitle(const std::string& title)
{
    ScopedLock lock(mutex.get());
    logMessage(LOG_PROGRESS, 6, "Progress Title: %s", title.c_str());
}

void RioImpl::endProgress()
{
    if (aborted.load()) {
        logMessage(LOG_PROGRESS, 6, "Aborted!");
        return;
    }
    // With a step of 0.1 this passes 1.05, enough for the 100% line despite rounding in the sum,
    // too little for 110%.
    setProgress(1.0f + step / 2.0f);
}

void RioImpl::setProgress(float fraction)
{
    ScopedLock lock(mutex.get());
    if (last > fraction) {
        // After 40%, a fraction of 0.35 prints 10, 20 and 30% again.
        last = 0.0f;
    }
    // 0.9999 rather than 1, so that a fraction a rounding error short of a
    // step still prints its line.
    while (fraction >= last + 0.9999f * step) {
        last += step;
        logMessage(LOG_PROGRESS, 6, "Progress %.1f%%", static_cast<double>(last * 100.0f));
    }
}

void RioImpl::abort()
{
    ScopedLock lock(mutex.get());
    aborted.store(true);
    ended->notifyAll();
}

void RioImpl::setFinished()
{
    ScopedLock lock(mutex.get());
    finished.store(true);
    ended->notifyAll();
}

void RioImpl::waitForFinish(float seconds)
{
    ScopedLock lock(mutex.get());
    // Tested under the mutex the setters notify under, so a mark set earlier is not waited for.
    if (!finished.load() && !aborted.load()) {
        ended->waitFor(*mutex, seconds);
    }
}

void RioImpl::clearFinished()
{
    ScopedLock lock(mutex.get());
    finished.store(false);
}

} // namespace zr
