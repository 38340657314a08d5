// Counts the program's allocations for a test: while an AllocationCount
// lives, every operator new on any thread is counted. Linked into the test
// programs that ask for it only (it replaces the global operator new).
#pragma once

namespace zrtest {

class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    // Allocations made since this count began.
    long allocations() const;
};

} // namespace zrtest
