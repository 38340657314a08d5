// A path walked one name at a time, each folder judged by the descriptor it
// was opened as: the rule that a link, folder, pipe or device another user
// put in a shared sticky folder (/tmp) chooses nothing the
// program writes, and no such link anything it reads, whatever the path's
// spelling (a sticky folder a group shares counts alike) ("./", "..", "//", relative or absolute) and whatever the
// kernel's protected_* settings say.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace zr {

// Whether the folder `folder` describes is sticky and others than its owner
// may write it: every user (/tmp, 1777) or the members of its group (a
// farm's shared folder, 1770 or 3775), as the kernel's protected_regular=2
// counts them.
bool sharedSticky(const struct stat& folder);

// Whether something of `owner`'s in the folder `folder` describes may have
// been put there by another user against the running one: the folder is a
// shared sticky one (sharedSticky), and the owner is neither the running
// user (euid) nor the folder's. The kernel follows no such link when it
// protects links, and opens no such pipe or file for creating when it
// protects those.
bool plantedIn(const struct stat& folder, unsigned owner);

// The names of `path` between its slashes; the empty ones that "//" or a
// leading or closing slash make are left out.
std::vector<std::string> pathNames(const std::string& path);

// "user alice (uid 1001)", or "uid 1001" for a number no user has.
std::string userNamed(unsigned uid);

// An open descriptor shared by the copies of what holds it; the last copy
// closes it.
class HeldDescriptor {
public:
    HeldDescriptor() = default;
    // Takes `fd` (-1 for none).
    explicit HeldDescriptor(int fd);
    int get() const { return m_fd ? *m_fd : -1; }
    explicit operator bool() const { return get() >= 0; }

private:
    std::shared_ptr<const int> m_fd;
};

// The rule a walk judges what it passes by.
enum class WalkRule {
    // An output's, or a cache's: no link another user planted in a shared
    // sticky folder is followed, and no folder another user
    // made there is entered (that user could put links in it that count
    // as the folder owner's), whatever the path's spelling.
    Output,
    // An input's: a link another user planted in a sticky folder is not
    // followed either, but folders are entered whoever made them, as a
    // folder of another user's in /tmp holds files to read.
    Input,
};

// Logs, once per line, why a walk or the judgement of a name refused
// `path` (as the caller named it, read under `rule`): `what` is the thing
// refused ("the link /tmp/a/x"), `owner` its owner, `folder` the sticky
// folder it is in and `folderInfo` that folder's fstat, `why` the rule it
// broke and `remedy` what the user may do instead. Sets errno to EACCES.
void reportRefusal(const std::string& path, WalkRule rule, const std::string& what, unsigned owner,
    const std::string& folder, const struct stat& folderInfo, const char* why, const char* remedy);

// While one lives, reportRefusal logs nothing on its thread (errno is set
// as ever): for a question whether a write would be refused, whose asker
// says what follows from the answer.
class QuietRefusals {
public:
    QuietRefusals();
    ~QuietRefusals();
    QuietRefusals(const QuietRefusals&) = delete;
    QuietRefusals& operator=(const QuietRefusals&) = delete;
};

// The path of the folder open as `fd`, as the system names it now (through
// /proc/self/fd); "" when it cannot be told.
std::string folderPathOf(int fd);

// The final name of a walked path and what it holds.
struct WalkedPath {
    // The final name's path: the one given, its final links replaced by
    // what they name (a relative link's text after the link's folder), for
    // messages; its folder part with the last "/" ("" for the current
    // folder) and the name in it.
    std::string path;
    std::string folder;
    std::string name;
    // The folder, open (O_PATH) as it was judged, and its fstat; none when
    // a folder on the way is missing or no folder, `folderError` telling
    // why (ENOENT, ENOTDIR, EACCES for one this user may not search).
    HeldDescriptor folderHandle;
    struct stat folderInfo {};
    int folderError = 0;
    // Something is at the name: `info` is its one lstat, or, for a link of
    // a process's open files (/proc/<pid>/fd/N, /dev/fd/N) to a pipe,
    // socket or device, or to a file no folder names any more, the fstat of
    // what the link opens (`kernelLink`).
    bool found = false;
    bool kernelLink = false;
    struct stat info {};
};

// Walks `path` from "/" or from the current folder, one name at a time:
// each folder opened without following a link (O_PATH|O_NOFOLLOW|
// O_DIRECTORY) and judged by the fstat of that descriptor against the one
// it was opened in, so that every folder on the way, the current folder's
// own ancestors too, was judged whatever the spelling. A link is judged by
// the one lstat of its name before anything is read through it and
// followed by its text; a link of a process's open files is recognised by
// where it is (a folder "fd" of /proc) and opens what it names. False with
// errno EACCES where the way passes a link or, under the outputs' rule, a
// folder that `plantedIn` its folder, or a final name that is such a link,
// the reason logged (reportRefusal); ELOOP for a chain of more than 40
// links; ENOENT for an empty path or a link of open files to a file that
// no longer has the name its text gives; the lookup's own errno for a
// final name that cannot be looked up (EACCES in a folder this user may not
// search), as the kernel's open fails there. A relative link is followed from
// the folder it is in, however long the chain: a text that would grow past
// the longest path the system opens is taken after that folder's own path.
// `linkRead`, when not null, is called once a link's text has been read,
// before it is followed.
bool walkPath(const std::string& path, WalkedPath& walked, void (*linkRead)() = nullptr,
    WalkRule rule = WalkRule::Output);

// Opens the folder `path` names (O_PATH), walked under `rule` with its
// last name judged as a folder on the way: -1 with errno (EACCES for a
// refused one, its reason logged; ENOTDIR for no folder).
int openJudgedFolder(const std::string& path, WalkRule rule = WalkRule::Output);

// Whether the link `name` in the folder open as `folder` (its fstat
// `folderInfo`; the link's lstat `entry`) may be followed on the way to
// `given`: false, the reason logged and errno EACCES, for a link another
// user planted there (`plantedIn`).
bool linkMayBeFollowed(const std::string& given, WalkRule rule, int folder, const struct stat& folderInfo,
    const std::string& name, const struct stat& entry);

} // namespace zr
