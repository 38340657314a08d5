// All access of the system to the file system: opening files by path,
// listing, creating and deleting, file times, temporary files and the
// current directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zr {

// What tells two paths of one file apart from two files: the device and the
// file number on it, and, where the file system gives one, the tag of the
// file behind that number (`version`: a digest of its file handle, which
// holds the number's generation, or, where the file system gives no handles
// (overlayfs), of its birth time): a file made anew at a number another
// file freed (another user's file written at the name of an input they
// removed, say) has another tag, while a file written again in place,
// renamed or given another mode keeps its own. 0 where it is unknown (no
// handle and no birth time): then the number alone tells, as it does for an
// identity taken by path (see getFileIdentity). Ordered by device and
// number alone.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t version = 0;

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode
               && (version == 0 || other.version == 0 || version == other.version);
    }
    bool operator<(const FileIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// The identity of the file open as `fd` (O_PATH too), `info` its fstat,
// with its version where the file system gives one.
FileIdentity identityOfOpen(int fd, const struct stat& info);

// The identity of what the name `name` holds itself (a link not followed)
// in the folder open as `folder`, `info` its lstat, with its version where
// the file system gives one. A file put at the name between that lstat and
// this call gives an identity no file has.
FileIdentity identityAt(int folder, const std::string& name, const struct stat& info);

// What tells one state of a file from another: its device and number, its
// size and its last-write time in nanoseconds. A file written again, in
// place or renamed over the name, has another stamp.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file `path` names (links followed); false when there is
// none.
bool getFileStamp(const std::string& path, FileStamp& stamp);

// Scene, configuration and list files may name paths with "\" separators:
// every path the file-system object takes goes through this first. Use it as
// well for file names handed to libraries that open files themselves.
std::string toSystemPath(const std::string& path);

// Why the file at `path` could not be opened for reading, given the errno
// of the failure: "not a regular file" for one openFile refused as such,
// else the system's text for `error`.
std::string describeOpenFailure(const std::string& path, int error);

// Why a read of `path` fails now, opened as every reader opens it
// (openInput): the text describeOpenFailure gives for the open's failure
// ("Permission denied", "it was replaced after the run checked it"), "Is a
// directory" for a folder, "not a regular file" for a pipe or device; ""
// when it opens as a file, whose reader failed on what it holds. For the
// line of a reader that could not open its file.
std::string describeReadFailure(const std::string& path);

// Whether two of `paths` name one file, by identity (links followed,
// whatever the spelling: "a.xml", "./a.xml", a link to it): then `later`
// is the index of the first path that names a file an earlier one names,
// and `earlier` the index of that earlier one. Paths that name no file are
// left out: their reader names them.
bool findFileGivenTwice(const std::vector<std::string>& paths, size_t& later, size_t& earlier);

// The one file-system object of the process. Its operations hold no state and
// may be called from any thread. Failures come back as false, an empty list,
// -1 or null with errno left as the system set it; nothing is logged but the
// refusal of a file to be read that is not a regular file.
class FileSystemUtilities {
public:
    // Made on first use and never destroyed.
    static FileSystemUtilities* instance();

    // Every file (not directory) matching a wildcard pattern such as
    // "maps/*.exr", as directory + "/" + name, in byte order. A pattern
    // without a directory part gives an empty list.
    virtual std::vector<std::string> listDirectory(const std::string& pattern) = 0;
    virtual bool deleteFile(const std::string& path) = 0;
    // Creates one directory level; true also when it exists already.
    virtual bool createDirectory(const std::string& path) = 0;
    // The current directory with "/" separators; `out` is untouched on
    // failure.
    virtual bool getCurrentDirectory(std::string& out) = 0;
    // Opens "wb" when writing (the file is created or emptied), else "rb" or,
    // without `binary`, text mode. A directory is not a file: null with errno
    // EISDIR. Any other file to be read that is not a regular file after
    // following links (a FIFO, a device, a socket, a file of /proc or /sys)
    // is refused before a byte of it is read, without blocking: logged as
    // "Cannot load <path>: not a regular file" (the one thing this object
    // logs), null with errno EACCES, as for a file that may not be read.
    // An open that fails for want of memory (ENOMEM) throws std::bad_alloc.
    // The caller closes the result with fclose.
    virtual FILE* openFile(const std::string& path, bool write, bool binary) = 0;
    // Last-write time of a against b: -1 older, 0 equal, 1 newer; -1 as well
    // when either file cannot be found.
    virtual int compareFileTimes(const std::string& a, const std::string& b) = 0;
    // True when the path can be opened for writing. A missing file is
    // created; an existing one keeps its bytes.
    virtual bool canCreateFile(const std::string& path) = 0;
    // True when the path can be opened for reading (a file that is not
    // regular is refused and logged as openFile does).
    virtual bool fileExists(const std::string& path) = 0;
    // True when the path is an existing directory in which this process
    // may create files (a read-only file system counts as not writable).
    virtual bool isWritableDirectory(const std::string& path) = 0;
    // The folder of temporary files: $TMPDIR, else /tmp.
    virtual std::string getTempDirectory() = 0;
    // A new empty file "ZRR..." in the folder of temporary files, or "" on
    // failure.
    virtual std::string getTempFileName() = 0;
    // A new empty file in the folder of temporary files, open for reading
    // and writing and closed on exec, whose name is removed at once: its
    // space is freed when the descriptor is closed, however the process
    // ends. The caller closes it; -1 on failure.
    virtual int createTempFile() = 0;
    // The identity of an existing file or directory, whatever path names it
    // (links, "./", "a/../"); false when there is none.
    virtual bool getFileIdentity(const std::string& path, FileIdentity& identity) = 0;
    // A new empty file in the folder of `path` whose name ends with the name
    // of `path` (so it keeps its extension), made with the permissions a
    // new file gets; "" on failure. For writing a file whole before it
    // replaces `path` with renameFile.
    virtual std::string createFileBeside(const std::string& path) = 0;
    // Moves `from` to `to` within one file system, replacing `to` at once.
    virtual bool renameFile(const std::string& from, const std::string& to) = 0;

    // Resolves a path that begins with "." or ".." against the current
    // directory into an absolute directory path ending in "/"; "." and ".."
    // after the first ordinary component are dropped, not applied. Any other
    // path gives false. Backslashes become slashes in either case.
    static bool makeAbsolutePath(std::string& path);

protected:
    // Never deleted through this interface.
    ~FileSystemUtilities() = default;
};

} // namespace zr
