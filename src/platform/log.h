// The one log call of the system: tagged lines on standard output, filtered
// by a per-channel mask of levels and copied to a debug file when one is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zr {

// One bit per level; a message carries exactly one of them.
enum LogLevel : uint32_t {
    LOG_DEBUG = 1,
    LOG_VERBOSE = 2,
    LOG_PROGRESS = 4,
    LOG_WARNING = 8,
    LOG_INFO = 16,
    LOG_BENCH = 32,
    LOG_ERROR = 64,
};

// Formats the message (printf conventions, cut at 4095 characters) and hands
// it to the logger. `channel` is 0 to 7; 6 is the general channel. No newline
// belongs in `format`: the logger adds one. Disabled messages are not even
// formatted.
void logMessage(uint32_t level, int channel, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Fixed messages noted by a part of some work run on a worker thread, to be
// logged later by the thread that owns the work, part after part, in the
// order a serial run would have logged them.
class DeferredLog {
public:
    // Keeps the message if its level is enabled on the channel now. `text`
    // is logged as it is (no formatting) and must outlive the log: a
    // string literal.
    void note(uint32_t level, int channel, const char* text);
    // Logs the kept messages in order and forgets them.
    void flush();

private:
    struct Entry {
        uint32_t level;
        int channel;
        const char* text;
    };
    std::vector<Entry> entries;
};

// Logs the fixed `text` at once without a deferred log, else notes it there.
void logOrNote(DeferredLog* log, uint32_t level, int channel, const char* text);

// Logs "Could not write <path>: <reason>" at ERROR, the reason being the
// system's text for `error`, the errno its writer saved right after the call
// that failed: the line that follows a write failure logged without its file
// or reason. Nothing for an `error` of 0, a failure the system gave no
// reason for. Leaves errno as it was.
void logWriteFailure(int channel, const std::string& path, int error);
// The same line with a reason of the writer's own (a library's message),
// for a failure that set no errno.
void logWriteFailureReason(int channel, const std::string& path, const char* reason);

class Logger {
public:
    static constexpr int CHANNELS = 8;
    // The longest text written per line; longer messages are cut.
    static constexpr int MAX_TEXT = 4095;

    // The process-wide logger, made on first use and never destroyed, so
    // that code running during static destruction can still log.
    static Logger& instance();

    // True when the mask of `channel` shares a bit with `level`; false for a
    // channel outside 0 to 7.
    bool isEnabled(uint32_t level, int channel) const;

    // Writes tag, text and newline to standard output, and to the debug file
    // when one is set, if the channel's mask lets the level through. Each
    // line is a single write, so lines of different threads do not mix.
    void write(uint32_t level, int channel, const char* text);

    // As write, through plain system calls that neither allocate nor wait
    // for a lock: for the last line of a process that ends because memory
    // ran out, while other threads may hold the standard output's lock.
    void writeWithoutAllocating(uint32_t level, int channel, const char* text);

    // Sets (on) or clears the given level bits in all eight channel masks.
    void setLevelEnabled(uint32_t levels, bool on);

    // From now on every line is kept, for a debug file chosen later
    // (setDebugFile), which gets them when it opens: the lines logged
    // while the configuration that chooses it is read. Nothing when lines
    // are kept or written to a debug file already.
    void keepLines();
    // Chooses the debug file. From now on every line is kept, until
    // openDebugFile() opens the file, those kept since keepLines() too; an
    // empty path switches the debug file off and drops the lines kept. The
    // file is opened only once the run knows it replaces none of its
    // inputs.
    void setDebugFile(const std::string& path);
    const std::string& getDebugFile() const { return m_debugFile; }
    // Opens the debug file chosen, appends the banner line and the lines
    // kept, in order; every later line is appended as it is logged. The
    // file is resolved, checked and opened as every output is
    // (openOutputForAppending): one that cannot be opened so is logged,
    // "Could not write <file>: <reason>", its lines being on the standard
    // output only, and false returned. True when it opened, no file is
    // chosen or it is open already.
    bool openDebugFile();

    // The fixed-width tag of a level, "[UNKNOWN]  " for anything that is not
    // exactly one of the seven level bits.
    static const char* tag(uint32_t level);

private:
    Logger();

    // Read by every thread; set during start-up. Atomic so that a late
    // change is never a data race, relaxed since no ordering is needed.
    std::atomic<uint32_t> m_masks[CHANNELS];
    std::string m_debugFile;
    // The open debug file, -1 until it opens.
    std::atomic<int> m_debugFd{-1};
    // While a debug file is chosen but not open: its lines, under the mutex.
    std::atomic<bool> m_debugPending{false};
    std::mutex m_debugMutex;
    std::string m_debugKept;
};

} // namespace zr
