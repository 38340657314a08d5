// Output files written whole or not at all. The bytes go to a temporary file
// beside the final name, ".ZRR<pid>-<tag>-<n>-<name>" (the tag a random part
// of this process's own), which is renamed over the
// final name only once the writer has closed it complete; an output dropped
// before that is removed, and an earlier file of the final name stays as it
// was. Every writer of the system opens its outputs through this type.
#pragma once

#include <cstdio>
#include <string>

namespace zr {

class OutputFile {
public:
    // Creates the temporary file, empty, with the permissions of the file it
    // will replace (a new file's when there is none). A final name that is a
    // symbolic link is followed: the file it names is the one replaced. A
    // final name that exists but is no regular file (a device, a pipe) is
    // written in place, as no rename may replace it. isOpen() tells whether
    // this worked; errno then holds the reason.
    explicit OutputFile(const std::string& path);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // True from a successful construction until commit or discard.
    bool isOpen() const { return m_fd >= 0 || m_streamTaken; }
    // The final name as given.
    const std::string& path() const { return m_path; }
    // The file the bytes go to, for libraries that open files by name: the
    // temporary file, or the final file itself when it is written in place.
    const std::string& writePath() const { return m_writePath; }

    // The open file as a C stream for writing, at most once; null when the
    // file is not open or was taken already. The caller closes it with
    // fclose before commit.
    std::FILE* takeStream();

    // Puts the file under its final name. False, with errno set, when the
    // rename fails (the temporary file is then removed) or the file is not
    // open. Closes the descriptor when no stream was taken.
    bool commit();
    // Removes the temporary file; the final name keeps what it held.
    void discard();

private:
    void release();

    std::string m_path;
    std::string m_target;    // the final name after following links
    std::string m_writePath; // the temporary name, or m_target in place
    int m_fd = -1;
    bool m_streamTaken = false;
    bool m_inPlace = false;
    void* m_slot = nullptr; // the entry in the list of open temporary files
};

// Removes every temporary file that an OutputFile holds open at this moment.
// Only async-signal-safe calls: it is meant for the handler of a signal that
// ends the process.
void removeOpenOutputFiles();

// For the thread that ends the process: waits for a temporary file being
// created, committed or removed (a few seconds at most), stops every later
// one for good (they wait until the process has ended), and removes every
// temporary file open now.
void closeOutputFiles();

// The number of temporary files open under OutputFile now.
int openOutputFileCount();

} // namespace zr
