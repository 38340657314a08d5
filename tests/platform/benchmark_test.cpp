#include "platform/benchmark.h"

#include "platform/thread.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Registered before main, as the system's own benchmarks are.
zr::Benchmark s_staticBenchmark("Static benchmark");

// A thread with the given TLSData (or none), running `work`.
class PlainThread : public zr::ZRThread {
public:
    PlainThread(zr::TLSData* data, std::function<void()> work) : ZRThread(data), m_work(std::move(work)) {}
    ~PlainThread() override { join(); }
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

// The timer tables made by the running test. The registry keeps every table
// to the end of the process, so a test zeroes its own when it ends: a later
// test (or a repetition of this one) then prints none of its times.
std::vector<zr::BenchmarkTable*> s_testTables;

void forgetMeasurements()
{
    for (zr::BenchmarkTable* table : s_testTables) {
        for (zr::Timer& timer : table->timers) {
            timer = zr::Timer();
        }
    }
    s_testTables.clear();
}

// The registry takes at most BenchmarkTable::SIZE benchmarks for the whole
// process, so the tests register theirs once (as function statics) however
// often they run.
class BenchmarkTest : public ::testing::Test {
protected:
    void TearDown() override { forgetMeasurements(); }
};

// A thread with its own TLSData and timer table, running `work`.
class MeasuringThread : public zr::ZRThread {
public:
    explicit MeasuringThread(std::function<void()> work) : ZRThread(&m_data), m_work(std::move(work))
    {
        m_data.benchmarks = zr::createThreadBenchmarks();
        s_testTables.push_back(m_data.benchmarks);
    }
    ~MeasuringThread() override { join(); }
    void run() override { m_work(); }
    zr::BenchmarkTable* table() const { return m_data.benchmarks; }

private:
    zr::TLSData m_data;
    std::function<void()> m_work;
};

void spin(std::chrono::microseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
    }
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// "hh:mm:ss.cc" at the end of `text` (before an optional " (n)") in
// hundredths; -1 when there is none.
long hundredths(const std::string& text, const std::string& prefix)
{
    int h, m, s, c;
    if (text.compare(0, prefix.size(), prefix) != 0 ||
        std::sscanf(text.c_str() + prefix.size(), "%d:%d:%d.%d", &h, &m, &s, &c) != 4) {
        return -1;
    }
    return ((h * 60L + m) * 60 + s) * 100 + c;
}

// The summary lines of benchmark `name`: header, thread lines and total.
std::vector<std::string> block(const std::string& output, const std::string& name)
{
    const std::vector<std::string> all = lines(output);
    std::vector<std::string> result;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "[BENCH]    Benchmark for " + name + ":") {
            for (size_t j = i; j < all.size(); ++j) {
                result.push_back(all[j]);
                if (all[j].rfind("[BENCH]     Total:", 0) == 0) {
                    break;
                }
            }
            break;
        }
    }
    return result;
}

const std::string THREAD_PREFIX = "[BENCH]     : ";
const std::string TOTAL_PREFIX = "[BENCH]     Total:    ";

TEST_F(BenchmarkTest, SummaryOfTwoThreadsInTableOrder)
{
    static zr::Benchmark bench("Two threads");
    // The first table measures twice, the second once; the threads have
    // ended and are gone before the summary.
    auto first = std::make_unique<MeasuringThread>([&] {
        for (int i = 0; i < 2; ++i) {
            zr::ScopedBenchmark scope(bench);
            std::this_thread::sleep_for(15ms);
        }
    });
    auto second = std::make_unique<MeasuringThread>([&] {
        zr::ScopedBenchmark scope(bench);
        std::this_thread::sleep_for(25ms);
    });
    second->start();
    first->start();
    second.reset();
    first.reset();

    zrtest::StdoutCapture out;
    zr::printBenchmarks();
    const std::vector<std::string> summary = block(out.text(), "Two threads");
    ASSERT_EQ(summary.size(), 4u) << out.text();
    EXPECT_EQ(summary[1].substr(summary[1].size() - 4), " (2)");
    EXPECT_EQ(summary[2].substr(summary[2].size() - 4), " (1)");
    const long a = hundredths(summary[1], THREAD_PREFIX);
    const long b = hundredths(summary[2], THREAD_PREFIX);
    const long total = hundredths(summary[3], TOTAL_PREFIX);
    EXPECT_GE(a, 3);
    EXPECT_GE(b, 2);
    // Each line is truncated to hundredths on its own.
    EXPECT_GE(total, a + b);
    EXPECT_LE(total, a + b + 1);
    EXPECT_TRUE(block(out.text(), "Static benchmark").empty());
}

TEST_F(BenchmarkTest, ThreadsUnderAMillisecondAreLeftOut)
{
    static zr::Benchmark mixed("Mixed");
    static zr::Benchmark onlyShort("Only short");
    ASSERT_LT(mixed.getIndex(), zr::BenchmarkTable::SIZE);
    ASSERT_LT(onlyShort.getIndex(), zr::BenchmarkTable::SIZE);
    // A short measurement can be stretched past the threshold by a busy
    // machine; try again then, without the times measured so far.
    for (int attempt = 0; attempt < 5; ++attempt) {
        forgetMeasurements();
        MeasuringThread longThread([&] {
            for (int i = 0; i < 2; ++i) {
                zr::ScopedBenchmark scope(mixed);
                spin(3ms);
            }
        });
        MeasuringThread shortThread([&] {
            zr::ScopedBenchmark a(mixed);
            zr::ScopedBenchmark b(onlyShort);
            spin(500us);
        });
        longThread.start();
        shortThread.start();
        longThread.join();
        shortThread.join();
        const double shortSeconds = shortThread.table()->timers[mixed.getIndex()].getSeconds();
        ASSERT_GT(shortSeconds, 0.0);
        if (shortThread.table()->timers[onlyShort.getIndex()].getSeconds() > 0.001 || shortSeconds > 0.001) {
            continue;
        }

        zrtest::StdoutCapture out;
        zr::printBenchmarks();
        const std::vector<std::string> summary = block(out.text(), "Mixed");
        ASSERT_EQ(summary.size(), 3u) << out.text();
        EXPECT_EQ(summary[1].substr(summary[1].size() - 4), " (2)");
        EXPECT_EQ(hundredths(summary[2], TOTAL_PREFIX), hundredths(summary[1], THREAD_PREFIX));
        EXPECT_TRUE(block(out.text(), "Only short").empty()) << out.text();
        return;
    }
    GTEST_SKIP() << "the machine is too busy to measure half a millisecond";
}

TEST_F(BenchmarkTest, NothingPrintedWhenEveryThreadIsUnderAMillisecond)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, where no other test has measured anything.
    EXPECT_EXIT(
        {
            zr::Benchmark bench("Quick");
            MeasuringThread thread([&] {
                for (int i = 0; i < 10; ++i) {
                    zr::ScopedBenchmark scope(bench);
                    zr::ScopedBenchmark other(s_staticBenchmark);
                }
            });
            thread.start();
            thread.join();
            zrtest::StdoutCapture out;
            zr::printBenchmarks();
            _exit(out.text().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BenchmarkTest, NestedStartsCountOnce)
{
    static zr::Benchmark bench("Nested");
    ASSERT_LT(bench.getIndex(), zr::BenchmarkTable::SIZE);
    double inner = -1.0;
    double outer = -1.0;
    MeasuringThread thread([&] {
        {
            zr::ScopedBenchmark a(bench);
            zr::ScopedBenchmark b(bench);
            { zr::ScopedBenchmark c(bench); }
        }
        bench.start();
        bench.start();
        spin(100us);
        inner = bench.stop();
        outer = bench.stop();
    });
    thread.start();
    thread.join();
    const zr::Timer& timer = thread.table()->timers[bench.getIndex()];
    EXPECT_EQ(timer.getCount(), 2);
    EXPECT_EQ(inner, 0.0);
    EXPECT_GE(outer, 100e-6);
    EXPECT_GE(timer.getSeconds(), 90e-6);
}

TEST_F(BenchmarkTest, ThreadsWithoutTimersMeasureNothing)
{
    static zr::Benchmark bench("Unmeasured");
    zr::TLSData withoutTable;
    for (zr::TLSData* data : {static_cast<zr::TLSData*>(nullptr), &withoutTable}) {
        double seconds = -1.0;
        PlainThread thread(data, [&] {
            { zr::ScopedBenchmark scope(bench); }
            bench.start();
            spin(50us);
            seconds = bench.stop();
        });
        thread.start();
        thread.join();
        EXPECT_EQ(seconds, 0.0);
    }
}

TEST_F(BenchmarkTest, RegistrationBeyondTheTableIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process: the refusal would spoil the registry for others.
    EXPECT_EXIT(
        {
            zrtest::StdoutCapture out;
            std::vector<std::unique_ptr<zr::Benchmark>> all;
            while (all.size() < 200) {
                all.push_back(std::make_unique<zr::Benchmark>("b" + std::to_string(all.size())));
                if (all.back()->getIndex() == zr::Benchmark::NO_INDEX) {
                    break;
                }
            }
            const zr::Benchmark& refused = *all.back();
            const zr::Benchmark& last = *all[all.size() - 2];
            double stopped = -1.0;
            MeasuringThread thread([&] {
                zr::ScopedBenchmark scope(refused);
                refused.start();
                spin(2ms);
                stopped = refused.stop();
            });
            thread.start();
            thread.join();
            zr::printBenchmarks();
            const std::string text = out.text();
            const bool ok = last.getIndex() == zr::BenchmarkTable::SIZE - 1 && stopped == 0.0 &&
                            text.find("[ERROR]    ") == 0 && text.find("b" + std::to_string(all.size() - 1)) != std::string::npos &&
                            text.find("[BENCH]") == std::string::npos;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
