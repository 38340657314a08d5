/*
 * Filters lines by channel mask, prints them on standard output and copies them to a debug file
 * that may open long after the first line. Until then lines gather in m_debugKept: keepLines or
 * setDebugFile sets m_debugPending, and openDebugFile writes the banner and the kept lines before
 * it publishes the descriptor in m_debugFd. Writers read that descriptor without the lock and take
 * m_debugMutex only while the file is pending. DeferredLog holds fixed texts until its owner
 * flushes them through logMessage.
 */
#include "platform/log.h"

#include "platform/outputfile.h"
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace zr {

namespace {

// LOG_DEBUG and LOG_VERBOSE are left out, so they stay silent until setLevelEnabled turns them on.
constexpr uint32_t DEFAULT_MASK = LOG_PROGRESS | LOG_WARNING | LOG_INFO | LOG_BENCH | LOG_ERROR;
// Every string that tag returns must have this many characters, since formatLine copies that many
// without looking for a terminator.
constexpr int TAG_LENGTH = 11;
const char BANNER[] = " +++++++++++++++ VANTOR RENDERER DEBUG MESSAGES +++++++++++ \n";

// Tag, text (cut at MAX_TEXT) and newline into `line`, which holds
// TAG_LENGTH + MAX_TEXT + 2 characters; returns the length.
size_t formatLine(char* line, uint32_t level, const char* text)
{
    std::memcpy(line, Logger::tag(level), TAG_LENGTH);
    size_t length = TAG_LENGTH;
    const size_t textLength = strnlen(text, Logger::MAX_TEXT);
    std::memcpy(line + length, text, textLength);
    length += textLength;
    line[length++] = '\n';
    return length;
}

void writeAll(int fd, const char* data, size_t length)
{
    // write may take only part of the data, so the loop goes on from where it stopped; an error
    // other than EINTR drops the rest without a report.
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        length -= size_t(written);
    }
}

} // namespace

Logger::Logger()
{
    for (auto& mask : m_masks) {
        mask.store(DEFAULT_MASK, std::memory_order_relaxed);
    }
}

Logger& Logger::instance()
{
    // Placement into static storage: constructed once (thread-safe), never
    // destroyed.
    alignas(Logger) static unsigned char storage[sizeof(Logger)];
    static Logger* logger = new (storage) Logger();
    return *logger;
}

bool Logger::isEnabled(uint32_t level, int channel) const
{
    // Tested before the mask is indexed, so a channel such as 8 or -1 logs nothing instead of
    // reading outside m_masks.
    if (channel < 0 || channel >= CHANNELS) {
        return false;
    }
    return (m_masks[channel].load(std::memory_order_relaxed) & level) != 0;
}

const char* Logger::tag(uint32_t level)
{
    switch (level) {
    case LOG_DEBUG: return "[DEBUG]    ";
    case LOG_VERBOSE: return "[VERBOSE]  ";
    case LOG_PROGRESS: return "[PROGRESS] ";
    case LOG_WARNING: return "[WARNING]  ";
    case LOG_INFO: return "[INFO]     ";
    case LOG_BENCH: return "[BENCH]    ";
    case LOG_ERROR: return "[ERROR]    ";
    default: return "[UNKNOWN]  ";
    }
}

void Logger::write(uint32_t level, int channel, const char* text)
{
    if (!isEnabled(level, channel)) {
        return;
    }
    char line[TAG_LENGTH + MAX_TEXT + 2];
    const size_t length = formatLine(line, level, text);

    std::fwrite(line, 1, length, stdout);
    // The log's reader went away (`thequarn ... | head`): that ends the run,
    // as SIGPIPE did when it was not ignored.
    if (std::fflush(stdout) != 0 && errno == EPIPE) {
        endProcessForBrokenLog();
    }

    // One write per line: lines of different threads do not mix.
    const int fd = m_debugFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        writeAll(fd, line, length);
    } else if (m_debugPending.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(m_debugMutex);
        // The descriptor may have been published, or the choice dropped, between the tests above
        // and the lock, so both are read again: the line goes straight to the file if it opened
        // meanwhile, and is kept only if the file is still pending.
        const int opened = m_debugFd.load(std::memory_order_acquire);
        if (opened >= 0) {
            writeAll(opened, line, length);
        } else if (m_debugPending.load(std::memory_order_relaxed)) {
            m_debugKept.append(line, length);
        }
    }
}

void Logger::writeWithoutAllocating(uint32_t level, int channel, const char* text)
{
    if (!isEnabled(level, channel)) {
        return;
    }
    char line[TAG_LENGTH + MAX_TEXT + 2];
    const size_t length = formatLine(line, level, text);
    writeAll(STDOUT_FILENO, line, length);
    // A debug file not open yet stays unwritten: the run had not made sure
    // it replaces none of its inputs.
    const int fd = m_debugFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        writeAll(fd, line, length);
    }
}

void Logger::setLevelEnabled(uint32_t levels, bool on)
{
    // fetch_or and fetch_and change only the given bits in one step, so two threads that set
    // different levels do not undo each other.
    for (auto& mask : m_masks) {
        if (on) {
            mask.fetch_or(levels, std::memory_order_relaxed);
        } else {
            mask.fetch_and(~levels, std::memory_order_relaxed);
        }
    }
}

void Logger::keepLines()
{
    std::lock_guard<std::mutex> guard(m_debugMutex);
    if (m_debugFd.load(std::memory_order_relaxed) >= 0 || m_debugPending.load(std::memory_order_relaxed)) {
        return;
    }
    m_debugKept.clear();
    m_debugPending.store(true, std::memory_order_release);
}

void Logger::setDebugFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_debugMutex);
    const int fd = m_debugFd.exchange(-1, std::memory_order_acq_rel);
    // Lines kept since keepLines survive a choice made before any file opened; once one was open,
    // its lines have gone there and the new file starts without them.
    if (fd >= 0) {
        close(fd);
        m_debugKept.clear();
    }
    m_debugFile = path;
    if (path.empty()) {
        std::string().swap(m_debugKept);
    }
    m_debugPending.store(!path.empty(), std::memory_order_release);
}

bool Logger::openDebugFile()
{
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_debugMutex);
        if (!m_debugPending.load(std::memory_order_relaxed)) {
            return true;
        }
        // Lines were kept by keepLines, yet no file was chosen: keeping ends here, or m_debugKept
        // would grow for the rest of the run.
        if (m_debugFile.empty()) {
            m_debugPending.store(false, std::memory_order_release);
            std::string().swap(m_debugKept);
            return true;
        }
        path = m_debugFile;
    }
    // Opened without the lock: the check that refuses it logs why, and
    // that line is kept as every other.
    bool replaced = false;
    // A line logged by this thread during the call takes m_debugMutex in write, and a std::mutex
    // must not be locked twice by one thread.
    const int fd = openOutputForAppending(path, replaced);
    const int error = errno;
    {
        std::lock_guard<std::mutex> guard(m_debugMutex);
        if (!m_debugPending.load(std::memory_order_relaxed) || m_debugFile != path) {
            // Chosen anew meanwhile: that choice stands.
            if (fd >= 0) {
                close(fd);
            }
            return true;
        }
        m_debugPending.store(false, std::memory_order_release);
        if (fd >= 0) {
            writeAll(fd, BANNER, sizeof(BANNER) - 1);
            writeAll(fd, m_debugKept.data(), m_debugKept.size());
            // The descriptor is published last, after the banner and the kept lines are written,
            // so that no later line lands in front of them.
            m_debugFd.store(fd, std::memory_order_release);
        }
        std::string().swap(m_debugKept);
    }
    if (fd >= 0) {
        return true;
    }
    if (replaced) {
        logWriteFailureReason(6, path, "it was replaced after it was checked");
    } else {
        logWriteFailure(6, path, error);
    }
    return false;
}

void logMessage(uint32_t level, int channel, const char* format, ...)
{
    Logger& logger = Logger::instance();
    // Tested before formatting so that disabled lines cost nothing.
    if (!logger.isEnabled(level, channel)) {
        return;
    }
    char text[Logger::MAX_TEXT + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // A text that is too long is cut and still terminated; a negative result means the formatting
    // failed, and the line then goes out with its tag alone.
    if (written < 0) {
        text[0] = '\0';
    }
    logger.write(level, channel, text);
}

void logWriteFailure(int channel, const std::string& path, int error)
{
    if (error == 0) {
        return;
    }
    const int saved = errno;
    char buffer[256];
    const char* reason = describeWriteError(error, buffer, sizeof(buffer));
    logMessage(LOG_ERROR, channel, "Could not write %s: %s", path.c_str(), reason);
    errno = saved;
}

void logWriteFailureReason(int channel, const std::string& path, const char* reason)
{
    const int saved = errno;
    logMessage(LOG_ERROR, channel, "Could not write %s: %s", path.c_str(), reason);
    errno = saved;
}

void DeferredLog::note(uint32_t level, int channel, const char* text)
{
    // Filtered here and again by logMessage at the flush, so a level switched off in between drops
    // the line.
    if (Logger::instance().isEnabled(level, channel)) {
        entries.push_back(Entry{level, channel, text});
    }
}

void DeferredLog::flush()
{
    for (const Entry& entry : entries) {
        // Passed as an argument of "%s" so that a percent sign in the text is printed rather than
        // read as a conversion.
        logMessage(entry.level, entry.channel, "%s", entry.text);
    }
    entries.clear();
}

void logOrNote(DeferredLog* log, uint32_t level, int channel, const char* text)
{
    if (log) {
        log->note(level, channel, text);
    } else {
        logMessage(level, channel, "%s", text);
    }
}

} // namespace zr
