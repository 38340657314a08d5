// The preview window on a virtual X server of the test's own: its size, its
// pixels against the written image, and Esc and closing it.
#include "examplebake.h"
#include "programrunner.h"

#include "schema/colorcorrectionsettings.h"
#include "schema/gisettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using zrtest::contains;

// Forks and execs; `outFd`, when not null, receives the read end of the
// child's standard output. The child gets `keepFd` (when not -1) open.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
    int* outFd, int keepFd = -1)
{
    int pipeFds[2] = {-1, -1};
    if (outFd && pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (outFd) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
        } else {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (!directory.empty() && chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        (void)keepFd;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (outFd) {
        close(pipeFds[1]);
        *outFd = pipeFds[0];
    }
    return pid;
}

// An Xvfb of the test's own, which tells its display number when it is
// ready; DISPLAY points to it while it lives.
class XServer {
public:
    XServer()
    {
        const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        for (const char* path : candidates) {
            if (access(path, X_OK) == 0) {
                program = path;
            }
        }
        int fds[2];
        if (program.empty() || pipe(fds) != 0) {
            return;
        }
        pid = spawn(program,
            {"-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"}, "", nullptr,
            fds[1]);
        close(fds[1]);
        std::string number;
        pollfd waitFor{fds[0], POLLIN, 0};
        char c;
        while (poll(&waitFor, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display = ":" + number;
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        unsetenv("DISPLAY");
    }
    bool ready() const { return !display.empty(); }

private:
    std::string program;
    pid_t pid = -1;
    std::string display;
};

// The program running in the background, its output read as it comes.
class ProgramProcess {
public:
    ProgramProcess(const std::vector<std::string>& args, const std::string& directory)
    {
        pid = spawn(THEQUARN_BIN, args, directory, &out);
    }
    ~ProgramProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            close(out);
        }
    }

    // True once the output holds `text`; false when the program ended or
    // the seconds passed first.
    bool waitFor(const std::string& text, int seconds)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!contains(output, text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd ready{out, POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, int(left)) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            output.append(buffer, size_t(n));
        }
        return true;
    }

    // The exit status once the program ended within the seconds, else -1
    // (the program is then killed).
    int finish(int seconds)
    {
        waitFor("\x01never", seconds);
        const auto end = Clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                return -1;
            }
            usleep(10000);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output;

private:
    pid_t pid = -1;
    int out = -1;
};

std::string probe(const std::vector<std::string>& args)
{
    const apptest::ProgramRun run = apptest::runCommand(XWINDOWPROBE_BIN, args, "/");
    return run.status == 0 ? run.output : std::string();
}

// Waits until the probe answers, then returns the answer.
std::string probeUntil(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& done,
    int seconds)
{
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::string answer;
    while (Clock::now() < end) {
        answer = probe(args);
        if (done(answer)) {
            break;
        }
        usleep(100000);
    }
    return answer;
}

class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.ready()) {
            GTEST_SKIP() << "no Xvfb to show the preview on";
        }
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    }

    // The example bake at the size, with GI as asked, then changed by
    // `edit`.
    std::vector<std::string> bakeArgs(int width, int height, bool gi, const std::vector<std::string>& extra,
        const std::function<void(zr::ZRConfigBase&)>& edit = nullptr)
    {
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&](zr::ZRConfigBase& c) {
            c.frameSettings.resolution.value = zr::Vec2<int>(width, height);
            c.frameSettings.outputCorrection.colorCorrection.setValue(zr::ColorCorrection::None);
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = 2;
            c.giSettings.enableGI.value = gi;
            if (edit) {
                edit(c);
            }
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room"});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Waits for `line`, then sends the probe's action: the run must end
    // aborted (status 199) within seconds, before `later` was logged.
    // `edit` makes the stage of `line` last long enough (tens of seconds
    // undisturbed) that the action arrives while it runs.
    void abortAt(const std::string& line, const std::string& later, const std::string& action,
        const std::function<void(zr::ZRConfigBase&)>& edit);

    XServer server;
    zrtest::TempDir dir;
};

TEST_F(PreviewWindow, ShowsTheBakedImageUntilEsc)
{
    ProgramProcess run(bakeArgs(48, 32, false, {"-t"}), dir.path());
    ASSERT_TRUE(run.waitFor("Done rendering!", 50)) << run.output;
    EXPECT_FALSE(contains(run.output, "Preview window could not be opened")) << run.output;
    EXPECT_EQ(probeUntil({"size"}, [](const std::string& a) { return a == "48 32\n"; }, 10), "48 32\n");
    int width = 0;
    int height = 0;
    const std::vector<unsigned char> image = apptest::readTgaRgb(dir.file("out/room_lightmap_tpIllumination.tga"),
        width, height);
    ASSERT_EQ(image.size(), size_t(48 * 32 * 3));
    // The preview redraws four times a second: grab until it shows the
    // image, each byte within 2 levels.
    const std::string grabbed = dir.file("grab.rgb");
    int worst = 256;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (worst > 2 && Clock::now() < end) {
        probe({"grab", grabbed});
        const std::string shown = zrtest::readFile(grabbed);
        if (shown.size() != image.size()) {
            continue;
        }
        worst = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            worst = std::max(worst, std::abs(int(static_cast<unsigned char>(shown[i])) - int(image[i])));
        }
    }
    EXPECT_LE(worst, 2);
    // Esc after the render ends the run successfully.
    probe({"escape"});
    EXPECT_EQ(run.finish(10), 0) << run.output;
}

void PreviewWindow::abortAt(const std::string& line, const std::string& later, const std::string& action,
    const std::function<void(zr::ZRConfigBase&)>& edit)
{
    ProgramProcess run(bakeArgs(1024, 1024, true, {}, edit), dir.path());
    ASSERT_TRUE(run.waitFor(line, 40)) << run.output;
    probeUntil({"size"}, [](const std::string& a) { return !a.empty(); }, 10);
    probe({action});
    EXPECT_EQ(run.finish(15), 199) << run.output;
    EXPECT_FALSE(contains(run.output, later)) << run.output;
    EXPECT_FALSE(contains(run.output, "Done rendering!")) << run.output;
}

// The GI prepasses of a 1024 x 1024 light map.
void longPrepass(zr::ZRConfigBase&) {}

// No prepass; the pass gathers the GI at every texel.
void longPass(zr::ZRConfigBase& c)
{
    c.giSettings.primaryIntegrator.setValue(zr::LightIntegratorType::MonteCarlo);
    c.giSettings.secondaryIntegrator.setValue(zr::LightIntegratorType::None);
}

TEST_F(PreviewWindow, EscInThePrepassAborts)
{
    abortAt("Rendering prepass 1 / ", "[1/1] Rendering lightmap", "escape", longPrepass);
}

TEST_F(PreviewWindow, EscInThePassAborts)
{
    abortAt("[1/1] Rendering lightmap", "Successfully executed command Texture Bake", "escape", longPass);
}

// The window is polled while a script's set-up keeps the main thread busy.
TEST_F(PreviewWindow, EscWhileAScriptSetsUpAborts)
{
    const std::string script =
        dir.write("loop.lua", "function setup() while true do end end\nfunction bake() return {0, 0, 0, 0} end\n");
    ProgramProcess run(bakeArgs(32, 32, false, {}, [&script](zr::ZRConfigBase& c) {
        c.textureBakeSettings.renderComponents.lua.value = true;
        c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = script;
    }),
        dir.path());
    probeUntil({"size"}, [](const std::string& a) { return !a.empty(); }, 10);
    probe({"escape"});
    EXPECT_EQ(run.finish(15), 199) << run.output;
    EXPECT_FALSE(contains(run.output, "No valid RenderComponents")) << run.output;
    EXPECT_FALSE(contains(run.output, "[ERROR]    Lua pass")) << run.output;
}

TEST_F(PreviewWindow, ClosingTheWindowAborts)
{
    abortAt("Rendering prepass 1 / ", "[1/1] Rendering lightmap", "close", longPrepass);
}

TEST_F(PreviewWindow, QuitEndsWithoutBeingAsked)
{
    ProgramProcess run(bakeArgs(48, 32, false, {"-q"}), dir.path());
    EXPECT_EQ(run.finish(50), 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Done rendering!")) << run.output;
}

} // namespace
