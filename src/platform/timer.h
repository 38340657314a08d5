// A stopwatch on the system's monotonic high-resolution clock. It adds up
// any number of start/stop intervals; nested starts count once (only the
// outermost pair measures), and the measured cost of a start/stop pair is
// taken off each interval.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

class Timer {
public:
    // A zeroed timer. The first timer of the process settles the clock's
    // frequency and the start/stop overhead (logging "Calibrated Timer
    // Frequency: %dMHz" at VERBOSE).
    Timer();

    // With `reset`: forget the accumulated time and start at depth 1.
    // Without: go one level deeper; only the outermost start records the
    // start time and counts an interval.
    void start(bool reset);

    // Leaves one level. Returns the interval's seconds when the outermost
    // level ends, otherwise 0.0; an unmatched stop warns and returns 0.0.
    double stop();

    // Adds the other timer's accumulated time (not its count); warns when
    // either timer is running.
    void add(const Timer& other);

    double getSeconds() const;
    int32_t getCount() const { return m_count; }

    // The accumulated time as hours:minutes:seconds.hundredths, each at
    // least two digits.
    std::string format() const;
    static std::string formatSeconds(double seconds);

    // Clock ticks per second, and ticks one start/stop pair costs.
    static int64_t getFrequency();
    static int64_t getOverhead();

private:
    void calibrate();

    int64_t m_accumulated;
    int64_t m_startTicks;
    int32_t m_depth;
    int32_t m_count;
};

} // namespace zr
