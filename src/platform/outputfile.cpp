#include "platform/outputfile.h"

#include "platform/filesystem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zr {

namespace {

// One entry of the list of temporary files open now. Entries are never
// freed, only reused, so that a signal handler may walk the list while other
// threads add to it; the name is read under a sequence count and copied out
// before use. Names change only under g_filesMutex, which the thread ending
// the process holds while it walks the list; a handler, which cannot wait,
// leaves an entry alone that it catches while its name changes.
struct Slot {
    std::atomic<Slot*> next{nullptr};
    std::atomic<bool> taken{false};
    std::atomic<unsigned> sequence{0}; // odd while the name changes
    std::atomic<char> name[PATH_MAX];
};

std::atomic<Slot*> g_slots{nullptr};
std::atomic<int> g_openCount{0};

// Held while a temporary file is created, renamed or removed, and for ever
// by the thread that ends the process once it has begun to remove them.
// Error-checking, so that a thread holding it when it has to end the process
// is told so instead of waiting for itself.
pthread_mutex_t g_filesMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

// How long the end of the process waits for a create or commit under way.
constexpr int END_WAIT_SECONDS = 2;

class FilesLock {
public:
    FilesLock() { pthread_mutex_lock(&g_filesMutex); }
    ~FilesLock() { pthread_mutex_unlock(&g_filesMutex); }
    FilesLock(const FilesLock&) = delete;
    FilesLock& operator=(const FilesLock&) = delete;
};

// A part of the temporary names that no other process repeats, also where
// processes of several containers share a folder and a process id.
const std::string& processTag()
{
    static const std::string tag = [] {
        uint64_t value = 0;
        if (getrandom(&value, sizeof(value), GRND_NONBLOCK) != sizeof(value)) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            value = uint64_t(now.tv_sec) * 1000000007ull ^ uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 32);
        }
        char text[17];
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
        return std::string(text, 8);
    }();
    return tag;
}

void setSlotName(Slot* slot, const char* name)
{
    slot->sequence.fetch_add(1, std::memory_order_acq_rel);
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < PATH_MAX; ++i) {
        slot->name[i].store(name[i], std::memory_order_relaxed);
    }
    slot->name[i].store('\0', std::memory_order_relaxed);
    slot->sequence.fetch_add(1, std::memory_order_release);
}

Slot* claimSlot()
{
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot; slot = slot->next.load(std::memory_order_acquire)) {
        bool expected = false;
        if (!slot->taken.load(std::memory_order_relaxed) &&
            slot->taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            return slot;
        }
    }
    Slot* slot = new Slot;
    slot->taken.store(true, std::memory_order_relaxed);
    slot->name[0].store('\0', std::memory_order_relaxed);
    Slot* head = g_slots.load(std::memory_order_relaxed);
    do {
        slot->next.store(head, std::memory_order_relaxed);
    } while (!g_slots.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    return slot;
}

void releaseSlot(Slot* slot)
{
    setSlotName(slot, "");
    slot->taken.store(false, std::memory_order_release);
}

// The file a chain of symbolic links ends at (which need not exist), or ""
// with errno ELOOP when the chain does not end.
std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            return current;
        }
        target.resize(size_t(length));
        if (!target.empty() && target[0] == '/') {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    errno = ELOOP;
    return std::string();
}

// The temporary name number `count` for `target`: in its folder, the
// process id, a count and the target's name, its front cut so that the whole
// name stays within what a folder entry holds.
std::string temporaryName(const std::string& target, unsigned count)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string prefix =
        ".ZRR" + std::to_string(getpid()) + "-" + processTag() + "-" + std::to_string(count) + "-";
    if (prefix.size() + name.size() > NAME_MAX) {
        name.erase(0, prefix.size() + name.size() - NAME_MAX);
    }
    return folder + prefix + name;
}

} // namespace

OutputFile::OutputFile(const std::string& path) : m_path(path)
{
    m_target = followLinks(toSystemPath(path));
    if (m_target.empty()) {
        return;
    }
    struct stat info;
    const bool exists = stat(m_target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe is written as before; a folder fails here.
        m_inPlace = true;
        m_writePath = m_target;
        m_fd = open(m_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return;
    }
    static std::atomic<unsigned> counter{0};
    Slot* slot = claimSlot();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName(m_target, counter.fetch_add(1));
        int fd;
        int openError = 0;
        {
            FilesLock lock;
            // Listed before it exists, so that no moment passes in which a
            // signal could leave it behind; the name is this process's own.
            setSlotName(slot, candidate.c_str());
            fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                openError = errno;
                setSlotName(slot, "");
            }
        }
        if (fd >= 0) {
            if (exists) {
                fchmod(fd, info.st_mode & 07777);
            }
            m_fd = fd;
            m_writePath = candidate;
            m_slot = slot;
            g_openCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (openError != EEXIST) {
            releaseSlot(slot);
            errno = openError;
            return;
        }
    }
    releaseSlot(slot);
    errno = EEXIST;
}

OutputFile::~OutputFile()
{
    discard();
}

std::FILE* OutputFile::takeStream()
{
    if (m_fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(m_fd, "wb");
    if (stream) {
        m_fd = -1;
        m_streamTaken = true;
    }
    return stream;
}

bool OutputFile::commit()
{
    if (!isOpen()) {
        errno = EBADF;
        return false;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_streamTaken = false;
    if (m_inPlace) {
        return true;
    }
    FilesLock lock;
    if (std::rename(m_writePath.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        unlink(m_writePath.c_str());
        release();
        errno = error;
        return false;
    }
    release();
    return true;
}

void OutputFile::discard()
{
    if (!isOpen()) {
        return;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_streamTaken = false;
    if (!m_inPlace) {
        FilesLock lock;
        unlink(m_writePath.c_str());
        release();
    }
}

void OutputFile::release()
{
    if (m_slot) {
        releaseSlot(static_cast<Slot*>(m_slot));
        m_slot = nullptr;
        g_openCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

namespace {

// Unlinks the name of every listed temporary file. `mayRetry`: names may
// change meanwhile, so an entry caught changing is read again a few times;
// the thread the handler interrupted may be the one changing it, so there
// is no waiting.
void unlinkListed(bool mayRetry)
{
    char name[PATH_MAX];
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot; slot = slot->next.load(std::memory_order_acquire)) {
        for (int attempt = 0; attempt < (mayRetry ? 4 : 1); ++attempt) {
            const unsigned before = slot->sequence.load(std::memory_order_acquire);
            if (before & 1u) {
                continue;
            }
            size_t i = 0;
            for (; i + 1 < PATH_MAX; ++i) {
                name[i] = slot->name[i].load(std::memory_order_relaxed);
                if (name[i] == '\0') {
                    break;
                }
            }
            name[i] = '\0';
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot->sequence.load(std::memory_order_relaxed) == before) {
                if (name[0] != '\0') {
                    unlink(name);
                }
                break;
            }
        }
    }
}

} // namespace

void removeOpenOutputFiles()
{
    unlinkListed(true);
}

void closeOutputFiles()
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += END_WAIT_SECONDS;
    int locked;
    while ((locked = pthread_mutex_timedlock(&g_filesMutex, &deadline)) == EINTR) {
    }
    // Held for good: whatever comes to create or commit a file now waits
    // until the process has ended. Without the lock (this thread holds it,
    // or another never lets go) the files are removed as a handler would.
    unlinkListed(locked != 0);
}

int openOutputFileCount()
{
    return g_openCount.load(std::memory_order_relaxed);
}

} // namespace zr
