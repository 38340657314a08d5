// Makes libxml2's allocator fail, for tests of the code that calls the
// library: while an XMLAllocationFailure lives, the allocation number `at`
// (counted from 1, malloc, realloc and strdup alike) that the library makes
// on any thread returns null with errno ENOMEM, once. The functions go under
// the program's watch of the library's allocations (xml/xmlallocation.h),
// which sees the failure as it would see one of the system's; the usual
// ones come back when it goes. Every allocation it counts is also
// counted in allocations(), so that a test can first measure how many a
// write makes (with `at` 0, nothing fails).
#pragma once

#include "xml/xmlallocation.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zrtest {

class XMLAllocationFailure {
public:
    explicit XMLAllocationFailure(long at)
    {
        failAt().store(at);
        count().store(0);
        zr::setXMLAllocatorUnderWatchForTesting(&failingMalloc, &failingRealloc, &failingStrdup);
    }
    ~XMLAllocationFailure() { zr::setXMLAllocatorUnderWatchForTesting(nullptr, nullptr, nullptr); }
    XMLAllocationFailure(const XMLAllocationFailure&) = delete;
    XMLAllocationFailure& operator=(const XMLAllocationFailure&) = delete;

    long allocations() const { return count().load(); }

private:
    static std::atomic<long>& failAt()
    {
        static std::atomic<long> at{0};
        return at;
    }
    static std::atomic<long>& count()
    {
        static std::atomic<long> n{0};
        return n;
    }
    static bool fails()
    {
        const long at = failAt().load();
        if (count().fetch_add(1) + 1 != at || at <= 0) {
            return false;
        }
        errno = ENOMEM;
        return true;
    }
    static void* failingMalloc(size_t size) { return fails() ? nullptr : std::malloc(size); }
    static void* failingRealloc(void* p, size_t size) { return fails() ? nullptr : std::realloc(p, size); }
    static char* failingStrdup(const char* text)
    {
        if (fails()) {
            return nullptr;
        }
        const size_t length = std::strlen(text) + 1;
        char* copy = static_cast<char*>(std::malloc(length));
        if (copy) {
            std::memcpy(copy, text, length);
        }
        return copy;
    }
};

} // namespace zrtest
