#include "platform/libraryallocation.h"

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace zr;

namespace {

// What callLibrary made of a call: "bad_alloc", the library's own
// exception ("own"), or the value it returned.
std::string outcome(const std::function<int()>& call) {
    try {
        return std::to_string(callLibrary(call));
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::runtime_error&) {
        return "own";
    } catch (int) {
        return "own";
    }
}

// Only a call that fails with ENOMEM set during it ran out of memory: an
// ENOMEM left by an earlier call, or by an allocation the library did
// without before it succeeded, is none.
TEST(LibraryAllocation, OnlyACallThatFailsWithENOMEMRanOutOfMemory) {
    struct Case {
        const char* name;
        int errnoBefore;
        std::function<int()> call;
        const char* expected;
    };
    const Case cases[] = {
        {"fails after an allocation failed", 0,
         [] { errno = ENOMEM; throw std::runtime_error("Data decompression (zlib) failed."); return 0; },
         "bad_alloc"},
        {"fails with something that is no exception class", 0,
         [] { errno = ENOMEM; throw 1; return 0; }, "bad_alloc"},
        {"fails for another reason", 0,
         [] { errno = EIO; throw std::runtime_error("read error"); return 0; }, "own"},
        {"fails without touching errno, ENOMEM left from before", ENOMEM,
         [] { throw std::runtime_error("damaged"); return 0; }, "own"},
        {"fails with std::bad_alloc", 0, [] { throw std::bad_alloc(); return 0; }, "bad_alloc"},
        {"succeeds after an allocation it did without", 0, [] { errno = ENOMEM; return 7; }, "7"},
        {"succeeds", ENOMEM, [] { return 8; }, "8"},
    };
    for (const Case& c : cases) {
        errno = c.errnoBefore;
        EXPECT_EQ(outcome(c.call), c.expected) << c.name;
    }
}

} // namespace
