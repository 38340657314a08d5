// Output files written whole or not at all. The bytes go to a temporary file
// beside the final name, ".ZRR<pid>-<random>-<name>" (the random part drawn
// anew for each name tried), which is synced to the disk and renamed over the
// final name only once the writer has closed it complete; an output dropped
// before that is removed, and an earlier file of the final name stays as it
// was. Every writer of the system opens its outputs through this type.
#pragma once

#include "platform/filesystem.h"
#include "platform/pathwalk.h"
#include "platform/programerrors.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zr {

// The file an output path will replace, found before anything is written
// by walking the path one name at a time (walkPath): the links on its way
// and at its final name followed (also when its last link names a file
// that does not exist yet), then that file's folder and name. A link of a
// process's open files to a pipe, socket or device (/proc/self/fd/N,
// /dev/fd/N) is recognised by where it is and not followed: the kernel
// opens what it names itself. In a shared sticky folder
// (/tmp), a link, or a folder on the way, that is neither the running
// user's nor the folder owner's chooses nothing, as the kernel follows
// links there when it protects them, whatever the system's setting: a link
// another user planted there, at the final name or on the way, does not
// choose the file an output replaces, and a folder another user made there
// (a GI folder made before the run, say) is entered by no output, whatever
// the path's spelling. Nor is a file, pipe or device another user planted
// there written (EACCES, as the kernel's rules for such files and pipes).
// What the final name holds is taken from the one lookup of it that found
// no link to follow.
struct OutputTarget {
    // The final name, the links followed; "" when the chain does not end
    // (errno ELOOP) or passes a link or folder that may not be followed
    // (EACCES).
    std::string path;
    // Its folder ("" for the current one) and its name there.
    std::string folder;
    std::string name;
    // Something exists at the final name, and what it is.
    bool exists = false;
    bool regular = false;
    // It is a link of open files, to a pipe, socket or device.
    bool kernelLink = false;
    FileIdentity file;
    // Its permission bits, owner and group, when it exists.
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    // It exists in a shared sticky folder and is
    // neither the running user's nor the folder owner's: another user may
    // have put it there.
    bool plantedByOther = false;
    // The folder exists, and its identity.
    bool folderExists = false;
    FileIdentity folderIdentity;
    // The folder as the walk opened and judged it, which the writer uses;
    // without one, why the walk did not reach it (ENOENT, ENOTDIR, ...).
    HeldDescriptor folderHandle;
    int folderError = 0;
};

// `path` as above; `path` goes through toSystemPath first. Anything at the
// final name that another user put in a shared sticky
// folder (a file, a pipe, a device) is refused too (EACCES), as the kernel
// refuses such a file or pipe to an open for creating when it protects
// them, whatever its setting: written in place, or copied into, it would
// keep that user's ownership and take the bytes to them. Each refusal
// logs its reason. Under the inputs' rule (WalkRule::Input) folders are
// entered whoever made them and any file at the final name is taken, a
// planted link still refused: what is read, not written.
OutputTarget resolveOutputTarget(const std::string& path, WalkRule rule = WalkRule::Output);

// Why the writer of an output would fail before it writes a byte, from
// what `target` found: the folder's own reason when it is not there
// (ENOENT, ENOTDIR, EACCES), EACCES (or EROFS) for an existing file this
// process may not write, or for a new one whose folder it may not enter
// and write. 0 when nothing stops it there; a pipe, device or folder at
// the name is met only as the output is opened.
int outputRefusal(const OutputTarget& target);

// For the line of an output at `path` that its writer would refuse
// (`target` as resolved for it): the existing file, or the deepest folder
// on its way that exists, which stops the write, with its owner and mode:
// where `file` is the file itself and `place` its path, or the folder's
// with its closing "/". `owner` and `mode` are those of `place`; `found`
// is false when none of them could be looked at.
struct RefusingPlace {
    bool found = false;
    bool file = false;
    std::string place;
    std::string owner;
    unsigned mode = 0;
};
RefusingPlace refusingPlace(const std::string& path, const OutputTarget& target);

// Makes the folder `path` for outputs, its parent existing; true when it
// exists after. Its parent is reached as every output's folder is (see
// above): a folder or link on the way that another user planted makes
// nothing (EACCES), nor does a link another user planted at its name. A
// folder found made already in a shared sticky folder,
// by a user who is neither the running one nor the sticky folder's owner,
// is refused too (EACCES), judged as it is opened, as it is on the way of
// every output. A folder made now gets no write bit for group or others
// (whatever the umask gives), so that no one else may swap what the run
// puts there; in a shared sticky parent it keeps the parent's group and
// other write bits that the umask gives, and is made sticky, so that it
// stays shared under the same rules as its parent; in a parent its group
// may write that is not sticky (a team's 2775 folder) it keeps the group
// write the umask gives, when it is of that group, as every member may
// rename it there anyway. A folder found made is left as it is.
bool createOutputFolder(const std::string& path);

// The folders a run makes only as it first writes a file into them (the GI
// cache folders below the output directory), each after the folder it is
// made in, spelled as the paths of the files written into them begin. Set
// before any output is written. An OutputFile whose path lies in one of
// them (the folder's name followed by "/") makes it, and those of them
// above it that the path passes, before it resolves its path
// (createOutputFolder); a folder that cannot be made leaves the path to
// fail as one whose folder is missing.
void setFoldersMadeOnWrite(const std::vector<std::string>& folders);

// What the writer of an output at `path` would meet in the folders it
// makes on write, for the check before the work: `applies` when the
// output's own folder is one of them. Then `existing` is the deepest folder
// on its way to the output that exists now (one of them, or the folder the
// first is made in) and `below` the rest of the path after it, which names
// the output until the folders are made; `refusal` is why they could not be
// made (0 when they can, or all exist): a folder on the way that a walk
// refuses (EACCES, its reason logged), one that is no folder (ENOTDIR), or
// a folder that takes no new folder.
struct MadeFolders {
    bool applies = false;
    int refusal = 0;
    FileIdentity existing;
    std::string below;
};
MadeFolders foldersMadeFor(const std::string& path);

// The text of an errno that a write failed with: the system's, or the
// program's own (programerrors.h: OUTPUT_REPLACED, "it was replaced while
// it was written", OUTPUT_NEEDS_PROC). Safe on any thread; the text need
// not be in `buffer`.
const char* describeWriteError(int error, char* buffer, size_t size);

// The file a commit left under its final name, to be found again by the
// folder and name it was resolved to, and only while they hold that file.
struct CommittedOutput {
    std::string folder; // as resolved, with its last "/" ("" for the current one)
    std::string name;
    FileIdentity folderIdentity;
    FileIdentity file;
    bool valid = false; // set by a commit that succeeded
};

class OutputFile {
public:
    // Creates the temporary file, empty: mode 0600 when it will replace a
    // file, which gives it its owner, group and mode only at the commit,
    // once whole; a new file's mode (0666 less the umask, or as the
    // folder's default ACL says) when there is none. A final name that is a
    // symbolic link is followed: the file it names is the one replaced. A
    // final name that exists but is no regular file (a device, a pipe) is
    // written in place, as no rename may replace it: the object the name
    // held when it was resolved, judged without opening it and then opened
    // through that judgement (a pipe's open waits for its reader), and only
    // while the name still holds it (OUTPUT_REPLACED otherwise). Anything
    // another user put at the name in a shared sticky
    // folder is refused (EACCES, see resolveOutputTarget). An existing file
    // this process may not write is refused (EACCES), as opening it would
    // be.
    // The folder need only be entered and written, not read (mode 0333).
    // When the folder takes no new file (EACCES, EPERM) while the file
    // itself may be written, the bytes are gathered in the folder of
    // temporary files (0600 there until removed) and copied into the file
    // once whole. The temporary file is read, written, given its mode and
    // synced through the descriptor it was made with, never by its name
    // again. isOpen() tells whether this worked; errno then holds the
    // reason.
    explicit OutputFile(const std::string& path);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // True from a successful construction until commit or discard.
    bool isOpen() const { return m_fd >= 0; }
    // The final name as given.
    const std::string& path() const { return m_path; }
    // The file the bytes go to by name, for messages: the temporary file, or
    // the final file itself when it is written in place. Never to be opened:
    // another process may have put something else there.
    const std::string& writePath() const { return m_writePath; }

    // The open file as a C stream for writing, on a descriptor of its own,
    // at most once; null when the file is not open or was taken already.
    // The caller closes it with fclose before commit.
    std::FILE* takeStream();

    // Gives the temporary file the replaced file's owner, group and mode,
    // syncs it to the disk and puts it under its final name, which must
    // hold it before the rename and after it: a name swapped by another
    // process meanwhile fails the write (OUTPUT_REPLACED), and what that
    // process put there stays. Where the
    // rename cannot replace the final file while this process may write it
    // (a file mounted over its name: EBUSY, EXDEV; another user's file in a
    // sticky folder: EPERM, EACCES) or the bytes were gathered elsewhere,
    // copies them into it, the temporary file 0600 again, under the lock
    // that the end of the process waits for (see closeOutputFiles). A
    // rename that fails otherwise is logged as such, with its reason. False,
    // with errno set, when this fails (the temporary file is then removed)
    // or the file is not open. Closes the descriptor when no stream was
    // taken.
    bool commit();
    // Removes the temporary file; the final name keeps what it held.
    void discard();

    // Called by commit with the temporary file, whole and open as
    // `descriptor` (its offset not to be relied on), before it is synced
    // and put under its final name; never for a file written in place. A
    // false result fails the commit with errno as the call left it (EIO
    // where it left none), the temporary file removed and the final name
    // keeping what it held: for a file that must not appear without a
    // companion made from its own bytes.
    using BeforeRename = std::function<bool(int descriptor)>;
    void setBeforeRename(BeforeRename check) { m_beforeRename = std::move(check); }

    // After a commit that succeeded, the file it left; else not valid.
    const CommittedOutput& committed() const { return m_committed; }
    // Whether the final name was resolved to the file `earlier` holds: the
    // same folder, name and file, no link on the way to anything else.
    bool replacesCommitted(const CommittedOutput& earlier) const;

private:
    // Creates the temporary file with `mode` in the folder open as
    // `folder`, whose path (with its last "/", or "" for the current
    // folder) is `folderPath`.
    bool createTemporary(int folder, const std::string& folderPath, unsigned mode);
    // Copies the whole temporary file, open as `from`, into the final file,
    // emptied first once it is known to be the file resolved (else
    // OUTPUT_REPLACED, and it is left as it is).
    bool copyIntoFinal(int from);
    // Gives the temporary file, open as `written`, the replaced file's
    // owner, group and mode where the process may set them.
    void takeReplacedAttributes(int written);
    // Unlinks the temporary file's name while it still names that file.
    void removeTemporary();
    void release();
    void closeFolders();

    std::string m_path;
    std::string m_target;    // the final name after following links
    std::string m_name;      // the final name in its folder
    std::string m_tempName;  // the temporary file's name in its folder
    std::string m_writePath; // the temporary file by name, or m_target in place
    int m_fd = -1;           // the file the bytes go to, until commit or discard
    FileIdentity m_temporary; // the temporary file made
    FileIdentity m_final;     // the file resolved at the final name, if any
    int m_finalFolder = -1;  // the final file's folder, open
    int m_tempFolder = -1;   // the temporary file's folder: the same, or the
                             // folder of temporary files
    bool m_ownTempFolder = false; // the latter, opened apart
    bool m_streamTaken = false;
    bool m_inPlace = false;
    bool m_copy = false; // copied into the final file, never renamed
    bool m_replaces = false; // a file exists under the final name, with
    unsigned m_mode = 0;     // these permission bits, owner and group
    unsigned m_owner = 0;
    unsigned m_group = 0;
    void* m_slot = nullptr; // the entry in the list of open temporary files
    BeforeRename m_beforeRename;
    CommittedOutput m_committed; // what was resolved, then what was committed
};

// Opens the file `path` names for appending, as a log is written: resolved
// and checked as every output is (no link another user planted, the
// registered check), then opened by its folder and name without following a
// link, and only when that is still the file the resolution found, as a
// pipe or device is opened that an OutputFile writes in place (an existing
// file with O_CREAT, so that the kernel's rule for other users' files in
// sticky folders decides; a new file created exclusively; no pipe waited
// for). The descriptor, or -1 with errno set; `replaced` tells a name that
// came to hold another file, a pipe or a link after it was checked, errno
// being EEXIST then.
int openOutputForAppending(const std::string& path, bool& replaced);

// Opens the file a commit left, for reading: its folder opened and compared
// by device and inode with the one committed to, the name opened there
// without following a link (and without waiting on a pipe), and the file
// compared the same way. The descriptor, or -1 with errno set: a name that
// holds a link, another file or nothing, or a folder that is another one,
// is OUTPUT_REPLACED.
int openCommittedOutput(const CommittedOutput& output);

// Removes every temporary file that an OutputFile holds open at this moment
// (a name that holds another file now is left). Only async-signal-safe
// calls: it is meant for the handler of a signal that ends the process.
void removeOpenOutputFiles();

// For the thread that ends the process: waits for a temporary file being
// created, renamed, copied into its file or removed (2 seconds at most, on
// the monotonic clock: a copy still running then is cut, and leaves its
// file short), stops every later one for good (they wait until the process
// has ended; no temporary file is made once this has begun, also when the
// wait ran out), and removes every temporary file open now.
void closeOutputFiles();

// The number of temporary files open under OutputFile now.
int openOutputFileCount();

// For tests: the steps of an output at which a hook sees its temporary
// file, by a descriptor of it: just created; whole, its mode set, about to
// be renamed; being copied into the final file (emptied already); not
// created, the end of the process having begun (descriptor -1: the thread
// then waits for that end); its final name looked up by
// resolveOutputTarget, before anything is decided from that lookup or
// opened (descriptor -1); a link on the way read by that lookup, before it
// is followed (descriptor -1); and a pipe or device written in place,
// judged and about to be opened (the descriptor that holds it, O_PATH).
// Called on the thread that writes the output, Renaming and Copying under
// the lock that the end of the process waits for. Null (the default) calls
// nothing.
enum class OutputFileStep { Created, Renaming, Copying, Stopped, Resolved, LinkRead, Opening };
using OutputFileStepHook = void (*)(OutputFileStep step, int temporary);
void setOutputFileStepHook(OutputFileStepHook hook);

// How many temporary names an output tries before it gives up: each name
// taken already (EEXIST) is followed by another; when all were, the write
// fails with OUTPUT_NAMES_TAKEN.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

// For tests: the source of the random part of each temporary name, which
// fills `size` bytes at `bytes` and says whether it did (false: the clock
// stands in, as where the system refuses random bytes). Null (the default)
// draws from the system (getrandom).
using TemporaryNameSource = bool (*)(void* bytes, size_t size);
void setTemporaryNameSource(TemporaryNameSource source);

} // namespace zr
