// Runs the built thequarn in a child process, without a shell, and collects
// its standard output and exit status.
#pragma once

#include <string>
#include <vector>

namespace apptest {

struct ProgramRun {
    std::string output;
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
};

// `cpus`: when not 0, the child may run only on the first `cpus` processors
// of the test's own affinity set.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& workingDirectory, int cpus = 0);

// Runs another program, found by its absolute path.
ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory);

// The processors the test may run on.
int availableCpus();

} // namespace apptest
