// Process-wide services: priority, how the process ends, sleeping, and the
// descriptors it may still open.
#pragma once

#include <cstdint>

namespace zr {

// 0 below normal, 1 normal, 2 above normal; any other level changes nothing.
// Failures are silent: raising the priority needs privileges.
void setProcessPriority(int level);

// How the process ends when it cannot go on: every temporary output file
// this process created is removed (see outputfile.h), then the process ends
// with a status or by a signal. One thread ends the process; any other that
// comes to its end meanwhile waits for it.

// Called first in main, before any other thread starts. Blocks the signals
// that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM,
// SIGUSR1, SIGUSR2) in this thread and every thread it starts, and takes
// them on a thread of its own, which ends the process by the same signal
// once the temporaries are gone. SIGPIPE is ignored, so that a write into a
// pipe whose reader went away fails as a write ("Broken pipe") of the output
// it was for; only the log's own pipe ends the run so (see
// endProcessForBrokenLog). SIGXFSZ is ignored, so that a write past the
// file-size limit fails as a write. The terminate handler removes the
// temporaries before it ends the process; it is installed first, with the
// stage "starting up", so that running out of memory in here ends the
// process as it does later. A signal that is ignored when this is called
// stays ignored.
void installProcessEnd();

// For the logger, when writing to the standard output failed with EPIPE:
// the log's reader went away. Ends the process as SIGPIPE would have,
// through the one exit (temporaries removed, then the signal). Does nothing
// when the process was started with SIGPIPE ignored or installProcessEnd
// was not called (the run goes on, its log lost), and on the thread that is
// ending the process already (its last line finds no reader either).
void endProcessForBrokenLog();

// An alternate signal stack for the calling thread while this lives, so that
// the crash handler also runs after the thread's own stack overflowed. Every
// thread that runs the program's code has one: the main thread from
// installCrashHandler on, the thread layer's threads while they live. Made
// and dropped on the same thread; without memory for it, the thread goes
// without.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* m_memory = nullptr;
    unsigned long m_size = 0;
    // The stack this one replaced, given back at the end.
    void* m_previous = nullptr;
    unsigned long m_previousSize = 0;
    int m_previousFlags = 0;
};

// true: a fatal signal (segmentation fault, bus error, arithmetic fault,
// illegal instruction; a stack overflow too, the handler running on the
// thread's alternate signal stack) or an unhandled C++ exception ends the
// process at once
// with the exit status 5, the low byte of the crash exit code 0xC0000005,
// once the temporaries are removed. Log lines are flushed as they are
// written, so nothing is lost by skipping the exit handlers, which are
// unsafe to run after such a fault. false restores the default handling of
// the fatal signals; an unhandled exception then ends the process as it
// would without this. Called on the main thread, which gets its
// alternate signal stack here.
void installCrashHandler(bool install);

// What the run is doing, for the line that running out of memory leaves:
// "Out of memory while <stage>". `stage` must outlive the process (a string
// literal).
void setProcessStage(const char* stage);
const char* processStage();

// For a thread that ran out of memory where it cannot unwind: logs "Out of
// memory while <stage>" at error level without allocating, removes the
// temporaries and ends the process with the status of a failed run, 1.
[[noreturn]] void endProcessForOutOfMemory();

// The whole milliseconds that sleepSeconds(seconds) sleeps: seconds x 1000,
// truncated; 0 for anything not above 0.
uint32_t sleepMilliseconds(float seconds);

// Suspends the calling thread for sleepMilliseconds(seconds); with 0 it
// yields the rest of its time slice.
void sleepSeconds(float seconds);

// How many more descriptors the process may open now: the limit on open
// files (the soft RLIMIT_NOFILE) less the descriptors below it that are
// open; UINT64_MAX without a limit.
uint64_t descriptorsLeft();

} // namespace zr
