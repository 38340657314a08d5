// Process-wide services: priority, the crash exit, interrupts and sleeping.
#pragma once

#include <cstdint>

namespace zr {

// 0 below normal, 1 normal, 2 above normal; any other level changes nothing.
// Failures are silent: raising the priority needs privileges.
void setProcessPriority(int level);

// true: a fatal signal (segmentation fault, bus error, arithmetic fault,
// illegal instruction) or an unhandled C++ exception ends the process at once
// with the exit status 5, the low byte of the crash exit code 0xC0000005.
// Log lines are flushed as they are written, so nothing is lost by skipping
// the exit handlers, which are unsafe to run after such a fault. false
// restores the default handling and the previous terminate handler.
void installCrashHandler(bool install);

// SIGINT and SIGTERM first remove the temporary files of the outputs being
// written (removeOpenOutputFiles), then end the process by the same signal
// under its default handling, as they would have without this handler. A
// signal that is ignored when this is called stays ignored.
void installInterruptHandler();

// The whole milliseconds that sleepSeconds(seconds) sleeps: seconds x 1000,
// truncated; 0 for anything not above 0.
uint32_t sleepMilliseconds(float seconds);

// Suspends the calling thread for sleepMilliseconds(seconds); with 0 it
// yields the rest of its time slice.
void sleepSeconds(float seconds);

} // namespace zr
