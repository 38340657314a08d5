/*
 * Measures elapsed time by reading the monotonic clock at the outermost start and stop and summing
 * the differences as integer nanoseconds. The first timer constructed also calibrates the
 * process-wide overhead by timing itself, so later intervals can be corrected for it. Seconds and
 * text are derived from the sum only on request.
 */
#include "platform/timer.h"

#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <time.h>

namespace zr {

namespace {

// Settled once, before any timer measures, and read without a lock after.
int64_t g_frequency = 0;
int64_t g_overhead = 0;
std::once_flag g_calibrated;

int64_t now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

Timer::Timer() : m_accumulated(0), m_startTicks(0), m_depth(0), m_count(0)
{
    std::call_once(g_calibrated, [this] {
        // The monotonic clock counts nanoseconds.
        g_frequency = 1000000000;
        logMessage(LOG_VERBOSE, 6, "Calibrated Timer Frequency: %dMHz",
                   static_cast<int>(g_frequency / 1000000));
        // Calibration runs on this very timer, so its totals must be cleared again afterwards.
        calibrate();
        m_accumulated = 0;
        m_startTicks = 0;
        m_depth = 0;
        m_count = 0;
    });
}

void Timer::calibrate()
{
    // With the overhead at zero, stop() subtracts nothing and the 100 empty pairs add up to their
    // raw cost.
    g_overhead = 0;
    for (int i = 0; i < 100; ++i) {
        start(false);
        stop();
    }
    g_overhead = m_accumulated / 100;
}

void Timer::start(bool reset)
{
    // A reset drops any open nesting, so a single stop() then ends the interval.
    if (reset) {
        m_accumulated = 0;
        m_depth = 1;
        m_count = 1;
        m_startTicks = now();
        return;
    }
    ++m_depth;
    if (m_depth < 2) {
        m_startTicks = now();
        ++m_count;
    }
}

double Timer::stop()
{
    // Read first, so the bookkeeping below is not measured.
    const int64_t end = now();
    --m_depth;
    if (m_depth > 0) {
        return 0.0;
    }
    if (m_depth < 0) {
        logMessage(LOG_WARNING, 6, "Unmatched start()/stop() in Timer! (%d)", m_depth);
        return 0.0;
    }
    const int64_t interval = end - m_startTicks;
    m_accumulated += interval;
    // With an overhead of 40, an interval of 100 adds 60, while one of 30 is added whole, so the
    // sum never shrinks. The returned seconds stay uncorrected.
    if (interval > g_overhead) {
        m_accumulated -= g_overhead;
    }
    m_startTicks = 0;
    return static_cast<double>(interval) / static_cast<double>(g_frequency);
}

void Timer::add(const Timer& other)
{
    if (m_depth != 0 || other.m_depth != 0) {
        logMessage(LOG_WARNING, 6, "Timer must be stopped for doing adds! (%d, %d)", m_depth,
                   other.m_depth);
    }
    m_accumulated += other.m_accumulated;
}

double Timer::getSeconds() const
{
    return static_cast<double>(m_accumulated) / static_cast<double>(g_frequency);
}

std::string Timer::format() const
{
    return formatSeconds(getSeconds());
}

// For example, 3661.5 gives 1 hour, 1 minute, 1 second and 50 hundredths: "01:01:01.50".
std::string Timer::formatSeconds(double s)
{
    // Every conversion truncates toward zero. 64-bit, so that no duration a
    // 64-bit tick count can hold overflows the conversion.
    const long long h = static_cast<long long>(s / 3600);
    const long long m = static_cast<long long>(s / 60 - 60.0 * h);
    const long long sec = static_cast<long long>(s - 3600.0 * h - 60.0 * m);
    const long long hundredths = static_cast<long long>((s - static_cast<long long>(s)) * 100);
    char text[96];
    std::snprintf(text, sizeof(text), "%2.2lld:%2.2lld:%2.2lld.%2.2lld", h, m, sec, hundredths);
    return text;
}

// Zero until a first Timer has been constructed.
int64_t Timer::getFrequency()
{
    return g_frequency;
}

int64_t Timer::getOverhead()
{
    return g_overhead;
}

} // namespace zr
