#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

namespace {

class ProcessTest : public ::testing::Test {
protected:
    // Re-run the test binary for each child rather than fork a process that
    // may already have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The write must reach the hardware as a fault, not stop at the undefined
// behaviour check of a sanitizer build.
__attribute__((no_sanitize("undefined"))) void nullWrite()
{
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

TEST_F(ProcessTest, CrashHandlerExitsWithStatus5)
{
    struct Case {
        const char* name;
        void (*crash)();
    };
    const Case cases[] = {
        {"null write", &nullWrite},
        {"SIGSEGV", [] { raise(SIGSEGV); }},
        {"SIGBUS", [] { raise(SIGBUS); }},
        {"SIGFPE", [] { raise(SIGFPE); }},
        {"SIGILL", [] { raise(SIGILL); }},
        {"terminate", [] { std::terminate(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                zr::installCrashHandler(true);
                c.crash();
            },
            ::testing::ExitedWithCode(5), "")
            << c.name;
    }
}

TEST_F(ProcessTest, RemovedCrashHandlerRestoresDefaults)
{
    EXPECT_EXIT(
        {
            zr::installCrashHandler(true);
            zr::installCrashHandler(false);
            raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(
        {
            std::set_terminate([] { _exit(9); });
            zr::installCrashHandler(true);
            zr::installCrashHandler(false);
            std::terminate();
        },
        ::testing::ExitedWithCode(9), "");
}

TEST_F(ProcessTest, PriorityLevels)
{
    // In a child: lowering the priority cannot be undone without privileges.
    EXPECT_EXIT(
        {
            const int before = getpriority(PRIO_PROCESS, 0);
            for (int level : {-1, 3, 100}) {
                zr::setProcessPriority(level);
                if (getpriority(PRIO_PROCESS, 0) != before) {
                    _exit(1);
                }
            }
            zr::setProcessPriority(0);
            _exit(getpriority(PRIO_PROCESS, 0) == 10 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SleepTest, WholeMilliseconds)
{
    struct Case {
        float seconds;
        uint32_t milliseconds;
    };
    const Case cases[] = {
        {0.0015f, 1},      {0.0f, 0},     {0.0009f, 0},       {0.001f, 1},
        {0.25f, 250},      {2.5f, 2500},  {-1.0f, 0},         {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e12f, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zr::sleepMilliseconds(c.seconds), c.milliseconds) << c.seconds;
    }
}

TEST(SleepTest, SleepsAtLeastTheMilliseconds)
{
    const auto start = std::chrono::steady_clock::now();
    zr::sleepSeconds(0.0015f);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
    zr::sleepSeconds(0.0f);
}

// The room left under a lowered limit on open files: the limit less the
// descriptors open below it, one less for each file opened.
TEST(DescriptorsTest, LeftAreTheLimitLessThoseOpen)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    uint64_t open = 0;
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            ++open;
            highest = fd;
        }
    }
    // Five above the highest open descriptor.
    const rlim_t limit = rlim_t(highest) + 6;
    const rlimit lowered{limit, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const uint64_t before = zr::descriptorsLeft();
    const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const uint64_t after = zr::descriptorsLeft();
    if (extra >= 0) {
        close(extra);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(before, uint64_t(limit) - open);
    EXPECT_GE(extra, 0);
    EXPECT_EQ(after, before - 1);
}

} // namespace
