// How a run was spent: a tree of passes, their targets and the targets'
// commands, each timed, with the targets' ray counters and named counts.
// Printed at the end of the run.
#pragma once

#include "platform/raycounter.h"
#include "platform/timer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zr {

class StatisticsNode {
public:
    // Starts the node's timer.
    explicit StatisticsNode(const std::string& name);
    ~StatisticsNode();
    StatisticsNode(const StatisticsNode&) = delete;
    StatisticsNode& operator=(const StatisticsNode&) = delete;

    // Stops this node and the chain of last children below it; nodes already
    // stopped are left alone.
    void stopChain();
    // Stops this node's timer if it still runs.
    void stop();

    std::string name;
    Timer timer;
    RayCounter rayCounter;
    std::vector<StatisticsNode*> children;
    std::vector<std::pair<std::string, uint32_t>> counts;
    bool running = false;
};

// Used by one thread at a time; worker threads count into their own
// RayCounter, which is handed in after they were joined.
class RunStatistics {
public:
    explicit RunStatistics(const std::string& name);
    ~RunStatistics();
    RunStatistics(const RunStatistics&) = delete;
    RunStatistics& operator=(const RunStatistics&) = delete;

    // Ends the previous pass and what is open below it.
    void beginPass(const std::string& name);
    // Ends the previous target of the current pass. Needs an open pass.
    void beginTarget(const std::string& name);
    // Ends the previous command of the current target. Needs an open target.
    void beginCommand(const std::string& name);
    // Merges counter into the current target's counter, leaving it empty.
    void addRayCounter(RayCounter& counter);
    void addCount(const std::string& name, uint32_t value);

    // Ends everything open.
    void stop();
    // Ends everything open and logs the tree at BENCH.
    void print();

    const StatisticsNode& getRun() const { return m_run; }

private:
    bool requireOpen(const void* node, const char* operation, const char* what) const;

    StatisticsNode m_run;
    StatisticsNode* m_currentPass = nullptr;
    StatisticsNode* m_currentTarget = nullptr;
    StatisticsNode* m_currentCommand = nullptr;
};

} // namespace zr
