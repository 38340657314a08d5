#include "platform/log.h"

#include "platform/outputcheck.h"
#include "platform/outputfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

#include <string>

namespace {

using zr::Logger;
using zr::logMessage;

// Restores the default masks and switches the debug file off, so that every
// test starts from the logger's initial state.
class LogTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        Logger& logger = Logger::instance();
        logger.setLevelEnabled(0xffffffffu, false);
        logger.setLevelEnabled(zr::LOG_PROGRESS | zr::LOG_WARNING | zr::LOG_INFO | zr::LOG_BENCH
                                   | zr::LOG_ERROR,
                               true);
        logger.setDebugFile("");
    }
};

TEST_F(LogTest, ProgressOnGeneralChannelIsTaggedLine)
{
    zrtest::StdoutCapture out;
    logMessage(4, 6, "x");
    EXPECT_EQ(out.text(), "[PROGRESS] x\n");
}

TEST_F(LogTest, EveryLevelHasItsElevenCharacterTag)
{
    Logger::instance().setLevelEnabled(0xffffffffu, true);
    const struct {
        uint32_t level;
        const char* line;
    } cases[] = {
        {zr::LOG_DEBUG, "[DEBUG]    a 7\n"},   {zr::LOG_VERBOSE, "[VERBOSE]  a 7\n"},
        {zr::LOG_PROGRESS, "[PROGRESS] a 7\n"}, {zr::LOG_WARNING, "[WARNING]  a 7\n"},
        {zr::LOG_INFO, "[INFO]     a 7\n"},    {zr::LOG_BENCH, "[BENCH]    a 7\n"},
        {zr::LOG_ERROR, "[ERROR]    a 7\n"},   {3, "[UNKNOWN]  a 7\n"},
        {128, "[UNKNOWN]  a 7\n"},             {0x80000000u, "[UNKNOWN]  a 7\n"},
    };
    for (const auto& c : cases) {
        zrtest::StdoutCapture out;
        logMessage(c.level, 0, "a %d", 7);
        EXPECT_EQ(out.text(), c.line) << "level " << c.level;
    }
}

TEST_F(LogTest, DefaultMasksHideDebugAndVerboseOnEveryChannel)
{
    zrtest::StdoutCapture out;
    for (int channel = 0; channel < 8; ++channel) {
        logMessage(zr::LOG_DEBUG, channel, "debug");
        logMessage(zr::LOG_VERBOSE, channel, "verbose");
        logMessage(3, channel, "both");
        logMessage(128, channel, "unknown");
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(LogTest, LevelBitsAreSwitchedOnAndOff)
{
    Logger& logger = Logger::instance();
    {
        zrtest::StdoutCapture out;
        logger.setLevelEnabled(zr::LOG_DEBUG, true);
        logMessage(zr::LOG_DEBUG, 0, "d0");
        logMessage(zr::LOG_DEBUG, 7, "d7");
        logMessage(3, 6, "two bits");
        logMessage(zr::LOG_VERBOSE, 6, "still off");
        EXPECT_EQ(out.text(), "[DEBUG]    d0\n[DEBUG]    d7\n[UNKNOWN]  two bits\n");
    }
    {
        zrtest::StdoutCapture out;
        logMessage(128, 6, "before");
        logger.setLevelEnabled(128, true);
        logMessage(128, 6, "after");
        EXPECT_EQ(out.text(), "[UNKNOWN]  after\n");
    }
    {
        zrtest::StdoutCapture out;
        logger.setLevelEnabled(zr::LOG_ERROR, false);
        logMessage(zr::LOG_ERROR, 6, "silent");
        logMessage(zr::LOG_INFO, 6, "shown");
        EXPECT_EQ(out.text(), "[INFO]     shown\n");
    }
}

TEST_F(LogTest, ChannelOutsideRangeWritesNothing)
{
    zrtest::StdoutCapture out;
    logMessage(zr::LOG_ERROR, -1, "low");
    logMessage(zr::LOG_ERROR, 8, "high");
    Logger::instance().write(zr::LOG_ERROR, 8, "direct");
    EXPECT_EQ(out.text(), "");
}

TEST_F(LogTest, LongMessageIsCutAt4095Characters)
{
    const std::string text(5000, 'q');
    zrtest::StdoutCapture out;
    logMessage(zr::LOG_INFO, 6, "%s", text.c_str());
    EXPECT_EQ(out.text(), "[INFO]     " + text.substr(0, 4095) + "\n");
}

// Chosen, the debug file is written only once it opens: then the banner and
// the lines kept meanwhile come first, in order, then every later line.
TEST_F(LogTest, DebugFileGetsBannerAndEveryLineOnceItOpens)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("debug.out");
    const std::string banner = " +++++++++++++++ VANTOR RENDERER DEBUG MESSAGES +++++++++++ \n";
    Logger& logger = Logger::instance();
    {
        zrtest::StdoutCapture out;
        logger.setDebugFile(path);
        logMessage(zr::LOG_INFO, 6, "first %s", "line");
        logMessage(zr::LOG_DEBUG, 6, "hidden");
        EXPECT_FALSE(std::filesystem::exists(path));
        logger.openDebugFile();
        logMessage(zr::LOG_ERROR, 3, "second");
        EXPECT_EQ(out.text(), "[INFO]     first line\n[ERROR]    second\n");
    }
    EXPECT_EQ(zrtest::readFile(path), banner + "[INFO]     first line\n[ERROR]    second\n");

    // Chosen again, it is appended to.
    logger.setDebugFile(path);
    logger.openDebugFile();
    {
        zrtest::StdoutCapture out;
        logMessage(zr::LOG_WARNING, 6, "third");
        // Opened twice, it is written once.
        logger.openDebugFile();
    }
    EXPECT_EQ(zrtest::readFile(path),
              banner + "[INFO]     first line\n[ERROR]    second\n" + banner + "[WARNING]  third\n");

    // A file chosen but never opened is never written.
    const std::string unopened = dir.file("unopened.out");
    {
        zrtest::StdoutCapture out;
        logger.setDebugFile(unopened);
        logMessage(zr::LOG_ERROR, 6, "kept in memory only");
        logger.setDebugFile("");
    }
    EXPECT_FALSE(std::filesystem::exists(unopened));
}

// Lines kept before a debug file is chosen (those of the reading of the
// configuration that chooses it) go into it; without one they are dropped.
TEST_F(LogTest, LinesKeptBeforeTheDebugFileIsChosenGoIntoIt)
{
    zrtest::TempDir dir;
    const std::string banner = " +++++++++++++++ VANTOR RENDERER DEBUG MESSAGES +++++++++++ \n";
    Logger& logger = Logger::instance();
    const std::string path = dir.file("debug.out");
    const std::string other = dir.file("other.out");
    {
        zrtest::StdoutCapture out;
        logMessage(zr::LOG_INFO, 6, "before");
        logger.keepLines();
        logMessage(zr::LOG_WARNING, 6, "while reading");
        logger.setDebugFile(path);
        logMessage(zr::LOG_INFO, 6, "chosen");
        logger.openDebugFile();

        logger.setDebugFile("");
        logger.keepLines();
        logMessage(zr::LOG_INFO, 6, "dropped");
        logger.setDebugFile("");
        logger.setDebugFile(other);
        logger.openDebugFile();
    }
    EXPECT_EQ(zrtest::readFile(path), banner + "[WARNING]  while reading\n[INFO]     chosen\n");
    EXPECT_EQ(zrtest::readFile(other), banner);
}

// A debug file that cannot be opened is told with its reason; the lines go
// on to the standard output as before.
TEST_F(LogTest, UnopenableDebugFileLeavesStdoutUnchanged)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("missing/debug.out");
    Logger& logger = Logger::instance();
    zrtest::StdoutCapture out;
    logger.setDebugFile(path);
    EXPECT_FALSE(logger.openDebugFile());
    logMessage(zr::LOG_INFO, 6, "still here");
    EXPECT_EQ(out.text(), "[ERROR]    Could not write " + path + ": No such file or directory\n"
                          "[INFO]     still here\n");
    EXPECT_EQ(logger.getDebugFile(), path);
}

// What the registered output check does in a row below.
std::function<bool(const std::string&)> g_onCheck;

bool rowCheck(const std::string& path, const zr::OutputTarget&)
{
    return !g_onCheck || g_onCheck(path);
}

// The debug file is resolved, checked and opened as every output is: a link
// of the user's own is followed, a name the run's check refuses, a link
// another user planted in a sticky folder, or a link or file put at the
// name after the check (the check's call holds that moment open) is not
// written, and the failure is logged with its reason, as is any other
// failure to open it.
TEST_F(LogTest, TheDebugFileIsOpenedAsEveryOutputIs)
{
    const std::string banner = " +++++++++++++++ VANTOR RENDERER DEBUG MESSAGES +++++++++++ \n";
    const struct {
        const char* name;
        // Prepares the folder; the debug file's path.
        std::function<std::string(const zrtest::TempDir&)> setUp;
        // Run by the check, with the path; false refuses it.
        std::function<bool(const std::string&)> onCheck;
        bool opens;
        // The reason logged when it does not open.
        const char* reason;
        bool needsRoot;
        // The check renames the user's file "swapped" over the name.
        bool swaps = false;
        // What another user planted, which a line before names as refused
        // ("the link "); null for none.
        const char* planted = nullptr;
    } cases[] = {
        {"a new file", [](const zrtest::TempDir& dir) { return dir.file("debug.out"); }, nullptr, true, "", false},
        {"a link of the user's own to an earlier log",
         [](const zrtest::TempDir& dir) {
             dir.write("earlier.out", "earlier\n");
             EXPECT_EQ(symlink("earlier.out", dir.file("debug.out").c_str()), 0);
             return dir.file("debug.out");
         },
         nullptr, true, "", false},
        {"a name the check refuses", [](const zrtest::TempDir& dir) { return dir.file("debug.out"); },
         [](const std::string&) { return false; }, false, "File exists", false},
        {"a link put at a new name after the check",
         [](const zrtest::TempDir& dir) { return dir.file("debug.out"); },
         [](const std::string& path) {
             EXPECT_EQ(symlink("victim", path.c_str()), 0);
             return true;
         },
         false, "it was replaced after it was checked", false},
        {"a file renamed over the name after the check",
         [](const zrtest::TempDir& dir) {
             dir.write("debug.out", "earlier\n");
             dir.write("swapped", "the user's own\n");
             return dir.file("debug.out");
         },
         [](const std::string& path) {
             const std::string folder = path.substr(0, path.rfind('/') + 1);
             EXPECT_EQ(rename((folder + "swapped").c_str(), path.c_str()), 0);
             return true;
         },
         false, "it was replaced after it was checked", false, true},
        {"a folder", [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("debug.out").c_str(), 0777), 0);
             return dir.file("debug.out");
         },
         nullptr, false, "Is a directory", false},
        {"a link another user planted in a sticky folder",
         [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("shared").c_str(), 01777), 0);
             EXPECT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
             EXPECT_EQ(symlink("../victim", dir.file("shared/debug.out").c_str()), 0);
             EXPECT_EQ(lchown(dir.file("shared/debug.out").c_str(), 65534, 65534), 0);
             return dir.file("shared/debug.out");
         },
         nullptr, false, "Permission denied", true, false, "the link "},
        // Appended to, it would keep its owner, who reads the run's log.
        {"a file another user planted in a sticky folder",
         [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("shared").c_str(), 01777), 0);
             EXPECT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
             const std::string planted = dir.write("shared/debug.out", "planted\n");
             EXPECT_EQ(chmod(planted.c_str(), 0666), 0);
             EXPECT_EQ(chown(planted.c_str(), 65534, 65534), 0);
             return planted;
         },
         nullptr, false, "Permission denied", true, false, "the file "},
    };
    Logger& logger = Logger::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": another user's link needs root\n";
            continue;
        }
        zrtest::TempDir dir;
        const std::string victim = dir.write("victim", "the user's own\n");
        const std::string path = c.setUp(dir);
        const std::string before = std::filesystem::is_regular_file(path) ? zrtest::readFile(path) : "";
        g_onCheck = c.onCheck;
        zr::setOutputTargetCheck(rowCheck);
        bool opened;
        std::string text;
        {
            zrtest::StdoutCapture out;
            logger.setDebugFile(path);
            logMessage(zr::LOG_INFO, 6, "kept");
            opened = logger.openDebugFile();
            logMessage(zr::LOG_INFO, 6, "after");
            logger.setDebugFile("");
            text = out.text();
        }
        zr::setOutputTargetCheck(nullptr);
        g_onCheck = nullptr;
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(zrtest::readFile(victim), "the user's own\n");
        if (c.opens) {
            EXPECT_EQ(text, "[INFO]     kept\n[INFO]     after\n");
            EXPECT_EQ(zrtest::readFile(path), before + banner + "[INFO]     kept\n[INFO]     after\n");
        } else if (c.planted) {
            // Why, whose and which rule, then the writer's own line.
            const std::string why = "[INFO]     kept\n[ERROR]    Cannot write " + path + ": " + c.planted + path
                                    + " belongs to ";
            const std::string stuck = "[ERROR]    Could not write " + path + ": " + c.reason + "\n[INFO]     after\n";
            EXPECT_EQ(text.substr(0, why.size()), why) << text;
            EXPECT_TRUE(zrtest::contains(text, "(uid 65534) and is in " + dir.file("shared")
                                                   + ", a sticky folder that every user may write")) << text;
            EXPECT_EQ(zrtest::occurrences(text, "[ERROR]"), 2u) << text;
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), stuck.size())), stuck);
            EXPECT_EQ(zrtest::readFile(path), before);
        } else {
            EXPECT_EQ(text, "[INFO]     kept\n[ERROR]    Could not write " + path + ": " + c.reason
                                + "\n[INFO]     after\n");
            // Whatever holds the name now is left as it is.
            if (std::filesystem::is_regular_file(path) && !std::filesystem::is_symlink(path)) {
                EXPECT_EQ(zrtest::readFile(path), c.swaps ? "the user's own\n" : before);
            }
        }
    }
}

} // namespace
