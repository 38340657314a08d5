#include "platform/outputfile.h"

#include "platform/filesystem.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "platform/outputcheck.h"
#include "platform/pathwalk.h"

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

#include <mutex>
#include <new>
#include <utility>
#include <vector>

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
    // The file the name was created for (0, 0 until it is): a name that
    // holds another file now is not this process's to remove.
    std::atomic<uint64_t> device{0};
    std::atomic<uint64_t> inode{0};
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

// Set once the end of the process has begun: no temporary file is made
// after it, also when the end gave up waiting for the lock.
std::atomic<bool> g_ending{false};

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
// result.
uint64_t mixBits(uint64_t value)
{
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ull;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

std::atomic<TemporaryNameSource> g_nameSource{nullptr};

// The random part of one temporary name, drawn anew for each attempt, so
// that no name seen tells another process the next one to take first.
// Without random bytes (getrandom refused by a sandbox), the clock's
// nanoseconds, the process id and a count, mixed so that every one of them
// counts: names still apart between processes, though no longer secret.
std::string randomPart()
{
    uint64_t value = 0;
    const TemporaryNameSource source = g_nameSource.load(std::memory_order_acquire);
    const bool drawn = source ? source(&value, sizeof(value))
                              : getrandom(&value, sizeof(value), GRND_NONBLOCK) == ssize_t(sizeof(value));
    if (!drawn) {
        static std::atomic<uint64_t> count{0};
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        value = mixBits(mixBits(uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec))
                        ^ mixBits(uint64_t(getpid()) ^ (count.fetch_add(1) << 32)));
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return std::string(text, 16);
}

void setSlotName(Slot* slot, int folder, const char* name, const FileIdentity& file = FileIdentity())
{
    slot->sequence.fetch_add(1, std::memory_order_acq_rel);
    slot->folder.store(folder, std::memory_order_relaxed);
    slot->device.store(file.device, std::memory_order_relaxed);
    slot->inode.store(file.inode, std::memory_order_relaxed);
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

FileIdentity identityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    return identity;
}

// Whether the open `fd` is `file`.
bool holds(int fd, const FileIdentity& file)
{
    struct stat info;
    return fstat(fd, &info) == 0 && identityOfOpen(fd, info) == file;
}

// The folders open for outputs, one descriptor per folder shared by every
// output written into it, so that a run that writes many files at once
// (-pmb, 400) holds few descriptors beside those of its files.
struct OpenFolder {
    FileIdentity identity;
    int fd;
    int users;
};
std::mutex g_foldersMutex;
std::vector<OpenFolder> g_folders;

// `fd`, just opened, or the descriptor already open for its folder (`fd`
// then closed); -1 for -1.
int shareFolder(int fd)
{
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        return fd;
    }
    const FileIdentity identity = identityOfOpen(fd, info);
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    for (OpenFolder& folder : g_folders) {
        if (folder.identity == identity) {
            ++folder.users;
            close(fd);
            return folder.fd;
        }
    }
    try {
        g_folders.push_back(OpenFolder{identity, fd, 1});
    } catch (...) {
        close(fd);
        throw;
    }
    return fd;
}

// The descriptor open for the folder `target`'s resolution judged: the one
// shared already for that folder, without a new one, or a copy of the
// resolution's own; -1 with errno (why the resolution did not reach it).
int shareTargetFolder(const OutputTarget& target)
{
    if (!target.folderHandle) {
        errno = target.folderError != 0 ? target.folderError : ENOENT;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_foldersMutex);
        for (OpenFolder& folder : g_folders) {
            if (folder.identity == target.folderIdentity) {
                ++folder.users;
                return folder.fd;
            }
        }
    }
    return shareFolder(fcntl(target.folderHandle.get(), F_DUPFD_CLOEXEC, 0));
}

void unshareFolder(int fd)
{
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    for (size_t i = 0; i < g_folders.size(); ++i) {
        if (g_folders[i].fd == fd) {
            if (--g_folders[i].users == 0) {
                close(fd);
                g_folders.erase(g_folders.begin() + long(i));
            }
            return;
        }
    }
}

// A temporary name for a final name: the process id, a random part of its
// own and the final name, its front cut so that the whole name stays within
// what a folder entry holds.
std::string temporaryName(const std::string& name)
{
    const std::string prefix = ".ZRR" + std::to_string(getpid()) + "-" + randomPart() + "-";
    std::string kept = name;
    if (prefix.size() + kept.size() > NAME_MAX) {
        kept.erase(0, prefix.size() + kept.size() - NAME_MAX);
    }
    return prefix + kept;
}

// A folder's path split into the folder that holds it ("" for the current
// one, "/" for the root) and its name.
void splitFolder(const std::string& path, std::string& parent, std::string& name)
{
    const size_t slash = path.rfind('/');
    parent = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `name` in the open `folder` still names `file`, itself and not a
// link to it. Only async-signal-safe calls.
bool nameHolds(int folder, const char* name, uint64_t device, uint64_t inode)
{
    struct stat info;
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && uint64_t(info.st_dev) == device
        && uint64_t(info.st_ino) == inode;
}

// Keeps `fd`, just opened for writing without waiting (O_NONBLOCK), when
// its own fstat shows what was resolved: a regular file or not as
// `regular` says, and `file` unless that is null (a file made new). Its
// writes block from then on. `fd`, or -1 with errno (OUTPUT_REPLACED for
// something else); it is closed then.
int keepOpened(int fd, bool regular, const FileIdentity* file)
{
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISREG(info.st_mode) != regular || (file && !(identityOfOpen(fd, info) == *file))) {
        error = OUTPUT_REPLACED;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Refuses to write `path` (as given) into `found`, the thing of `info` in
// the folder open as `folder` (`folderInfo` its fstat) that another user
// put in that shared sticky folder: written in place, a
// pipe or device would take the bytes to that user, and so would a file,
// which keeps its owner and mode. Logs why; errno EACCES.
void refusePlanted(const std::string& path, const std::string& found, const struct stat& info, int folder,
    const struct stat& folderInfo)
{
    const char* kind = S_ISREG(info.st_mode) ? "the file " : S_ISFIFO(info.st_mode) ? "the pipe "
                       : S_ISDIR(info.st_mode)                                      ? "the folder "
                       : S_ISSOCK(info.st_mode)                                     ? "the socket "
                                                                                    : "the device ";
    reportRefusal(path, WalkRule::Output, kind + found, info.st_uid, folderPathOf(folder), folderInfo,
        "no output is written into a file, pipe or device another user put there, as that user could read what "
        "is written (the kernel's protected_regular and protected_fifos rules)",
        "remove it, or write under another name or into a folder of your own");
}

// Opens the final name `name` in the open `folder` for writing in place,
// emptying nothing, only as it was resolved: a regular file `file` when it
// `exists`, else nothing (a pipe or device goes through openObjectInPlace).
// `extra` adds flags (O_APPEND). No link is followed, and no pipe put at
// the name meanwhile is waited for. An existing file is opened with
// O_CREAT (without O_EXCL) as every file written through, so that the
// kernel's rule for other users' files in sticky folders decides; a new
// file exclusively. The descriptor, or -1 with errno: OUTPUT_REPLACED when
// the name holds something else now.
int openInPlace(int folder, const std::string& name, bool exists, const FileIdentity& file, int extra)
{
    const int create = exists ? O_CREAT : O_CREAT | O_EXCL;
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create | extra, 0666);
    if (fd < 0) {
        // A link (ELOOP), a pipe without a reader (ENXIO) or a file where
        // none was (EEXIST) took its place.
        const int error = errno;
        errno = error == ELOOP || error == EEXIST || error == ENXIO ? OUTPUT_REPLACED : error;
        return -1;
    }
    return keepOpened(fd, true, exists ? &file : nullptr);
}

// Opens the pipe or device `file` resolved at `name` in the open `folder`
// for writing in place. It is held first by a descriptor that opens
// nothing (O_PATH; no link followed but a link of open files, `kernelLink`,
// which opens it itself) and judged by that descriptor's fstat: the type
// and identity resolved, and an owner that is the running user or the
// sticky folder's (EACCES otherwise, as the kernel's rule for such pipes,
// which does not apply to the open that follows). Then that same object is
// opened for writing through its descriptor (/proc/self/fd/N), so that a
// name exchanged meanwhile turns the write nowhere else: a pipe's open
// waits for its reader, as a pipe's writer does; a device's does not. The
// descriptor, or -1 with errno: OUTPUT_REPLACED when the name holds
// something else now, OUTPUT_NEEDS_PROC for a pipe where /proc is not
// mounted (a device is then opened by its name, without following a link
// or waiting, and compared).
int openObjectInPlace(int folder, const std::string& name, bool kernelLink, const FileIdentity& file, int extra)
{
    const int held = openat(folder, name.c_str(), O_PATH | O_CLOEXEC | (kernelLink ? 0 : O_NOFOLLOW));
    if (held < 0) {
        errno = errno == ENOENT ? OUTPUT_REPLACED : errno;
        return -1;
    }
    struct stat info, in;
    int error = 0;
    if (fstat(held, &info) != 0 || fstat(folder, &in) != 0) {
        error = errno;
    } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) || !(identityOfOpen(held, info) == file)) {
        error = OUTPUT_REPLACED;
    } else if (plantedIn(in, info.st_uid)) {
        const std::string folderPath = folderPathOf(folder);
        const std::string path = folderPath.empty() ? name : folderPath + "/" + name;
        refusePlanted(path, path, info, folder, in);
        error = EACCES;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    }
    int fd = -1;
    if (error == 0) {
        const bool pipe = S_ISFIFO(info.st_mode);
        callStepHook(OutputFileStep::Opening, held);
        const std::string self = "/proc/self/fd/" + std::to_string(held);
        do {
            fd = open(self.c_str(), O_WRONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK) | extra);
        } while (fd < 0 && errno == EINTR);
        // The descriptor is open: its name is missing only without /proc.
        if (fd < 0 && errno == ENOENT && !pipe && !kernelLink) {
            fd = openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra);
        } else if (fd < 0 && errno == ENOENT) {
            errno = OUTPUT_NEEDS_PROC;
        }
        if (fd < 0) {
            error = errno == ELOOP || errno == ENOENT ? OUTPUT_REPLACED : errno;
        }
    }
    close(held);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return keepOpened(fd, false, &file);
}

// `path` resolved (see resolveOutputTarget) and allowed by the registered
// check: its target, or one of an empty path with errno set (EEXIST for a
// name the check refuses, which logged why).
OutputTarget resolveAllowed(const std::string& path)
{
    errno = 0;
    const OutputTarget target = resolveOutputTarget(path);
    if (target.path.empty()) {
        // An empty path names nothing; a refused link left its reason.
        errno = errno == 0 || path.empty() ? ENOENT : errno;
        return target;
    }
    if (!outputTargetAllowed(path, target)) {
        errno = EEXIST;
        return OutputTarget();
    }
    return target;
}

// Opens the final name of `target` for writing in place, through the
// folder its resolution judged: a file as openInPlace does, a pipe or
// device as openObjectInPlace does.
int openTargetInPlace(const OutputTarget& target, int extra)
{
    if (!target.folderHandle) {
        errno = target.folderError != 0 ? target.folderError : ENOENT;
        return -1;
    }
    const int folder = target.folderHandle.get();
    return target.exists && !target.regular
               ? openObjectInPlace(folder, target.name, target.kernelLink, target.file, extra)
               : openInPlace(folder, target.name, target.exists, target.file, extra);
}

// Copies the whole of `from`, from its start whatever its offset, into
// `to`; false with errno set.
bool copyBytes(int from, int to)
{
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(from, buffer, sizeof(buffer), offset);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        offset += got;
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

// For a thread that comes to make a temporary file once the end of the
// process has begun: it waits for that end, as it would for the lock.
[[noreturn]] void waitForTheEnd()
{
    callStepHook(OutputFileStep::Stopped, -1);
    for (;;) {
        pause();
    }
}

} // namespace

OutputTarget resolveOutputTarget(const std::string& given, WalkRule rule)
{
    OutputTarget target;
    WalkedPath walked;
    if (!walkPath(toSystemPath(given), walked, [] { callStepHook(OutputFileStep::LinkRead, -1); }, rule)) {
        return target;
    }
    // What the final name holds was looked up once, by the walk: every
    // decision below is taken from that lookup, never from a second look
    // that another process may answer differently.
    callStepHook(OutputFileStep::Resolved, -1);
    target.path = walked.path;
    target.folder = walked.folder;
    target.name = walked.name;
    target.folderHandle = walked.folderHandle;
    target.folderError = walked.folderError;
    if (walked.folderHandle) {
        target.folderExists = true;
        target.folderIdentity = identityOfOpen(walked.folderHandle.get(), walked.folderInfo);
    }
    if (walked.found) {
        const struct stat& info = walked.info;
        target.exists = true;
        target.regular = S_ISREG(info.st_mode);
        target.kernelLink = walked.kernelLink;
        // A link of open files names what the process holds open: its
        // number tells.
        target.file = walked.kernelLink ? identityOf(info) : identityAt(walked.folderHandle.get(), walked.name, info);
        target.mode = info.st_mode & 07777;
        target.owner = info.st_uid;
        target.group = info.st_gid;
        target.plantedByOther = plantedIn(walked.folderInfo, info.st_uid);
        if (rule == WalkRule::Output && target.plantedByOther) {
            refusePlanted(given, walked.path, info, walked.folderHandle.get(), walked.folderInfo);
            return OutputTarget();
        }
    }
    return target;
}

int outputRefusal(const OutputTarget& target)
{
    if (!target.folderHandle) {
        return target.folderError != 0 ? target.folderError : ENOENT;
    }
    // As opening it would find it: an existing file by its own bits, a new
    // one by whether its folder takes a new file (entered and written).
    const int folder = target.folderHandle.get();
    if (target.exists && target.regular) {
        return faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    if (!target.exists) {
        return faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    return 0;
}

namespace {

// The mode of a folder the run made (`made`, its fstat) in `parent`: no
// write bit for group or others, as no one else is to swap what the run
// puts in it; in a shared sticky parent the write bits both allow, and
// sticky, so that it is shared under the same rules one level down. A
// parent its group may write and that is not sticky (a team's setgid
// folder) lets every member rename the folder away anyway: there the
// folder keeps the group write the umask gives, when it is of the
// parent's group, so that colleagues write their caches beside the
// run's.
mode_t ownFolderMode(const struct stat& made, const struct stat& parent)
{
    const mode_t othersWrite = S_IWGRP | S_IWOTH;
    mode_t mode = made.st_mode & 07777 & ~othersWrite;
    if (sharedSticky(parent)) {
        mode |= S_ISVTX | (made.st_mode & parent.st_mode & othersWrite);
    } else if ((parent.st_mode & S_IWGRP) && made.st_gid == parent.st_gid) {
        mode |= made.st_mode & S_IWGRP;
    }
    return mode;
}

// Gives the folder just made, open as `made` (O_PATH) and found to be the
// running user's, its own mode, through that descriptor: the name may hold
// another folder by now.
void setOwnFolderMode(int made, const struct stat& info, const struct stat& parent)
{
    const mode_t mode = ownFolderMode(info, parent);
    if (mode == (info.st_mode & 07777)) {
        return;
    }
    const int fd = openat(made, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fchmod(fd, mode);
        close(fd);
    } else {
        // A folder its owner may not read: through the descriptor's own
        // entry, which names the folder held, not the path.
        const std::string self = "/proc/self/fd/" + std::to_string(made);
        chmod(self.c_str(), mode);
    }
}

} // namespace

bool createOutputFolder(const std::string& given)
{
    std::string path = toSystemPath(given);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::string parentPath, name;
    splitFolder(path, parentPath, name);
    // Made in its parent as the walk judged it; then the folder found, made
    // now or by whoever made it first, is judged as it is opened, as every
    // folder on an output's way is.
    const int parent = openJudgedFolder(parentPath);
    if (parent < 0) {
        return false;
    }
    struct stat parentInfo;
    int error = fstat(parent, &parentInfo) != 0 ? errno : 0;
    bool madeNow = false;
    if (error == 0) {
        madeNow = mkdirat(parent, name.c_str(), 0777) == 0;
        error = !madeNow && errno != EEXIST ? errno : 0;
    }
    close(parent);
    if (error == 0) {
        const int made = openJudgedFolder(path);
        struct stat info;
        if (made < 0) {
            error = errno;
        } else {
            // Only a folder of the running user's is taken for the one
            // made: another one put at the name meanwhile keeps its mode.
            if (madeNow && fstat(made, &info) == 0 && info.st_uid == geteuid()) {
                setOwnFolderMode(made, info, parentInfo);
            }
            close(made);
        }
    }
    errno = error;
    return error == 0;
}

namespace {

// The folders made as the first file is written into them, parents first,
// as toSystemPath spells them, without a closing "/".
std::mutex g_madeFoldersMutex;
std::vector<std::string> g_madeFolders;

std::string withoutClosingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The folders made on write that an output at `path` makes: those it lies
// in, parents first, when the last of them is its own folder (its name
// there alone, "." aside, follows it); none otherwise, as a folder below
// them that is missing fails the write all the same.
std::vector<std::string> madeFoldersOn(const std::string& path)
{
    const std::string given = toSystemPath(path);
    std::vector<std::string> on;
    std::lock_guard<std::mutex> lock(g_madeFoldersMutex);
    for (const std::string& folder : g_madeFolders) {
        if (given.size() > folder.size() && given.compare(0, folder.size(), folder) == 0
            && given[folder.size()] == '/') {
            on.push_back(folder);
        }
    }
    if (on.empty()) {
        return on;
    }
    size_t names = 0;
    for (const std::string& name : pathNames(given.substr(on.back().size()))) {
        if (name == "..") {
            return {};
        }
        names += name == "." ? 0 : 1;
    }
    if (names != 1) {
        on.clear();
    }
    return on;
}

} // namespace

void setFoldersMadeOnWrite(const std::vector<std::string>& folders)
{
    std::vector<std::string> spelled;
    for (const std::string& folder : folders) {
        spelled.push_back(withoutClosingSlash(toSystemPath(folder)));
    }
    std::lock_guard<std::mutex> lock(g_madeFoldersMutex);
    g_madeFolders = std::move(spelled);
}

RefusingPlace refusingPlace(const std::string& path, const OutputTarget& target)
{
    RefusingPlace place;
    struct stat info;
    if (target.exists) {
        place.found = true;
        place.file = true;
        place.place = target.path;
        place.owner = userNamed(target.owner);
        place.mode = target.mode;
        return place;
    }
    if (target.folderHandle && fstat(target.folderHandle.get(), &info) == 0) {
        place.found = true;
        place.place = target.folder.empty() ? std::string("./") : target.folder;
        place.owner = userNamed(info.st_uid);
        place.mode = info.st_mode & 07777;
        return place;
    }
    // A folder still to be made: the deepest one above it that is there,
    // looked at for the line alone (the check itself went by descriptors).
    std::string folder = withoutClosingSlash(toSystemPath(path));
    for (;;) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) {
            folder = ".";
        } else {
            folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
        }
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            place.found = true;
            place.place = folder == "/" ? folder : folder + "/";
            place.owner = userNamed(info.st_uid);
            place.mode = info.st_mode & 07777;
            return place;
        }
        if (folder == "." || folder == "/") {
            return place;
        }
    }
}

MadeFolders foldersMadeFor(const std::string& path)
{
    MadeFolders made;
    const std::vector<std::string> on = madeFoldersOn(path);
    const std::string given = withoutClosingSlash(toSystemPath(path));
    if (on.empty()) {
        return made;
    }
    made.applies = true;
    std::string name;
    // From the output's folder up to the first that exists (the folder the
    // first of them is made in, at the latest), each judged as
    // createOutputFolder judges it; the one below that must take a new
    // folder.
    std::vector<std::string> chain = on;
    std::string top;
    splitFolder(on.front(), top, name);
    chain.insert(chain.begin(), top);
    for (size_t i = chain.size(); i-- > 0;) {
        const int found = openJudgedFolder(chain[i].empty() ? std::string(".") : chain[i]);
        if (found < 0) {
            if (errno == ENOENT && i > 0) {
                continue;
            }
            made.refusal = errno;
            return made;
        }
        struct stat info;
        if (fstat(found, &info) == 0) {
            made.existing = identityOfOpen(found, info);
            for (const std::string& below : pathNames(given.substr(chain[i].size()))) {
                if (below != ".") {
                    made.below += (made.below.empty() ? "" : "/") + below;
                }
            }
            if (i + 1 < chain.size() && faccessat(found, ".", W_OK | X_OK, AT_EACCESS) != 0) {
                made.refusal = errno;
            }
        } else {
            made.refusal = errno;
        }
        close(found);
        return made;
    }
    made.refusal = ENOENT;
    return made;
}

OutputFile::OutputFile(const std::string& path) : m_path(path)
{
    // The folders made on write that the file goes into, and those above
    // it, are made as the first file is written there; one that cannot be
    // made leaves the resolution below to fail as on any missing folder.
    for (const std::string& folder : madeFoldersOn(path)) {
        if (!createOutputFolder(folder)) {
            break;
        }
    }
    // The file replaced is the one resolved here; the rename below follows
    // no further link.
    OutputTarget target = resolveAllowed(path);
    if (target.path.empty()) {
        return;
    }
    m_target = target.path;
    m_name = target.name;
    m_final = target.file;
    m_committed.folder = target.folder;
    m_committed.name = target.name;
    m_committed.folderIdentity = target.folderExists ? target.folderIdentity : FileIdentity();
    m_committed.file = target.exists ? target.file : FileIdentity();
    if (target.exists && !target.regular) {
        // A device or a pipe of the user's is written as before; a folder
        // fails here. Opened without emptying anything, so that what is
        // found at the name, if it is no longer what was resolved, is left
        // as it is.
        m_inPlace = true;
        m_writePath = m_target;
        m_fd = openTargetInPlace(target, 0);
        return;
    }
    const bool exists = target.exists;
    // A file this process may not write stays as it is, as it did when
    // outputs were written in place; the run's check before its work asks
    // the same.
    if (const int refused = outputRefusal(target)) {
        errno = refused;
        return;
    }
    // Names are taken relative to the open folder, so that a final name
    // near the longest path still has room for the temporary one. Those
    // names need the folder entered only, not read: one the user may write
    // but not list (0333) takes outputs too. The folder is the one the
    // resolution judged.
    m_finalFolder = shareTargetFolder(target);
    if (m_finalFolder < 0) {
        return;
    }
    // Held from now on by the descriptor shared: no second one for it.
    target.folderHandle = HeldDescriptor();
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
        m_tempFolder = shareFolder(open(temporaryFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_ownTempFolder = m_tempFolder >= 0;
        if (m_tempFolder < 0 || !createTemporary(m_tempFolder, temporaryFolder + "/", 0600)) {
            closeFolders();
            errno = error;
            return;
        }
        m_copy = true;
    } else {
        // Another user's file in a shared sticky folder
        // was refused as it was resolved.
        m_tempFolder = m_finalFolder;
    }
}

bool OutputFile::createTemporary(int folder, const std::string& folderPath, unsigned mode)
{
    Slot* slot = claimSlot();
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        std::string candidate = temporaryName(m_name);
        // The name for messages: its full path, or through the open folder
        // when that would be too long. Made before the file exists, so that
        // running out of memory here leaves none.
        std::string writePath = folderPath + candidate;
        if (writePath.size() >= PATH_MAX) {
            writePath = "/proc/self/fd/" + std::to_string(folder) + "/" + candidate;
        }
        int fd = -1;
        int openError = 0;
        FileIdentity made;
        bool ending;
        {
            FilesLock lock;
            ending = g_ending.load(std::memory_order_acquire);
            if (!ending) {
                // Listed before it exists, so that no moment passes in which
                // a signal could leave it behind; the name is this process's
                // own. Read and written through this descriptor alone from
                // now on: whoever may rename entries in the folder may swap
                // its name.
                setSlotName(slot, folder, candidate.c_str());
                fd = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode_t(mode));
                struct stat info;
                if (fd >= 0 && fstat(fd, &info) == 0) {
                    made = identityOfOpen(fd, info);
                    setSlotName(slot, folder, candidate.c_str(), made);
                } else if (fd < 0) {
                    openError = errno;
                    setSlotName(slot, -1, "");
                }
            }
        }
        if (ending) {
            releaseSlot(slot);
            waitForTheEnd();
        }
        if (fd >= 0) {
            callStepHook(OutputFileStep::Created, fd);
            m_fd = fd;
            m_temporary = made;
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
    // 64 random bits collide this often only when someone else makes the
    // names: say so rather than "File exists", which the final name is not.
    releaseSlot(slot);
    errno = OUTPUT_NAMES_TAKEN;
    return false;
}

OutputFile::~OutputFile()
{
    discard();
}

std::FILE* OutputFile::takeStream()
{
    if (m_fd < 0 || m_streamTaken) {
        return nullptr;
    }
    // A descriptor of its own for the stream, whose close leaves this one
    // open for the commit.
    const int own = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(own, "wb");
    if (!stream) {
        const int error = errno;
        close(own);
        errno = error;
        return nullptr;
    }
    m_streamTaken = true;
    return stream;
}

bool OutputFile::commit()
{
    if (!isOpen()) {
        errno = EBADF;
        return false;
    }
    const int written = m_fd;
    m_fd = -1;
    m_streamTaken = false;
    if (m_inPlace) {
        close(written);
        m_committed.valid = true;
        inputWritten(m_committed);
        return true;
    }
    // The descriptor the temporary file was made with gives it the replaced
    // file's mode and syncs it: its name may hold another file by now. The
    // bytes and the mode reach the disk before the name does: after a power
    // loss the final name holds the old file or the whole new one.
    if (m_replaces && !m_copy) {
        takeReplacedAttributes(written);
    }
    bool allowed = true;
    int refusal = 0;
    if (m_beforeRename) {
        // Memory running out there fails this write alone, as any failure
        // of the file does.
        errno = 0;
        try {
            allowed = m_beforeRename(written);
        } catch (const std::bad_alloc&) {
            allowed = false;
            errno = ENOMEM;
        }
        refusal = allowed ? 0 : (errno != 0 ? errno : EIO);
    }
    if (!allowed || fsync(written) != 0) {
        const int error = allowed ? errno : refusal;
        {
            FilesLock lock;
            removeTemporary();
            release();
        }
        close(written);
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
            // Only this file is renamed, and only this file may end under
            // the final name; a name another process swapped fails the
            // write, and what it put there stays.
            if (!nameHolds(m_tempFolder, m_tempName.c_str(), m_temporary.device, m_temporary.inode)) {
                error = OUTPUT_REPLACED;
            } else if (renameat(m_tempFolder, m_tempName.c_str(), m_finalFolder, m_name.c_str()) == 0) {
                renamed = true;
                if (!nameHolds(m_finalFolder, m_name.c_str(), m_temporary.device, m_temporary.inode)) {
                    error = OUTPUT_REPLACED;
                }
            } else {
                error = errno;
                // A file mounted over its name cannot be replaced, only
                // written; nor can another user's file in a sticky folder,
                // which this user may write.
                copy = m_replaces && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES);
                if (copy) {
                    // Private again for as long as it is copied.
                    fchmod(written, 0600);
                }
            }
        }
        if (copy) {
            copied = copyIntoFinal(written);
            error = copied ? 0 : errno;
        }
        if (!renamed) {
            removeTemporary();
        }
        release();
    }
    close(written);
    if (!renamed && !copy && error != OUTPUT_REPLACED) {
        char buffer[256];
        logMessage(LOG_ERROR, 6, "Could not rename %s to %s: %s", m_writePath.c_str(), m_target.c_str(),
                   describeWriteError(error, buffer, sizeof(buffer)));
    }
    closeFolders();
    if (error == 0) {
        // Renamed: the file made; copied into: the file resolved.
        m_committed.file = renamed ? m_temporary : m_final;
        m_committed.valid = true;
        inputWritten(m_committed);
    }
    errno = error;
    return error == 0;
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
    // Opened as every file written in place, O_CREAT included, so that the
    // kernel's rule for other users' files in sticky folders still applies;
    // nothing is emptied before the file found is known to be the one
    // resolved and checked, a regular file still: a number of a file
    // removed meanwhile may come again with a pipe made at its name.
    const int to = openInPlace(m_finalFolder, m_name, true, m_final, 0);
    if (to < 0) {
        return false;
    }
    bool ok = ftruncate(to, 0) == 0;
    if (ok) {
        callStepHook(OutputFileStep::Copying, from);
        ok = copyBytes(from, to) && fsync(to) == 0;
    }
    // What the file is once written: where the file system tells a file by
    // its birth time, a file of an image's lower layer is copied up, born
    // anew, by this write.
    struct stat written;
    if (ok && fstat(to, &written) == 0) {
        m_final = identityOfOpen(to, written);
    }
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
    close(m_fd);
    m_fd = -1;
    m_streamTaken = false;
    if (!m_inPlace) {
        FilesLock lock;
        removeTemporary();
        release();
    }
    closeFolders();
}

void OutputFile::removeTemporary()
{
    // Only while the name holds this file: nothing another process put
    // there is removed.
    if (nameHolds(m_tempFolder, m_tempName.c_str(), m_temporary.device, m_temporary.inode)) {
        unlinkat(m_tempFolder, m_tempName.c_str(), 0);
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

void OutputFile::closeFolders()
{
    if (m_ownTempFolder) {
        unshareFolder(m_tempFolder);
        m_ownTempFolder = false;
    }
    if (m_finalFolder >= 0) {
        unshareFolder(m_finalFolder);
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
            const uint64_t device = slot->device.load(std::memory_order_relaxed);
            const uint64_t inode = slot->inode.load(std::memory_order_relaxed);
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
                // A name caught before its file was known is this
                // process's own still: nothing else could have been put
                // there in so short a time.
                if (name[0] != '\0' && folder >= 0 && (inode == 0 || nameHolds(folder, name, device, inode))) {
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
    g_ending.store(true, std::memory_order_release);
    // On the monotonic clock: a wall clock set back meanwhile does not
    // lengthen the wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += END_WAIT_SECONDS;
    int locked;
    while ((locked = pthread_mutex_clocklock(&g_filesMutex, CLOCK_MONOTONIC, &deadline)) == EINTR) {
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
    const OutputTarget target = resolveAllowed(path);
    if (target.path.empty()) {
        return -1;
    }
    // The name holds what was checked, or nothing that may be followed: a
    // link, a pipe or a file put there since fails here rather than being
    // written.
    const int fd = openTargetInPlace(target, O_APPEND);
    if (fd < 0 && errno == OUTPUT_REPLACED) {
        replaced = true;
        errno = EEXIST;
    }
    return fd;
}

// ---------------------------------------------------------------- committed outputs

bool OutputFile::replacesCommitted(const CommittedOutput& earlier) const
{
    return earlier.valid && !(m_committed.file == FileIdentity()) && m_committed.file == earlier.file
           && m_committed.name == earlier.name && m_committed.folderIdentity == earlier.folderIdentity;
}

int openCommittedOutput(const CommittedOutput& output)
{
    if (!output.valid) {
        errno = OUTPUT_REPLACED;
        return -1;
    }
    const int folder = open(output.folder.empty() ? "." : output.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        errno = errno == ENOENT || errno == ENOTDIR ? OUTPUT_REPLACED : errno;
        return -1;
    }
    if (!holds(folder, output.folderIdentity)) {
        close(folder);
        errno = OUTPUT_REPLACED;
        return -1;
    }
    const int fd = openat(folder, output.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int error = errno;
    close(folder);
    if (fd < 0) {
        // A link (ELOOP) or nothing (ENOENT) at the name.
        errno = error == ELOOP || error == ENOENT ? OUTPUT_REPLACED : error;
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !(identityOfOpen(fd, info) == output.file)) {
        close(fd);
        errno = OUTPUT_REPLACED;
        return -1;
    }
    // Blocking reads again for a regular file; a pipe written in place
    // stays as it was opened.
    if (S_ISREG(info.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

const char* describeWriteError(int error, char* buffer, size_t size)
{
    if (const char* own = describeProgramError(error)) {
        return own;
    }
    // The GNU form, safe on any thread: it returns the text, which need not
    // be in the buffer.
    return strerror_r(error, buffer, size);
}

void setOutputFileStepHook(OutputFileStepHook hook)
{
    g_stepHook.store(hook, std::memory_order_release);
}

void setTemporaryNameSource(TemporaryNameSource source)
{
    g_nameSource.store(source, std::memory_order_release);
}

} // namespace zr
