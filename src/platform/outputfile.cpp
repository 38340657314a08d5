#include "platform/outputfile.h"

#include "platform/filesystem.h"
#include "platform/log.h"
#include "platform/outputcheck.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>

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
    std::atomic<int> folder{-1};       // the open folder the name is in
    std::atomic<char> name[NAME_MAX + 1];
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

std::atomic<OutputFileStepHook> g_stepHook{nullptr};

void callStepHook(OutputFileStep step, int temporary)
{
    if (const OutputFileStepHook hook = g_stepHook.load(std::memory_order_acquire)) {
        hook(step, temporary);
    }
}

// splitmix64's finaliser: each bit of `value` reaches every bit of the
// result, the top ones that the tag keeps too.
uint64_t mixBits(uint64_t value)
{
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ull;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

// A part of the temporary names that no other process repeats, also where
// processes of several containers share a folder and a process id. Without
// random bytes (getrandom refused by a sandbox), the clock's nanoseconds and
// the process id, mixed so that every one of them counts.
const std::string& processTag()
{
    static const std::string tag = [] {
        uint64_t value = 0;
        if (getrandom(&value, sizeof(value), GRND_NONBLOCK) != sizeof(value)) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            value = mixBits(mixBits(uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec))
                            ^ uint64_t(getpid()));
        }
        char text[17];
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
        return std::string(text, 8);
    }();
    return tag;
}

void setSlotName(Slot* slot, int folder, const char* name)
{
    slot->sequence.fetch_add(1, std::memory_order_acq_rel);
    slot->folder.store(folder, std::memory_order_relaxed);
    size_t i = 0;
    for (; name[i] != '\0' && i < NAME_MAX; ++i) {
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
    slot->folder.store(-1, std::memory_order_relaxed);
    slot->name[0].store('\0', std::memory_order_relaxed);
    Slot* head = g_slots.load(std::memory_order_relaxed);
    do {
        slot->next.store(head, std::memory_order_relaxed);
    } while (!g_slots.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    return slot;
}

void releaseSlot(Slot* slot)
{
    setSlotName(slot, -1, "");
    slot->taken.store(false, std::memory_order_release);
}

// The folder part of a path ("" for none) and the name after it.
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

FileIdentity identityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    return identity;
}

// The temporary name number `count` for a final name: the process id, its
// tag, a count and the final name, its front cut so that the whole name
// stays within what a folder entry holds.
std::string temporaryName(const std::string& name, unsigned count)
{
    const std::string prefix =
        ".ZRR" + std::to_string(getpid()) + "-" + processTag() + "-" + std::to_string(count) + "-";
    std::string kept = name;
    if (prefix.size() + kept.size() > NAME_MAX) {
        kept.erase(0, prefix.size() + kept.size() - NAME_MAX);
    }
    return prefix + kept;
}

// Whether the kernel would follow `link` (its lstat) in `folder` when it
// protects links: in a sticky folder that every user may write, only a link
// of the running user or of the folder's owner is followed. A folder that
// cannot be looked at follows nothing.
bool mayFollowLink(const std::string& folder, const struct stat& link)
{
    if (link.st_uid == geteuid()) {
        return true;
    }
    struct stat info;
    if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0) {
        return false;
    }
    const mode_t shared = S_ISVTX | S_IWOTH;
    return (info.st_mode & shared) != shared || info.st_uid == link.st_uid;
}

// Copies what is left to read of `from` into `to`; false with errno set.
bool copyBytes(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof(buffer));
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += put;
        }
    }
}

} // namespace

OutputTarget resolveOutputTarget(const std::string& given)
{
    OutputTarget target;
    std::string current = toSystemPath(given);
    bool ends = false;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat link;
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            ends = true;
            break;
        }
        std::string named(size_t(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), &named[0], named.size());
        if (length < 0) {
            ends = true;
            break;
        }
        named.resize(size_t(length));
        std::string folder, name;
        splitPath(current, folder, name);
        const std::string next = !named.empty() && named[0] == '/' ? named : folder + named;
        // A link whose text names no path to the file it opens (a pipe's
        // "pipe:[n]" in /proc/self/fd) is the kernel's own: stop at it.
        struct stat through, onward;
        if (stat(current.c_str(), &through) == 0
            && (stat(next.c_str(), &onward) != 0 || through.st_dev != onward.st_dev
                || through.st_ino != onward.st_ino)) {
            ends = true;
            break;
        }
        if (!mayFollowLink(folder, link)) {
            errno = EACCES;
            return target;
        }
        current = next;
    }
    if (!ends) {
        errno = ELOOP;
        return target;
    }
    target.path = current;
    splitPath(current, target.folder, target.name);
    struct stat info;
    if (stat(current.c_str(), &info) == 0) {
        target.exists = true;
        target.regular = S_ISREG(info.st_mode);
        target.file = identityOf(info);
        target.mode = info.st_mode & 07777;
        target.owner = info.st_uid;
        target.group = info.st_gid;
    }
    if (stat(target.folder.empty() ? "." : target.folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        target.folderExists = true;
        target.folderIdentity = identityOf(info);
    }
    return target;
}

OutputFile::OutputFile(const std::string& path) : m_path(path)
{
    const OutputTarget target = resolveOutputTarget(path);
    if (target.path.empty()) {
        return;
    }
    // The file replaced is the one resolved here; the rename below follows
    // no further link.
    if (!outputTargetAllowed(path, target)) {
        errno = EEXIST;
        return;
    }
    m_target = target.path;
    m_name = target.name;
    if (target.exists && !target.regular) {
        // A device or a pipe is written as before; a folder fails here.
        m_inPlace = true;
        m_writePath = m_target;
        m_fd = open(m_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return;
    }
    const bool exists = target.exists;
    // A file this process may not write stays as it is, as it did when
    // outputs were written in place.
    if (exists && faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        return;
    }
    // Names are taken relative to the open folder, so that a final name
    // near the longest path still has room for the temporary one. Those
    // names need the folder entered only, not read: one the user may write
    // but not list (0333) takes outputs too.
    m_finalFolder = open(target.folder.empty() ? "." : target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_finalFolder < 0) {
        return;
    }
    // The bytes that replace a file are no one else's to read until they
    // are whole and take that file's owner, group and mode at the commit.
    m_replaces = exists;
    m_mode = target.mode;
    m_owner = target.owner;
    m_group = target.group;
    if (!createTemporary(m_finalFolder, target.folder, exists ? 0600 : 0666)) {
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM)) {
            closeFolders();
            errno = error;
            return;
        }
        // The folder takes no new file, the file itself may be written: the
        // bytes are gathered apart and copied into it when whole.
        const std::string temporaryFolder = FileSystemUtilities::instance()->getTempDirectory();
        m_tempFolder = open(temporaryFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_tempFolder < 0 || !createTemporary(m_tempFolder, temporaryFolder + "/", 0600)) {
            closeFolders();
            errno = error;
            return;
        }
        m_copy = true;
    } else {
        m_tempFolder = m_finalFolder;
    }
}

bool OutputFile::createTemporary(int folder, const std::string& folderPath, unsigned mode)
{
    static std::atomic<unsigned> counter{0};
    Slot* slot = claimSlot();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName(m_name, counter.fetch_add(1));
        // Libraries open the file by name: its full path, or through the
        // open folder when that would be too long. Made before the file
        // exists, so that running out of memory here leaves none.
        std::string writePath = folderPath + candidate;
        if (writePath.size() >= PATH_MAX) {
            writePath = "/proc/self/fd/" + std::to_string(folder) + "/" + candidate;
        }
        int fd;
        int openError = 0;
        {
            FilesLock lock;
            // Listed before it exists, so that no moment passes in which a
            // signal could leave it behind; the name is this process's own.
            setSlotName(slot, folder, candidate.c_str());
            fd = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
            if (fd < 0) {
                openError = errno;
                setSlotName(slot, -1, "");
            }
        }
        if (fd >= 0) {
            callStepHook(OutputFileStep::Created, fd);
            m_fd = fd;
            m_tempName = std::move(candidate);
            m_slot = slot;
            g_openCount.fetch_add(1, std::memory_order_relaxed);
            m_writePath = std::move(writePath);
            return true;
        }
        if (openError != EEXIST) {
            releaseSlot(slot);
            errno = openError;
            return false;
        }
    }
    releaseSlot(slot);
    errno = EEXIST;
    return false;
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
    // The writer closed its descriptor; any descriptor of the file serves to
    // give it the replaced file's mode and to sync it. The bytes and the
    // mode reach the disk before the name does: after a power loss the
    // final name holds the old file or the whole new one.
    const int written = openat(m_tempFolder, m_tempName.c_str(), O_RDONLY | O_CLOEXEC);
    if (written >= 0 && m_replaces && !m_copy) {
        takeReplacedAttributes(written);
    }
    if (written < 0 || fsync(written) != 0) {
        const int error = errno;
        if (written >= 0) {
            close(written);
        }
        {
            FilesLock lock;
            unlinkat(m_tempFolder, m_tempName.c_str(), 0);
            release();
        }
        closeFolders();
        errno = error;
        return false;
    }
    bool renamed = false;
    bool copy = m_copy;
    bool copied = false;
    int error = 0;
    {
        // A copy runs under the lock as a rename does: the end of the
        // process waits for it rather than cut the file it has emptied.
        FilesLock lock;
        if (!copy) {
            callStepHook(OutputFileStep::Renaming, written);
            renamed = renameat(m_tempFolder, m_tempName.c_str(), m_finalFolder, m_name.c_str()) == 0;
            error = renamed ? 0 : errno;
            // A file mounted over its name cannot be replaced, only written;
            // nor can another user's file in a sticky folder, which this
            // user may write.
            copy = !renamed && m_replaces && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES);
            if (copy) {
                // Private again for as long as it is copied.
                fchmod(written, 0600);
            }
        }
        if (copy) {
            copied = copyIntoFinal(written);
            error = copied ? 0 : errno;
        }
        if (!renamed) {
            unlinkat(m_tempFolder, m_tempName.c_str(), 0);
        }
        release();
    }
    close(written);
    if (!renamed && !copy) {
        char buffer[256];
        logMessage(LOG_ERROR, 6, "Could not rename %s to %s: %s", m_writePath.c_str(), m_target.c_str(),
                   strerror_r(error, buffer, sizeof(buffer)));
    }
    closeFolders();
    errno = error;
    return renamed || copied;
}

void OutputFile::takeReplacedAttributes(int written)
{
    // The owner first: changing it clears set-id bits the mode puts back.
    // Either may be refused to a process without the right; the file is
    // then the running user's, as a new one is.
    if (fchown(written, m_owner, m_group) != 0) {
        (void)!fchown(written, uid_t(-1), m_group);
    }
    fchmod(written, mode_t(m_mode));
}

bool OutputFile::copyIntoFinal(int from)
{
    // Opened as a file written in place was, O_CREAT included, so that the
    // kernel's rule for other users' files in sticky folders still applies.
    const int to = openat(m_finalFolder, m_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (to < 0) {
        return false;
    }
    callStepHook(OutputFileStep::Copying, from);
    bool ok = copyBytes(from, to) && fsync(to) == 0;
    int error = errno;
    if (close(to) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = ok ? 0 : error;
    return ok;
}

void OutputFile::discard()
{
    if (!isOpen()) {
        closeFolders();
        return;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_streamTaken = false;
    if (!m_inPlace) {
        FilesLock lock;
        unlinkat(m_tempFolder, m_tempName.c_str(), 0);
        release();
    }
    closeFolders();
}

void OutputFile::release()
{
    if (m_slot) {
        releaseSlot(static_cast<Slot*>(m_slot));
        m_slot = nullptr;
        g_openCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

void OutputFile::closeFolders()
{
    if (m_tempFolder >= 0 && m_tempFolder != m_finalFolder) {
        close(m_tempFolder);
    }
    if (m_finalFolder >= 0) {
        close(m_finalFolder);
    }
    m_tempFolder = -1;
    m_finalFolder = -1;
}

namespace {

// Unlinks the name of every listed temporary file. `mayRetry`: names may
// change meanwhile, so an entry caught changing is read again a few times;
// the thread the handler interrupted may be the one changing it, so there
// is no waiting.
void unlinkListed(bool mayRetry)
{
    char name[NAME_MAX + 1];
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot; slot = slot->next.load(std::memory_order_acquire)) {
        for (int attempt = 0; attempt < (mayRetry ? 4 : 1); ++attempt) {
            const unsigned before = slot->sequence.load(std::memory_order_acquire);
            if (before & 1u) {
                continue;
            }
            const int folder = slot->folder.load(std::memory_order_relaxed);
            size_t i = 0;
            for (; i < NAME_MAX; ++i) {
                name[i] = slot->name[i].load(std::memory_order_relaxed);
                if (name[i] == '\0') {
                    break;
                }
            }
            name[i] = '\0';
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot->sequence.load(std::memory_order_relaxed) == before) {
                if (name[0] != '\0' && folder >= 0) {
                    unlinkat(folder, name, 0);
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

int openOutputForAppending(const std::string& path, bool& replaced)
{
    replaced = false;
    errno = 0;
    const OutputTarget target = resolveOutputTarget(path);
    if (target.path.empty()) {
        // An empty path names nothing; a refused link left its reason.
        errno = errno == 0 || path.empty() ? ENOENT : errno;
        return -1;
    }
    if (!outputTargetAllowed(path, target)) {
        errno = EEXIST;
        return -1;
    }
    const int folder = open(target.folder.empty() ? "." : target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(folder, &info) != 0) {
        const int error = errno;
        close(folder);
        errno = error;
        return -1;
    }
    if (!target.folderExists || !(identityOf(info) == target.folderIdentity)) {
        close(folder);
        replaced = true;
        errno = ELOOP;
        return -1;
    }
    // The name holds what was checked, or nothing that may be followed: a
    // link or a file put there since fails here rather than being written.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (target.exists ? 0 : O_CREAT | O_EXCL);
    const int fd = openat(folder, target.name.c_str(), flags, 0666);
    const int error = errno;
    close(folder);
    if (fd < 0) {
        replaced = error == ELOOP || error == EEXIST || (target.exists && error == ENOENT);
        errno = replaced ? (error == ENOENT ? EEXIST : error) : error;
        return -1;
    }
    if (target.exists && (fstat(fd, &info) != 0 || !(identityOf(info) == target.file))) {
        close(fd);
        replaced = true;
        errno = EEXIST;
        return -1;
    }
    return fd;
}

void setOutputFileStepHook(OutputFileStepHook hook)
{
    g_stepHook.store(hook, std::memory_order_release);
}

} // namespace zr
