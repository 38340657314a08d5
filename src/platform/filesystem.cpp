#include "platform/filesystem.h"

#include "platform/inputfile.h"
#include "platform/kernelfilesystems.h"
#include "platform/log.h"
#include "platform/pathwalk.h"
#include "platform/programerrors.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {

namespace {

// True when the path names a socket, which open refuses with ENXIO.
bool isSocket(const std::string& path)
{
    struct stat info;
    return stat(toSystemPath(path).c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class FileSystemUtilitiesPosix final : public FileSystemUtilities {
public:
    std::vector<std::string> listDirectory(const std::string& pattern) override
    {
        std::vector<std::string> result;
        const std::string path = toSystemPath(pattern);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            return result;
        }
        const std::string directory = path.substr(0, slash);
        const std::string namePattern = path.substr(slash + 1);
        DIR* dir = opendir(directory.c_str());
        if (!dir) {
            return result;
        }
        while (const dirent* entry = readdir(dir)) {
            // No FNM_PERIOD: dot-files are listed like any other file.
            if (fnmatch(namePattern.c_str(), entry->d_name, FNM_NOESCAPE) != 0) {
                continue;
            }
            const std::string full = directory + "/" + entry->d_name;
            struct stat info;
            if (stat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
                continue;
            }
            result.push_back(full);
        }
        closedir(dir);
        // readdir's order is arbitrary; runs must repeat.
        std::sort(result.begin(), result.end());
        return result;
    }

    bool deleteFile(const std::string& path) override
    {
        return unlink(toSystemPath(path).c_str()) == 0;
    }

    bool createDirectory(const std::string& path) override
    {
        return mkdir(toSystemPath(path).c_str(), 0777) == 0 || errno == EEXIST;
    }

    bool getCurrentDirectory(std::string& out) override
    {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) {
            return false;
        }
        out = toSystemPath(cwd);
        std::free(cwd);
        return true;
    }

    FILE* openFile(const std::string& path, bool write, bool binary) override
    {
        FILE* file = openOrNull(path, write, binary);
        // No memory for the stream is no fault of the file.
        if (!file && errno == ENOMEM) {
            throw std::bad_alloc();
        }
        return file;
    }

    // openFile without the allocation failure.
    FILE* openOrNull(const std::string& path, bool write, bool binary)
    {
        if (write) {
            return std::fopen(toSystemPath(path).c_str(), "wb");
        }
        // Without blocking: a FIFO without a writer would wait for one for
        // ever. The file is looked at before a byte of it is read. A name
        // the run checked gives only the file its check found.
        const int fd = openInput(path);
        if (fd < 0) {
            // A socket cannot be opened at all: it is refused like the
            // other files that are not regular.
            if (errno == ENXIO && isSocket(path)) {
                logMessage(LOG_ERROR, 6, "Cannot load %s: not a regular file", path.c_str());
                errno = EACCES;
            }
            return nullptr;
        }
        struct stat info;
        if (fstat(fd, &info) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        // A directory is no file (its own error, as fopen would give).
        if (S_ISDIR(info.st_mode)) {
            close(fd);
            errno = EISDIR;
            return nullptr;
        }
        if (!holdsItsBytes(fd, info)) {
            close(fd);
            logMessage(LOG_ERROR, 6, "Cannot load %s: not a regular file", path.c_str());
            errno = EACCES;
            return nullptr;
        }
        const int flags = fcntl(fd, F_GETFL);
        FILE* file = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr
                                                                                : fdopen(fd, binary ? "rb" : "r");
        if (!file) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        return file;
    }

    int compareFileTimes(const std::string& a, const std::string& b) override
    {
        struct stat infoA, infoB;
        if (stat(toSystemPath(a).c_str(), &infoA) != 0 || stat(toSystemPath(b).c_str(), &infoB) != 0) {
            return -1;
        }
        const timespec& ta = infoA.st_mtim;
        const timespec& tb = infoB.st_mtim;
        if (ta.tv_sec != tb.tv_sec) {
            return ta.tv_sec < tb.tv_sec ? -1 : 1;
        }
        if (ta.tv_nsec != tb.tv_nsec) {
            return ta.tv_nsec < tb.tv_nsec ? -1 : 1;
        }
        return 0;
    }

    bool canCreateFile(const std::string& path) override
    {
        // No truncation: asking whether a file could be written must not
        // empty it.
        const int fd = open(toSystemPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return false;
        }
        close(fd);
        return true;
    }

    bool fileExists(const std::string& path) override
    {
        FILE* file = openFile(path, false, false);
        if (!file) {
            return false;
        }
        std::fclose(file);
        return true;
    }

    bool isWritableDirectory(const std::string& path) override
    {
        const std::string systemPath = toSystemPath(path);
        struct stat info;
        return stat(systemPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
               && access(systemPath.c_str(), W_OK | X_OK) == 0;
    }

    std::string getTempDirectory() override
    {
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : "/tmp";
    }

    std::string getTempFileName() override
    {
        std::string name = getTempDirectory() + "/ZRRXXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return std::string();
        }
        close(fd);
        return name;
    }

    int createTempFile() override
    {
        // Unnamed from the start, so that no way the process ends, a kill
        // included, can leave the file behind. mkostemp and unlink rather
        // than O_TMPFILE, which not every file system supports.
        std::string name = getTempDirectory() + "/ZRRXXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        if (unlink(name.c_str()) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    bool getFileIdentity(const std::string& path, FileIdentity& identity) override
    {
        struct stat info;
        if (stat(toSystemPath(path).c_str(), &info) != 0) {
            return false;
        }
        identity.device = static_cast<uint64_t>(info.st_dev);
        identity.inode = static_cast<uint64_t>(info.st_ino);
        return true;
    }

    std::string createFileBeside(const std::string& path) override
    {
        const std::string systemPath = toSystemPath(path);
        const size_t slash = systemPath.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : systemPath.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? systemPath : systemPath.substr(slash + 1);
        // O_EXCL over a name of our own rather than mkstemp, whose files
        // are private: the file is to replace one that others may read.
        static std::atomic<unsigned int> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = folder + ".ZRR" + std::to_string(getpid()) + "-" +
                                          std::to_string(counter.fetch_add(1)) + "-" + name;
            const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                close(fd);
                return candidate;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        return std::string();
    }

    bool renameFile(const std::string& from, const std::string& to) override
    {
        return std::rename(toSystemPath(from).c_str(), toSystemPath(to).c_str()) == 0;
    }
};

} // namespace

namespace {

// FNV-1a, fed a byte at a time.
class Digest {
public:
    void mix(unsigned char byte)
    {
        m_value ^= byte;
        m_value *= 0x100000001b3ull;
    }
    void mix(uint64_t value, int bytes)
    {
        for (int shift = 0; shift < 8 * bytes; shift += 8) {
            mix(static_cast<unsigned char>(value >> shift));
        }
    }
    // Never 0, which stands for "unknown".
    uint64_t value() const { return m_value == 0 ? 1 : m_value; }

private:
    uint64_t m_value = 0xcbf29ce484222325ull;
};

// What tells a file made anew at a freed number from the one before it,
// for the file at `name` in `folder` (`flags` AT_EMPTY_PATH for `folder`
// itself, else AT_SYMLINK_NOFOLLOW): a digest of the handle the file
// system gives it, which holds the number's generation; where the file
// system gives no handles (overlayfs, the usual container root, answers
// EOPNOTSUPP), a digest of the birth time statx gives, which a new file
// does not repeat to the nanosecond, for anything but a folder (overlayfs
// gives a folder a new birth time when it first makes a file in one of an
// image's folders). The change time is no such witness: a file written in
// place, renamed or given another mode keeps its identity. 0 when neither
// is given (/proc; ramfs, whose numbers are not reused).
uint64_t fileVersion(int folder, const char* name, int flags, const struct stat& known)
{
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    Digest digest;
    if (name_to_handle_at(folder, name, handle, &mount, flags & AT_EMPTY_PATH) == 0) {
        digest.mix(uint64_t(unsigned(handle->handle_type)), 4);
        const unsigned char* bytes = storage + offsetof(struct file_handle, f_handle);
        for (unsigned i = 0; i < handle->handle_bytes && i < MAX_HANDLE_SZ; ++i) {
            digest.mix(bytes[i]);
        }
        return digest.value();
    }
    // Only a file system that gives no handles at all: one that gives them
    // answers every path of a file alike.
    if (errno != EOPNOTSUPP || S_ISDIR(known.st_mode)) {
        return 0;
    }
    struct statx info;
    if (statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &info) != 0
        || (info.stx_mask & STATX_BTIME) == 0) {
        return 0;
    }
    // Told apart from a handle's digest by a leading byte no handle type
    // begins with.
    digest.mix(static_cast<unsigned char>(0xb7));
    digest.mix(uint64_t(info.stx_btime.tv_sec), 8);
    digest.mix(uint64_t(info.stx_btime.tv_nsec), 4);
    return digest.value();
}

FileIdentity numberOf(const struct stat& info)
{
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return identity;
}

} // namespace

FileIdentity identityOfOpen(int fd, const struct stat& info)
{
    FileIdentity identity = numberOf(info);
    identity.version = fileVersion(fd, "", AT_EMPTY_PATH, info);
    return identity;
}

FileIdentity identityAt(int folder, const std::string& name, const struct stat& info)
{
    FileIdentity identity = numberOf(info);
    identity.version = fileVersion(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, info);
    return identity;
}

bool getFileStamp(const std::string& path, FileStamp& stamp)
{
    struct stat info;
    if (stat(toSystemPath(path).c_str(), &info) != 0) {
        return false;
    }
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    return true;
}

std::string toSystemPath(const std::string& path)
{
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string describeOpenFailure(const std::string& path, int error)
{
    if (const char* own = describeProgramError(error)) {
        return own;
    }
    if ((error == EACCES || error == ENXIO) && isSocket(path)) {
        return "not a regular file";
    }
    if (error == EACCES) {
        // Looked at as a read finds it, never through a name it may not
        // pass.
        const int fd = openInput(path);
        struct stat info;
        const bool refused = fd >= 0 && fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) && !holdsItsBytes(fd, info);
        if (fd >= 0) {
            close(fd);
        }
        if (refused) {
            return "not a regular file";
        }
    }
    return std::strerror(error);
}

bool findFileGivenTwice(const std::vector<std::string>& paths, size_t& later, size_t& earlier)
{
    std::map<FileIdentity, size_t> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        FileIdentity identity;
        if (!FileSystemUtilities::instance()->getFileIdentity(paths[i], identity)) {
            continue;
        }
        const auto found = seen.emplace(identity, i);
        if (!found.second) {
            later = i;
            earlier = found.first->second;
            return true;
        }
    }
    return false;
}

std::string describeReadFailure(const std::string& path)
{
    const int fd = openInput(path);
    if (fd < 0) {
        const int error = errno;
        return describeOpenFailure(path, error);
    }
    struct stat info;
    std::string reason;
    if (fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (!holdsItsBytes(fd, info)) {
        reason = "not a regular file";
    }
    close(fd);
    return reason;
}

FileSystemUtilities* FileSystemUtilities::instance()
{
    static FileSystemUtilitiesPosix* utilities = new FileSystemUtilitiesPosix();
    return utilities;
}

bool FileSystemUtilities::makeAbsolutePath(std::string& path)
{
    path = toSystemPath(path);
    const std::vector<std::string> components = pathNames(path);
    if (components.empty() || (components[0] != "." && components[0] != "..")) {
        return false;
    }
    std::string cwd;
    if (!instance()->getCurrentDirectory(cwd)) {
        return false;
    }
    std::vector<std::string> base = pathNames(cwd);
    size_t i = 0;
    for (; i < components.size(); ++i) {
        if (components[i] == "..") {
            if (!base.empty()) {
                base.pop_back();
            }
        } else if (components[i] != ".") {
            break;
        }
    }
    // The root of a current directory such as /w/scene is kept.
    std::string result = (!cwd.empty() && cwd[0] == '/') ? "/" : "";
    for (const std::string& component : base) {
        result += component + "/";
    }
    for (; i < components.size(); ++i) {
        if (components[i] != "." && components[i] != "..") {
            result += components[i] + "/";
        }
    }
    path = result;
    return true;
}

} // namespace zr
