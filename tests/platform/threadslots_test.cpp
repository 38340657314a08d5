// Per-thread accumulators: every thread counts into its own cache line, the
// sums are those of one shared counter, and the slots stay few however many
// threads come and go.
#include "platform/threadslots.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

using namespace zr;

namespace {

struct Counts {
    uint64_t added;
    uint32_t largest;
};

class Counter : public Runnable {
public:
    Counter(ThreadSlots<Counts>& slots_, uint32_t first_, uint32_t count_, std::atomic<uint32_t>& started_,
        uint32_t threads_)
        : slots(slots_), first(first_), count(count_), started(started_), threads(threads_)
    {
    }
    void run() override
    {
        number = liveThreadNumber();
        // All alive at once.
        ++started;
        while (started.load() < threads) {
            std::this_thread::yield();
        }
        for (uint32_t i = first; i < first + count; ++i) {
            Counts& mine = slots.local();
            mine.added += i;
            mine.largest = std::max(mine.largest, i);
        }
        address = &slots.local();
    }

    ThreadSlots<Counts>& slots;
    const uint32_t first;
    const uint32_t count;
    std::atomic<uint32_t>& started;
    const uint32_t threads;
    uint32_t number = 0;
    const Counts* address = nullptr;
};

// Runs `threads` counters at once over 0 .. threads * perThread - 1.
std::vector<std::unique_ptr<Counter>> countOn(ThreadSlots<Counts>& slots, uint32_t threads, uint32_t perThread)
{
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<MiniThread>> running;
    std::atomic<uint32_t> started(0);
    for (uint32_t t = 0; t < threads; ++t) {
        counters.emplace_back(new Counter(slots, t * perThread, perThread, started, threads));
        running.emplace_back(createMiniThread(counters.back().get(), nullptr));
        running.back()->start();
    }
    for (auto& thread : running) {
        thread->join();
    }
    return counters;
}

Counts sum(const ThreadSlots<Counts>& slots)
{
    Counts total{0, 0};
    slots.forEach([&total](const Counts& c) {
        total.added += c.added;
        total.largest = std::max(total.largest, c.largest);
    });
    return total;
}

} // namespace

TEST(ThreadSlots, SumsEveryThreadsCountsFromSlotsOfTheirOwnCacheLines)
{
    ThreadSlots<Counts> slots;
    const uint32_t threads = 8, perThread = 100000;
    const auto counters = countOn(slots, threads, perThread);
    const uint64_t n = uint64_t(threads) * perThread;
    EXPECT_EQ(sum(slots).added, n * (n - 1) / 2);
    EXPECT_EQ(sum(slots).largest, n - 1);
    std::set<uintptr_t> lines;
    for (const auto& c : counters) {
        lines.insert(reinterpret_cast<uintptr_t>(c->address) / 64);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c->address) % 64, 0u);
    }
    EXPECT_EQ(lines.size(), size_t(threads)) << "two threads wrote one cache line";

    slots.reset();
    EXPECT_EQ(sum(slots).added, 0u);
    EXPECT_EQ(sum(slots).largest, 0u);
}

TEST(ThreadSlots, ThreadsThatEndedGiveTheirNumbersBack)
{
    // Operating-system threads of their own: the thread layer keeps its
    // threads a while after their runs ended, and with them their numbers.
    // Other threads of the process may hold numbers too, but none takes a
    // new one meanwhile; so if every round's threads give theirs back, each
    // later round of 4 threads alive at once gets numbers no higher than the
    // first round's.
    ThreadSlots<Counts> slots;
    uint32_t firstRoundHighest = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<Counter>> counters;
        std::vector<std::thread> running;
        std::atomic<uint32_t> started(0);
        for (uint32_t t = 0; t < 4; ++t) {
            counters.emplace_back(new Counter(slots, t * 10, 10, started, 4));
            running.emplace_back([c = counters.back().get()] { c->run(); });
        }
        for (auto& thread : running) {
            thread.join();
        }
        uint32_t highest = 0;
        for (const auto& c : counters) {
            highest = std::max(highest, c->number);
        }
        if (round == 0) {
            firstRoundHighest = highest;
        }
        EXPECT_LE(highest, firstRoundHighest) << "round " << round;
    }
    EXPECT_EQ(sum(slots).added, uint64_t(20) * (40 * 39 / 2));
}
