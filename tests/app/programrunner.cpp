#include "programrunner.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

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
    if (!setup.bindSource.empty()
        && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(setup.bindSource.c_str(), setup.bindTarget.c_str(), nullptr, MS_BIND, nullptr) != 0)) {
        return false;
    }
    if (!setup.mountType.empty()
        && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", setup.mountTarget.c_str(), setup.mountType.c_str(), 0, nullptr) != 0)) {
        return false;
    }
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
    }
    if (setup.openFiles != 0) {
        // Only the standard descriptors stay open, as in a program a shell
        // starts: what the test holds takes none of the child's room.
        rlimit before{};
        const int highest =
            getrlimit(RLIMIT_NOFILE, &before) == 0 && before.rlim_cur < 65536 ? int(before.rlim_cur) : 65536;
        for (int fd = 3; fd < highest; ++fd) {
            close(fd);
        }
        const rlimit limit{static_cast<rlim_t>(setup.openFiles), static_cast<rlim_t>(setup.openFiles)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return false;
        }
    }
    if (setup.unprivileged && geteuid() == 0) {
        const gid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            return false;
        }
    }
    if (setup.fileModeMask != -1) {
        umask(mode_t(setup.fileModeMask));
    }
    for (const int signal : setup.ignoredSignals) {
        std::signal(signal, SIG_IGN);
    }
    for (const int signal : setup.defaultSignals) {
        std::signal(signal, SIG_DFL);
    }
    // Signals that dump core must leave no core file in the fixture.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (setup.processes != 0) {
        const rlimit limit{static_cast<rlim_t>(setup.processes), static_cast<rlim_t>(setup.processes)};
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
            return false;
        }
    }
    return true;
}

// The program as the unprivileged child runs it: the built one where a
// folder on its way is closed to other users (a checkout below root's 0700
// home) cannot be reached by that child, so root runs it from a link or a
// copy in an open folder of the test's own, made once and removed when the
// test ends. "" when none could be made.
class ReachableProgram {
public:
    ~ReachableProgram()
    {
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

    const std::string& of(const std::string& program)
    {
        if (m_tried) {
            return m_program;
        }
        m_tried = true;
        std::error_code error;
        const std::string pattern = (std::filesystem::temp_directory_path(error) / "thequarn-program-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (error || !mkdtemp(name.data())) {
            return m_program;
        }
        m_folder = name.data();
        const std::string placed = m_folder + "/thequarn";
        const bool made = link(program.c_str(), placed.c_str()) == 0
                          || std::filesystem::copy_file(program, placed, error);
        if (made && chmod(m_folder.c_str(), 0755) == 0 && chmod(placed.c_str(), 0755) == 0) {
            m_program = placed;
        }
        return m_program;
    }

private:
    bool m_tried = false;
    std::string m_folder;
    std::string m_program;
};

ReachableProgram& reachableProgram()
{
    static ReachableProgram program;
    return program;
}

} // namespace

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

ProgramRun runCommand(const std::string& given, const std::vector<std::string>& args,
                      const std::string& workingDirectory, const ChildSetup& setup)
{
    ProgramRun run;
    std::string program = given;
    if (setup.unprivileged && geteuid() == 0 && given == THEQUARN_BIN) {
        const std::string& reachable = reachableProgram().of(given);
        program = reachable.empty() ? given : reachable;
    }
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
    // Made before the fork: the child of a threaded test may not allocate.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry(*variable);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(setup.environment.begin(), setup.environment.end(),
            [&name](const std::string& added) { return added.compare(0, name.size() + 1, name + "=") == 0; });
        if (!replaced) {
            variables.push_back(entry);
        }
    }
    variables.insert(variables.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (!setUpChild(setup)) {
            _exit(CHILD_SETUP_FAILED);
        }
        // A folder closed to the unprivileged user on the way to the
        // program or the working folder (a checkout below a private home or
        // temporary folder) keeps it from running the program here.
        if (setup.unprivileged && geteuid() != 0
            && (access(program.c_str(), X_OK) != 0 || access(workingDirectory.c_str(), X_OK) != 0)) {
            _exit(CHILD_SETUP_FAILED);
        }
        if (chdir(workingDirectory.c_str()) != 0) {
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        return run;
    }
    std::thread watcher;
    if (setup.whileRunning) {
        watcher = std::thread(setup.whileRunning, static_cast<int>(child));
    }
    // A hung child is killed at its time limit, so that it fails its test
    // instead of stalling the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeLimit);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    // The pipe closes when the program ends, or earlier when it closes its
    // standard output: the wait keeps to the deadline as well.
    pid_t waited;
    while ((waited = wait4(child, &status, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            kill(child, SIGKILL);
            waited = wait4(child, &status, 0, &usage);
            break;
        }
        usleep(10000);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    if (waited == child) {
        run.peakKiB = usage.ru_maxrss;
        if (WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status) && !run.timedOut) {
            run.signal = WTERMSIG(status);
        }
    }
    if (run.timedOut) {
        ADD_FAILURE() << program << " was still running after " << setup.timeLimit << " s and was killed; its output:\n"
                      << run.output;
    }
    return run;
}

bool programStartsUnder(const ChildSetup& limited)
{
    zrtest::TempDir dir;
    return runProgram({"-xs"}, dir.path(), limited).status == 0;
}

} // namespace apptest
