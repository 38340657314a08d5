#include "platform/filesystem.h"
#include "platform/outputfile.h"
#include "platform/programerrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each of the program's own failure values is its own: no two share a
// value or a text, none is a number the system uses, and the writers' and
// the readers' texts both come from the one list.
TEST(ProgramErrors, EachFailureHasItsOwnValueAndText)
{
    const int codes[] = {zr::OUTPUT_REPLACED, zr::OUTPUT_NEEDS_PROC, zr::INPUT_REPLACED, zr::OUTPUT_NAMES_TAKEN};
    std::set<int> values;
    std::set<std::string> texts;
    for (const int code : codes) {
        SCOPED_TRACE(code);
        EXPECT_GE(code, zr::FIRST_PROGRAM_ERROR);
        EXPECT_LE(code, zr::LAST_PROGRAM_ERROR);
        EXPECT_TRUE(values.insert(code).second) << "a value two failures share";
        const char* text = zr::describeProgramError(code);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(texts.insert(text).second) << "a text two failures share";
        char buffer[256];
        EXPECT_STREQ(zr::describeWriteError(code, buffer, sizeof(buffer)), text);
        EXPECT_EQ(zr::describeOpenFailure("/nonexistent", code), text);
    }
    EXPECT_EQ(int(values.size()), zr::LAST_PROGRAM_ERROR - zr::FIRST_PROGRAM_ERROR + 1);
    // The system's numbers end below the first of them.
    for (int error = 1; error < 200; ++error) {
        EXPECT_EQ(zr::describeProgramError(error), nullptr) << error;
    }
    EXPECT_EQ(zr::describeProgramError(zr::LAST_PROGRAM_ERROR + 1), nullptr);
}

} // namespace
