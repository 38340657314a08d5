#include "platform/foldercache.h"

#include "platform/kernelfilesystems.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace zr {

namespace {

// The folder part of `path` with its last "/" ("" for the current folder),
// "//" and "/./" taken out (lexical only: "a/../" stays, "a" may be a
// link), and the name after it.
void splitName(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string given = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    folder.clear();
    for (size_t i = 0; i < given.size();) {
        if (given[i] == '/' && !folder.empty() && folder.back() == '/') {
            ++i;
        } else if (given.compare(i, 2, "./") == 0 && (folder.empty() || folder.back() == '/')) {
            i += 2;
        } else {
            folder.push_back(given[i++]);
        }
    }
}

// Where the folder open as `fd` lies now, as the kernel names it (links
// resolved); empty where that cannot be told (/proc not mounted, a folder
// removed).
std::string placeOf(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string place(PATH_MAX + 1, '\0');
    const ssize_t length = readlink(link.c_str(), &place[0], place.size());
    if (length <= 0 || size_t(length) >= place.size() || place[0] != '/') {
        return std::string();
    }
    place.resize(size_t(length));
    if (place.size() > 10 && place.compare(place.size() - 10, 10, " (deleted)") == 0) {
        return std::string();
    }
    return place;
}

// The path a link's relative `text` names from the folder it lies in,
// spelt from where that folder lies when that can be told: the links of a
// chain that climbs back into its own folder ("../f/n2") then name that
// folder alike, and it is walked once.
std::string linkTarget(int folder, const std::string& folderPath, const std::string& text)
{
    const std::string base = placeOf(folder);
    return base.empty() ? folderPath + text : pathFromPlace(base, text);
}

} // namespace

std::string pathFromPlace(const std::string& place, const std::string& relative)
{
    std::string base = place;
    size_t at = 0;
    for (;;) {
        if (relative.compare(at, 3, "../") == 0) {
            const size_t slash = base.rfind('/');
            base.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
            at += 3;
        } else if (relative.compare(at, 2, "./") == 0) {
            at += 2;
        } else {
            break;
        }
    }
    return (base == "/" ? base : base + "/") + relative.substr(at);
}

const FolderCache::Folder& FolderCache::folder(const std::string& path)
{
    const auto at = m_folders.find(path);
    if (at != m_folders.end()) {
        return at->second;
    }
    Folder found;
    const int fd = openJudgedFolder(path, WalkRule::Input);
    // A folder that is not there costs a walk to its first missing name
    // only, once, and is not counted: an inclusion's fallback stands for it.
    if (fd >= 0 || errno != ENOENT) {
        ++m_walks;
    }
    if (fd < 0) {
        found.error = errno;
    } else {
        found.handle = HeldDescriptor(fd);
        if (fstat(fd, &found.info) != 0) {
            found.error = errno;
            found.handle = HeldDescriptor();
        }
    }
    return m_folders.emplace(path, std::move(found)).first->second;
}

FolderCache::Opened FolderCache::open(const std::string& given)
{
    Opened opened;
    // A name whose links were followed once starts where they led.
    const auto resolved = m_resolved.find(given);
    std::string path = resolved != m_resolved.end() ? resolved->second : given;
    int links = 0;
    for (;;) {
        std::string folderPath;
        std::string name;
        splitName(path, folderPath, name);
        if (path.empty()) {
            opened.error = ENOENT;
            return opened;
        }
        if (name.empty() && folderPath.size() > 1) {
            // Closing slashes name what the name before them names, as
            // they do for every input the run reads (walkPath).
            path.pop_back();
            continue;
        }
        if (name.empty() || name == "." || name == "..") {
            // A name that can only be a folder ("/", "x/."): the folder,
            // opened as any folder named is, or why there is none ("n.txt/."
            // is no folder).
            const std::string named = name.empty() ? folderPath : folderPath + name;
            const Folder& asFolder = folder(named.empty() ? std::string(".") : named);
            if (!asFolder.handle) {
                opened.error = asFolder.error;
                return opened;
            }
            opened.fd = openat(asFolder.handle.get(), ".", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (opened.fd < 0 || fstat(opened.fd, &opened.info) != 0) {
                opened.error = errno;
                if (opened.fd >= 0) {
                    close(opened.fd);
                    opened.fd = -1;
                }
            }
            return opened;
        }
        const Folder& in = folder(folderPath);
        if (!in.handle) {
            opened.error = in.error;
            return opened;
        }
        struct stat entry;
        if (fstatat(in.handle.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            opened.error = errno;
            return opened;
        }
        if (S_ISLNK(entry.st_mode)) {
            // Judged as the walk judges a link at a name, then followed by
            // its text from the folder it is in.
            if (!linkMayBeFollowed(given, WalkRule::Input, in.handle.get(), in.info, name, entry)) {
                opened.error = EACCES;
                return opened;
            }
            if (++links > MAX_NAME_LINKS) {
                opened.error = ELOOP;
                return opened;
            }
            ++m_links;
            std::string text(size_t(entry.st_size > 0 ? entry.st_size : PATH_MAX) + 1, '\0');
            const ssize_t length = readlinkat(in.handle.get(), name.c_str(), &text[0], text.size());
            if (length > 0) {
                text.resize(size_t(length));
                path = text[0] == '/' ? text : linkTarget(in.handle.get(), folderPath, text);
            }
            continue; // no link any more: looked at again
        }
        const int fd =
            openat(in.handle.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP && ++links <= MAX_NAME_LINKS) {
            continue; // a link put at the name since its lstat: judged as one
        }
        if (fd < 0) {
            opened.error = errno;
            return opened;
        }
        if (fstat(fd, &opened.info) != 0) {
            opened.error = errno;
            close(fd);
            return opened;
        }
        if (const char* system = kernelFileSystem(fd)) {
            close(fd);
            opened.error = EPERM;
            opened.system = system;
            return opened;
        }
        if (path != given) {
            m_resolved[given] = path;
        }
        // The name the file was reached by, its folder's links resolved
        // but not the links at the name: what a relative name inside it is
        // taken from, as the kernel would take it from the given path. That
        // folder was walked already, by this open or an earlier one.
        std::string givenFolder, givenName, named = given;
        while (named.size() > 1 && named.back() == '/') {
            named.pop_back();
        }
        splitName(named, givenFolder, givenName);
        const Folder& reached = folder(givenFolder);
        const std::string place = reached.handle ? placeOf(reached.handle.get()) : std::string();
        if (!place.empty()) {
            opened.place = (place == "/" ? place : place + "/") + givenName;
        }
        opened.fd = fd;
        return opened;
    }
}

} // namespace zr
