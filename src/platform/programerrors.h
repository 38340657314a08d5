// The errno values of the program's own failures, beside the system's error
// numbers (which end far below the first of these). Every such value is
// listed here, one after the other, so that no two of them are one.
#pragma once

namespace zr {

constexpr int FIRST_PROGRAM_ERROR = 4096;

// A write that failed because another process put something else at the
// temporary file's name or the final name while it was written.
constexpr int OUTPUT_REPLACED = FIRST_PROGRAM_ERROR;
// A write into a pipe where /proc is not mounted: a pipe is opened through
// /proc/self/fd once it is judged.
constexpr int OUTPUT_NEEDS_PROC = FIRST_PROGRAM_ERROR + 1;
// A read whose input's name holds another file, a link or nothing since
// its check.
constexpr int INPUT_REPLACED = FIRST_PROGRAM_ERROR + 2;

// A write for which every temporary name tried in the final name's folder
// existed already: another process makes files of such names there.
constexpr int OUTPUT_NAMES_TAKEN = FIRST_PROGRAM_ERROR + 3;

constexpr int LAST_PROGRAM_ERROR = OUTPUT_NAMES_TAKEN;

// The text of one of the values above; null for any other number.
const char* describeProgramError(int error);

} // namespace zr
