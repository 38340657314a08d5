// Runs the built thequarn in a child process, without a shell, and collects
// its standard output and exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace apptest {

struct ProgramRun {
    std::string output;
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
    // The signal that ended the program, or 0 when it exited.
    int signal = 0;
    // True when the program outlived its time limit and was killed; the
    // test has failed then.
    bool timedOut = false;
    // The child's peak resident memory in KiB.
    long peakKiB = 0;
};

// How long a run may take before it is killed as hung, in seconds.
constexpr int DEFAULT_TIME_LIMIT = 300;

// What the child changes about itself before it starts the program.
struct ChildSetup {
    // When not 0, the child may run only on the first `cpus` processors of
    // the test's own affinity set.
    int cpus = 0;
    // When not 0, the child's address space limit in bytes.
    unsigned long long addressSpace = 0;
    // When not 0, the number of descriptors the child may have open
    // (RLIMIT_NOFILE); it then starts with only the standard three open.
    unsigned long long openFiles = 0;
    // When not 0, the largest file the child may make, in bytes; the
    // program ignores SIGXFSZ, so a larger one fails with EFBIG.
    unsigned long long fileSize = 0;
    // Run as the unprivileged user "nobody" when the test runs as root (a
    // child that cannot switch, or that cannot reach the program or the
    // working folder as that user, exits with CHILD_SETUP_FAILED). The
    // built program is run from a link or copy in an open folder, as a
    // checkout may lie below a folder closed to other users.
    bool unprivileged = false;
    // When not 0, how many processes and threads the child's user may have
    // (the limit binds only an unprivileged user).
    unsigned long long processes = 0;
    // When `bindSource` is not empty: in a mount namespace of the child's
    // own, the file `bindSource` mounted over `bindTarget` (a child that
    // cannot do so exits with CHILD_SETUP_FAILED).
    std::string bindSource;
    std::string bindTarget;
    // When `mountType` is not empty: in a mount namespace of the child's
    // own, a new file system of that type ("tracefs") mounted on the folder
    // `mountTarget` (a child that cannot do so exits with
    // CHILD_SETUP_FAILED).
    std::string mountType;
    std::string mountTarget;
    // Signals the child ignores, and signals it takes as by default, before
    // it starts the program: a child inherits what the test was started to
    // ignore (SIGINT and SIGQUIT in a job started in the background).
    std::vector<int> ignoredSignals;
    std::vector<int> defaultSignals;
    // When not -1, the child's file mode creation mask (umask); else the
    // test's.
    int fileModeMask = -1;
    // Variables added to the child's environment, "NAME=value".
    std::vector<std::string> environment;
    // Seconds after which the child is killed and the test fails.
    int timeLimit = DEFAULT_TIME_LIMIT;
    // Called on a thread of the test while the child runs, with its process
    // id; the run is over only once this has returned.
    std::function<void(int pid)> whileRunning;
};

// The exit status of a child that could not apply its setup.
constexpr int CHILD_SETUP_FAILED = 126;

// `cpus`: when not 0, the child may run only on the first `cpus` processors
// of the test's own affinity set.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& workingDirectory, int cpus = 0);
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& workingDirectory,
                      const ChildSetup& setup);

// Whether the program starts at all (`-xs`, in a folder of its own) under
// `limited`: a sanitizer build reserves more address space than the limits
// of the memory tests allow. A test that cannot start it so skips.
bool programStartsUnder(const ChildSetup& limited);

// Runs another program, found by its absolute path.
ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory);
ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory, const ChildSetup& setup);

// The processors the test may run on.
int availableCpus();

} // namespace apptest
