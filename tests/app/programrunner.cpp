#include "programrunner.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace apptest {

namespace {

void restrictCpus(int cpus)
{
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof(current), &current) != 0) {
        return;
    }
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
            CPU_SET(cpu, &wanted);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof(wanted), &wanted);
}

// Applies the setup in the child; false when it cannot.
bool setUpChild(const ChildSetup& setup)
{
    if (setup.cpus > 0) {
        restrictCpus(setup.cpus);
    }
    if (setup.addressSpace != 0) {
        const rlimit limit{static_cast<rlim_t>(setup.addressSpace), static_cast<rlim_t>(setup.addressSpace)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return false;
        }
    }
    if (setup.fileSize != 0) {
        const rlimit limit{static_cast<rlim_t>(setup.fileSize), static_cast<rlim_t>(setup.fileSize)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return false;
        }
        // Ignored signals stay ignored across exec.
        signal(SIGXFSZ, SIG_IGN);
    }
    if (setup.unprivileged && geteuid() == 0) {
        const gid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            return false;
        }
    }
    if (setup.processes != 0) {
        const rlimit limit{static_cast<rlim_t>(setup.processes), static_cast<rlim_t>(setup.processes)};
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory, const ChildSetup& setup);

int availableCpus()
{
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof(current), &current) != 0) {
        return 1;
    }
    return CPU_COUNT(&current);
}

ProgramRun runProgram(const std::vector<std::string>& args, const std::string& workingDirectory, int cpus)
{
    ChildSetup setup;
    setup.cpus = cpus;
    return runCommand(THEQUARN_BIN, args, workingDirectory, setup);
}

ProgramRun runProgram(const std::vector<std::string>& args, const std::string& workingDirectory,
                      const ChildSetup& setup)
{
    return runCommand(THEQUARN_BIN, args, workingDirectory, setup);
}

ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory)
{
    return runCommand(program, args, workingDirectory, ChildSetup());
}

ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory, const ChildSetup& setup)
{
    ProgramRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return run;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (!setUpChild(setup)) {
            _exit(CHILD_SETUP_FAILED);
        }
        if (chdir(workingDirectory.c_str()) != 0) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        return run;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) {
        run.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) == child) {
        run.peakKiB = usage.ru_maxrss;
        if (WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
    }
    return run;
}

} // namespace apptest
