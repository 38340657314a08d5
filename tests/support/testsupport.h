// Shared fixtures for the test suites: a temporary directory that removes
// itself, a guard that restores the working directory, and capture of
// everything written to the process's standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zrtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes bytes to path() + "/" + name and returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

// Changes the working directory for its lifetime.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string m_previous;
};

// Sets an environment variable for its lifetime and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_previous;
    bool m_hadPrevious;
};

// Captures everything written to file descriptor 1 (printf, std::cout,
// fwrite to stdout) from construction until text() is first called.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Stops capturing and returns what was written.
    const std::string& text();

private:
    bool m_active;
    std::string m_text;
};

// Reads a whole file as bytes; empty when it cannot be opened.
std::string readFile(const std::string& path);

// An uncompressed 24-bit TGA of `width` x `height` pixels, every channel
// `value`: the smallest image file a scene can name.
std::string greyTga(int width, int height, unsigned char value);

// The fenced ```xml blocks of a Markdown file's section `heading` (a whole
// "## " line, up to the next such line), in order: the documents' examples,
// which tests run as a user would copy them.
std::vector<std::string> markdownXmlBlocks(const std::string& path, const std::string& heading);

// Whether `part` occurs in `text`, and how often (without overlaps): for
// looking at a program's log.
bool contains(const std::string& text, const std::string& part);
size_t occurrences(const std::string& text, const std::string& part);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listNames(const std::string& dir);

// How a child process ended: its exit status, or the signal that ended it.
struct ChildEnd {
    int status = -1; // -1 unless it exited
    int signal = 0;  // 0 unless a signal ended it
};

// Runs `body` in a forked child of this process, which exits with body's
// result (127 when it throws), and waits for it. The child shares nothing
// with the test after the fork: what it writes to files is what the test
// sees.
ChildEnd runInChild(const std::function<int()>& body);

// Whether a thread of the process `pid` other than the thread `except` is
// blocked in an open (as a pipe's writer waits for its reader): what its
// /proc/<pid>/task/<tid>/syscall shows. Ends a waiting loop on that state,
// never on a time.
bool threadWaitsInOpen(int pid, int except = 0);

// Waits until a thread of `pid` other than the caller is blocked in an
// open, or `gaveUp` says the writer is done, polling that state; then opens
// the pipe `fifo` for reading and returns everything read until its writer
// closes it ("" when it gave up first).
std::string readOnceAWriterWaits(const std::string& fifo, int pid, const std::function<bool()>& gaveUp);

// The ways a checked input's name can come to hold something else after
// its check: another file renamed over it, a link to another file, or
// nothing. The other file, `otherName` in the input's folder, holds
// `otherBytes`.
struct Replacement {
    const char* name;
    std::function<void(const TempDir& dir, const std::string& path)> replace;
};
std::vector<Replacement> replacementsOf(const std::string& otherName, const std::string& otherBytes);

} // namespace zrtest
