#include "platform/log.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(LogTest, UnopenableDebugFileLeavesStdoutUnchanged)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("missing/debug.out");
    Logger& logger = Logger::instance();
    zrtest::StdoutCapture out;
    logger.setDebugFile(path);
    logger.openDebugFile();
    logMessage(zr::LOG_INFO, 6, "still here");
    EXPECT_EQ(out.text(), "[INFO]     still here\n");
    EXPECT_EQ(logger.getDebugFile(), path);
}

} // namespace
