#include "platform/pathwalk.h"

#include "platform/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/vfs.h>
#include <unistd.h>

namespace zr {

bool sharedSticky(const struct stat& folder)
{
    // Group-writable counts too, as the kernel's protected_regular=2 does:
    // a farm's shared folder (1770, 3775) lets every member of its group
    // put files and links there.
    return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

bool plantedIn(const struct stat& folder, unsigned owner)
{
    return owner != geteuid() && sharedSticky(folder) && folder.st_uid != owner;
}

std::vector<std::string> pathNames(const std::string& path)
{
    std::vector<std::string> names;
    for (size_t begin = 0; begin < path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > begin) {
            names.push_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return names;
}

std::string userNamed(unsigned uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid_t(uid), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name) {
        return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

namespace {

// "group farm (gid 1002)", or "gid 1002" for a number no group has.
std::string groupNamed(unsigned gid)
{
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(gid_t(gid), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name) {
        return "group " + std::string(found->gr_name) + " (gid " + std::to_string(gid) + ")";
    }
    return "gid " + std::to_string(gid);
}

// Who besides its owner may write the sticky folder `info` describes.
std::string writersOf(const struct stat& info)
{
    if (info.st_mode & S_IWOTH) {
        return "every user";
    }
    return "every member of " + groupNamed(info.st_gid);
}

} // namespace

std::string folderPathOf(int fd)
{
    char text[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), text, PATH_MAX);
    if (length <= 0 || text[0] != '/') {
        return std::string();
    }
    return std::string(text, size_t(length));
}

namespace {
thread_local int t_quietRefusals = 0;
} // namespace

QuietRefusals::QuietRefusals()
{
    ++t_quietRefusals;
}

QuietRefusals::~QuietRefusals()
{
    --t_quietRefusals;
}

void reportRefusal(const std::string& path, WalkRule rule, const std::string& what, unsigned owner,
    const std::string& folder, const struct stat& folderInfo, const char* why, const char* remedy)
{
    if (t_quietRefusals > 0) {
        errno = EACCES;
        return;
    }
    const std::string line = std::string(rule == WalkRule::Input ? "Cannot read " : "Cannot write ") + path + ": "
                             + what + " belongs to " + userNamed(owner) + " and is in "
                             + (folder.empty() ? "a folder" : folder) + ", a sticky folder that " + writersOf(folderInfo)
                             + " may write, of "
                             + userNamed(folderInfo.st_uid) + "; " + why + "; " + remedy;
    static std::mutex mutex;
    static auto* logged = new std::set<std::string>();
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = logged->insert(line).second;
    }
    // A name read or written again is refused again, without a second line.
    if (first) {
        logMessage(LOG_ERROR, 6, "%s", line.c_str());
    }
    errno = EACCES;
}

HeldDescriptor::HeldDescriptor(int fd)
{
    if (fd < 0) {
        return;
    }
    int* held;
    try {
        held = new int(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    // Should the count not be had, the deleter closes it.
    m_fd = std::shared_ptr<const int>(held, [](const int* owned) {
        close(*owned);
        delete owned;
    });
}

namespace {

// A chain longer than this ends as the kernel's does.
constexpr int MAX_LINKS = 40;

// A descriptor of one scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` without the slashes that end it, "/" kept.
std::string withoutEndingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The path of `name` in the folder open as `fd`, for messages.
std::string pathIn(int fd, const std::string& name)
{
    const std::string folder = folderPathOf(fd);
    return folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
}

// The kernel's protected_symlinks rule covers only sticky folders every
// user may write: in one a group shares, the rule is named as what it is.
const char* const LINK_RULE = "no link there is followed unless it is the running user's or that folder owner's, "
                              "as another user may have planted it (the kernel's protected_symlinks rule)";
const char* const GROUP_LINK_RULE =
    "no link there is followed unless it is the running user's or that folder owner's, as another user may have "
    "planted it (as the kernel's protected_symlinks rule does in sticky folders that every user may write)";
const char* const LINK_REMEDY = "name the file the link leads to instead, if you trust it";
const char* const FOLDER_RULE = "no output goes through a folder another user made there, as its owner could put "
                                "links in it that would count as that folder owner's";
const char* const FOLDER_REMEDY = "write into a folder of your own (-od /tmp/<your name>/, say), or run as that user";

// Judges the folder open as `fd` (AT_FDCWD for the current one) and each
// folder above it against the one its ".." opens, up to the root: false
// with errno EACCES when one was put in its folder by another user, which
// is reported as a refusal of `path`. A folder this user may not search
// ends the walk up there; any other failure is the walk's. At most two
// descriptors are open at once.
bool judgeAncestry(int fd, const std::string& path)
{
    struct stat info;
    if (fstatat(fd, ".", &info, 0) != 0) {
        return false;
    }
    Descriptor up;
    for (int at = fd;;) {
        Descriptor parent(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() < 0) {
            return errno == EACCES;
        }
        struct stat above;
        if (fstat(parent.get(), &above) != 0) {
            return false;
        }
        if (sameFile(above, info)) {
            return true;
        }
        if (plantedIn(above, info.st_uid)) {
            std::string folder = folderPathOf(at);
            if (at == AT_FDCWD) {
                char* cwd = getcwd(nullptr, 0);
                folder = cwd ? cwd : "";
                std::free(cwd);
            }
            reportRefusal(path, WalkRule::Output, "the folder " + (folder.empty() ? std::string(".") : folder),
                info.st_uid, folderPathOf(parent.get()), above, FOLDER_RULE, FOLDER_REMEDY);
            return false;
        }
        up.reset(parent.release());
        at = up.get();
        info = above;
    }
}

// The folders of a walk, entered one name at a time from where it starts.
} // namespace

bool linkMayBeFollowed(const std::string& given, WalkRule rule, int folder, const struct stat& folderInfo,
    const std::string& name, const struct stat& entry)
{
    if (!plantedIn(folderInfo, entry.st_uid)) {
        return true;
    }
    reportRefusal(given, rule, "the link " + pathIn(folder, name), entry.st_uid, folderPathOf(folder), folderInfo,
        (folderInfo.st_mode & S_IWOTH) != 0 ? LINK_RULE : GROUP_LINK_RULE, LINK_REMEDY);
    return false;
}

namespace {

class Walker {
public:
    enum class Step { Entered, Missing, Refused };

    Walker(void (*linkRead)(), WalkRule rule, const std::string& given)
        : m_linkRead(linkRead), m_rule(rule), m_given(given)
    {
    }

    // Opens "/" for an absolute `path`, else the current folder, whose
    // ancestors are judged.
    Step start(const std::string& path)
    {
        const bool absolute = !path.empty() && path[0] == '/';
        m_at.reset(-1);
        m_inFdFolder = false;
        if (!absolute && m_rule == WalkRule::Output && !judgeAncestry(AT_FDCWD, m_given)) {
            return Step::Refused;
        }
        m_at.reset(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (m_at.get() < 0 || fstat(m_at.get(), &m_info) != 0) {
            m_error = errno;
            return Step::Missing;
        }
        return Step::Entered;
    }

    // Enters each of `names` as a folder on the way, links followed by
    // their text.
    Step enter(const std::vector<std::string>& way)
    {
        std::deque<std::string> names(way.begin(), way.end());
        while (!names.empty()) {
            const std::string name = std::move(names.front());
            names.pop_front();
            if (name == ".") {
                continue;
            }
            if (name == "..") {
                // Its own parent, judged as the walk came down, or an
                // ancestor judged as it started.
                if (!moveTo(openat(m_at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC))) {
                    return Step::Missing;
                }
                continue;
            }
            struct stat entry;
            if (fstatat(m_at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                m_error = errno;
                return Step::Missing;
            }
            if (S_ISLNK(entry.st_mode) && m_inFdFolder) {
                // A link of open files opens its folder itself; what lies
                // above that folder is judged as the current folder's is.
                Descriptor through(openat(m_at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (through.get() < 0) {
                    m_error = errno;
                    return Step::Missing;
                }
                if (m_rule == WalkRule::Output && !judgeAncestry(through.get(), m_given)) {
                    return Step::Refused;
                }
                if (!moveTo(through.release())) {
                    return Step::Missing;
                }
                continue;
            }
            if (S_ISLNK(entry.st_mode)) {
                std::string text;
                const Step read = readLink(name, entry, text);
                if (read == Step::Missing) {
                    // No link any more: looked at again.
                    names.push_front(name);
                    continue;
                }
                if (read == Step::Refused) {
                    return read;
                }
                if (text[0] == '/' && !moveTo(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))) {
                    return Step::Missing;
                }
                const std::vector<std::string> inside = pathNames(text);
                names.insert(names.begin(), inside.begin(), inside.end());
                continue;
            }
            if (!S_ISDIR(entry.st_mode)) {
                m_error = ENOTDIR;
                return Step::Missing;
            }
            // A link or file put at the name since its lstat fails here.
            Descriptor child(openat(m_at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info;
            if (child.get() < 0 || fstat(child.get(), &info) != 0) {
                m_error = errno;
                return Step::Missing;
            }
            if (m_rule == WalkRule::Output && plantedIn(m_info, info.st_uid)) {
                reportRefusal(m_given, m_rule, "the folder " + pathIn(m_at.get(), name), info.st_uid,
                    folderPathOf(m_at.get()), m_info, FOLDER_RULE, FOLDER_REMEDY);
                return Step::Refused;
            }
            struct statfs system;
            m_inFdFolder = name == "fd" && fstatfs(child.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
            m_at.reset(child.release());
            m_info = info;
        }
        return Step::Entered;
    }

    // The text of the link `name` in the folder, `entry` its lstat: Refused
    // (errno set) for a link another user planted there or one link too
    // many, Missing when the name holds no link any more.
    Step readLink(const std::string& name, const struct stat& entry, std::string& text)
    {
        if (!linkMayBeFollowed(m_given, m_rule, m_at.get(), m_info, name, entry)) {
            return Step::Refused;
        }
        if (++m_links > MAX_LINKS) {
            errno = ELOOP;
            return Step::Refused;
        }
        text.assign(size_t(entry.st_size > 0 ? entry.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlinkat(m_at.get(), name.c_str(), &text[0], text.size());
        if (length <= 0) {
            return Step::Missing;
        }
        text.resize(size_t(length));
        if (m_linkRead) {
            m_linkRead();
        }
        return Step::Entered;
    }

    int at() const { return m_at.get(); }
    int release() { return m_at.release(); }
    const struct stat& info() const { return m_info; }
    int error() const { return m_error; }
    bool inFdFolder() const { return m_inFdFolder; }

private:
    // Stands in the folder `fd` from now on; false (the error kept) for -1.
    bool moveTo(int fd)
    {
        Descriptor next(fd);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0) {
            m_error = errno;
            return false;
        }
        m_at.reset(next.release());
        m_info = info;
        m_inFdFolder = false;
        return true;
    }

    void (*m_linkRead)();
    WalkRule m_rule;
    const std::string& m_given;
    Descriptor m_at;
    struct stat m_info {};
    bool m_inFdFolder = false;
    int m_links = 0;
    int m_error = 0;
};

// The folder part of a path ("" for none), with its last "/", and the name
// after it.
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool walkPath(const std::string& given, WalkedPath& walked, void (*linkRead)(), WalkRule rule)
{
    walked = WalkedPath();
    std::string path = withoutEndingSlashes(given);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    Walker walker(linkRead, rule, given);
    // A link of open files to a regular file a folder still names is
    // followed by its text, which must still name that file.
    bool named = false;
    struct stat opened {};
    for (;;) {
        walked.path = path;
        splitPath(path, walked.folder, walked.name);
        Walker::Step step = walker.start(path);
        if (step == Walker::Step::Entered) {
            step = walker.enter(pathNames(walked.folder));
        }
        if (step == Walker::Step::Refused) {
            return false;
        }
        if (step == Walker::Step::Missing) {
            if (named) {
                errno = ENOENT;
                return false;
            }
            walked.folderError = walker.error();
            return true;
        }
        walked.folderInfo = walker.info();
        struct stat entry;
        const bool found = fstatat(walker.at(), walked.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found && errno != ENOENT) {
            // A name the folder does not let this user look up (EACCES in
            // one it may not search) is not "no file": the kernel's open
            // would fail alike.
            return false;
        }
        if (found && S_ISLNK(entry.st_mode)) {
            if (walker.inFdFolder()) {
                Descriptor through(openat(walker.at(), walked.name.c_str(), O_PATH | O_CLOEXEC));
                struct stat object;
                // A pipe, socket or device, or a file no folder names any
                // more (one removed while held open), is reached through the
                // link itself: there is no name to follow.
                if (through.get() >= 0 && fstat(through.get(), &object) == 0
                    && (!S_ISREG(object.st_mode) || object.st_nlink == 0)) {
                    walked.found = walked.kernelLink = true;
                    walked.info = object;
                    walked.folderHandle = HeldDescriptor(walker.release());
                    return true;
                }
                if (through.get() >= 0) {
                    named = true;
                    opened = object;
                }
            }
            std::string text;
            const Walker::Step read = walker.readLink(walked.name, entry, text);
            if (read == Walker::Step::Refused) {
                return false;
            }
            if (read == Walker::Step::Entered) {
                std::string folder = walked.folder;
                if (text[0] != '/' && folder.size() + text.size() >= PATH_MAX) {
                    // A chain of relative links the kernel follows one at
                    // a time would make a text too long to open: it goes
                    // on from the folder's own path.
                    const std::string own = folderPathOf(walker.at());
                    if (!own.empty()) {
                        folder = own == "/" ? own : own + "/";
                    }
                }
                path = withoutEndingSlashes(text[0] == '/' ? text : folder + text);
            }
            continue;
        }
        if (named && (!found || !sameFile(entry, opened))) {
            errno = ENOENT;
            return false;
        }
        walked.found = found;
        if (found) {
            walked.info = entry;
        }
        walked.folderHandle = HeldDescriptor(walker.release());
        return true;
    }
}

int openJudgedFolder(const std::string& path, WalkRule rule)
{
    const std::string folder = path.empty() ? std::string(".") : path;
    Walker walker(nullptr, rule, path);
    Walker::Step step = walker.start(folder);
    if (step == Walker::Step::Entered) {
        step = walker.enter(pathNames(folder));
    }
    if (step == Walker::Step::Missing) {
        errno = walker.error();
    }
    return step == Walker::Step::Entered ? walker.release() : -1;
}

} // namespace zr
