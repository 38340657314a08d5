/*
 * Gives tests temporary folders, scoped changes of the working directory and environment, captured
 * output, file and text helpers, and code run in a child process. The scoped classes save the old
 * state when built and put it back when destroyed, so nested ones must end in reverse order, as
 * local variables do. For pipe tests, readOnceAWriterWaits polls threadWaitsInOpen, which looks
 * through /proc with listNames and readFile; the empty results these give for a process that has
 * gone count as not waiting.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace zrtest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp writes the chosen name over the X's in
    // this string's own buffer, so afterwards the pattern is the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zrtest-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    const std::string full = file(name);
    // Lets a name hold subfolders, such as "a/b.txt", which the stream would not create itself.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

ScopedCwd::ScopedCwd(const std::string& dir)
{
    m_previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd()
{
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : m_name(name)
{
    const char* previous = std::getenv(name.c_str());
    m_hadPrevious = previous != nullptr;
    if (previous) {
        // Copied at once, since the setenv below may invalidate the pointer getenv returned.
        m_previous = previous;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadPrevious) {
        setenv(m_name.c_str(), m_previous.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

StdoutCapture::StdoutCapture() : m_active(true)
{
    // Pushes out text buffered earlier, which would otherwise land in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture()
{
    text();
}

const std::string& StdoutCapture::text()
{
    // Only the first call ends the capture; later ones, the destructor's included, find it
    // inactive and leave the kept text alone.
    if (m_active) {
        std::fflush(stdout);
        m_text = testing::internal::GetCapturedStdout();
        m_active = false;
    }
    return m_text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes behind each match, so "aa" occurs twice in "aaaa", not three times.
    // `part` must not be empty, or the position would never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> markdownXmlBlocks(const std::string& path, const std::string& heading)
{
    std::istringstream text(readFile(path));
    std::vector<std::string> blocks;
    std::string line;
    bool inSection = false, inBlock = false;
    while (std::getline(text, line)) {
        // Headings are looked for only outside a block, so a "## " line within an example stays
        // part of it.
        if (!inBlock && line.rfind("## ", 0) == 0) {
            inSection = line == heading;
        } else if (inSection && !inBlock && line == "```xml") {
            inBlock = true;
            blocks.emplace_back();
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

std::vector<std::string> listNames(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ChildEnd runInChild(const std::function<int()>& body)
{
    // Without this the child would inherit unwritten buffers, and the same text would come out
    // twice.
    std::fflush(nullptr);
    ChildEnd end;
    const pid_t child = fork();
    if (child == 0) {
        int result = 127;
        try {
            result = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test program; it
        // also skips stdio's flush, hence the one above.
        _exit(result);
    }
    if (child < 0) {
        return end;
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) {
            // Only the low 8 bits of the result survive: a body returning 256 reads as 0.
            end.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            end.signal = WTERMSIG(status);
        }
    }
    return end;
}

bool threadWaitsInOpen(int pid, int except)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // The trailing space keeps a longer call number that begins with the same digits from
    // matching.
    const std::string openat = std::to_string(SYS_openat) + " ";
    for (const std::string& task : listNames(tasks)) {
        if (task == std::to_string(except)) {
            continue;
        }
        // "running" while it runs, the call's number while it is blocked in
        // one.
        if (readFile(tasks + "/" + task + "/syscall").rfind(openat, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string readOnceAWriterWaits(const std::string& fifo, int pid, const std::function<bool()>& gaveUp)
{
    while (!threadWaitsInOpen(pid, int(syscall(SYS_gettid)))) {
        if (gaveUp()) {
            return std::string();
        }
        usleep(1000);
    }
    // Opening the read end releases the waiting writer. Done before a writer is there, this open
    // would itself block.
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) {
        return std::string();
    }
    std::string got;
    char buffer[4096];
    // A read of 0 means that every writer has closed the pipe. An interrupted read is tried again,
    // while another error ends the loop with what has arrived so far.
    for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0) {
            got.append(buffer, size_t(n));
        }
    }
    close(reader);
    return got;
}

std::vector<Replacement> replacementsOf(const std::string& otherName, const std::string& otherBytes)
{
    return {
        {"by another file",
         [otherName, otherBytes](const TempDir& dir, const std::string& path) {
             // The other file is written in the input's folder, so the rename stays within one
             // file system and swaps the name in a single step.
             ASSERT_EQ(rename(dir.write(otherName, otherBytes).c_str(), path.c_str()), 0);
         }},
        {"by a link",
         [otherName, otherBytes](const TempDir& dir, const std::string& path) {
             // symlink fails when the name already exists, so the input is removed first.
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(symlink(dir.write(otherName, otherBytes).c_str(), path.c_str()), 0);
         }},
        {"by nothing", [](const TempDir&, const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }},
    };
}

std::string greyTga(int width, int height, unsigned char value)
{
    // An 18-byte header, then 3 bytes a pixel: a 2 x 2 image takes 30 bytes. Sizes are stored low
    // byte first, so a width of 300 becomes 44, 1, and neither side may exceed 65535.
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(width & 0xFF);
    bytes[13] = char(width >> 8);
    bytes[14] = char(height & 0xFF);
    bytes[15] = char(height >> 8);
    bytes[16] = 24;
    bytes.append(size_t(width) * size_t(height) * 3, char(value));
    return bytes;
}

} // namespace zrtest
