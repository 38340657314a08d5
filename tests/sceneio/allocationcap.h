// A cap on single allocations for the scene input tests: while an
// AllocationCap lives, operator new refuses (with std::bad_alloc) any
// request above the limit and counts it, so a reader that sizes something
// by what a header merely claims shows up as a refusal, not as a huge
// allocation.
#pragma once

#include <cstddef>

namespace sceneiotest {

class AllocationCap {
public:
    explicit AllocationCap(size_t limit = size_t(64) << 20);
    ~AllocationCap();
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;

    // Requests refused so far under this cap.
    size_t refused() const;
    // The largest request seen so far under this cap, refused or not.
    size_t largest() const;
};

} // namespace sceneiotest
