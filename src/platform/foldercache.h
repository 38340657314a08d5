// Files opened for reading by name, each folder on their way walked once:
// many names in a few folders (the inclusions of one document) cost one
// walk of each folder, not one walk of every name. The rules are those of
// every input (pathwalk.h): a folder is opened as the walk judges it, a link
// another user planted in a shared sticky folder is not
// followed, and the user's own links are, at most MAX_NAME_LINKS for one
// name; the links at a name that was opened are followed once, each link's
// text from where its folder lies. Nothing on a file system of the kernel's
// own (kernelfilesystems.h: proc, sysfs, tracefs and the like, whose files
// read as regular but may block or never end) is opened, and nothing is waited for: what is opened keeps
// O_NONBLOCK, so that a read that would wait fails with EAGAIN instead.
#pragma once

#include "platform/pathwalk.h"

#include <sys/stat.h>

#include <map>
#include <string>

namespace zr {

class FolderCache {
public:
    // Links followed for one name before ELOOP, as the kernel follows.
    static constexpr int MAX_NAME_LINKS = 40;

    // What an open found.
    struct Opened {
        int fd = -1;       // the caller's to close; -1 on failure
        int error = 0;     // the errno of a failure
        const char* system = nullptr; // the kernel's file system a refused file lies on
        struct stat info {};           // the fstat of what was opened
        // The name it was reached by: the folder of the name given as the
        // kernel names it (that folder's links resolved) and the name
        // given, a link there not followed; what a relative name in the
        // file is taken from. Empty where that cannot be told (/proc not
        // mounted).
        std::string place;
    };

    // Opens `path` (as spelled, a relative one from the current folder) for
    // reading: O_RDONLY|O_NONBLOCK|O_NOCTTY, closed on exec. Fails with
    // EACCES for a link another user planted, ELOOP for more than
    // MAX_NAME_LINKS links at the name, ENOTDIR for "x/." where x is no
    // folder, ENOENT and the like (closing slashes are left out, as every
    // input's read leaves them), and
    // with `system` set (error EPERM) for a file of the kernel's own file
    // systems.
    Opened open(const std::string& path);

    // Work done so far: folders walked (one walk each; a folder that is not
    // there is not counted) and links followed at names.
    unsigned walks() const { return m_walks; }
    unsigned links() const { return m_links; }

private:
    struct Folder {
        HeldDescriptor handle;
        struct stat info {};
        int error = 0;
    };
    const Folder& folder(const std::string& path);

    std::map<std::string, Folder> m_folders;
    std::map<std::string, std::string> m_resolved; // a name, the path its links led to
    unsigned m_walks = 0;
    unsigned m_links = 0;
};

// The path `relative` names from the folder `place` (a path as the kernel
// names a folder, without links and without a closing "/"), its leading
// "./" and "../" taken there: "../c/x" from "/a/b" is "/a/c/x".
std::string pathFromPlace(const std::string& place, const std::string& relative);

} // namespace zr
