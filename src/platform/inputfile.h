// Input files found one name at a time, as an output's name is found, and
// read only as the file their check found. A run checks each of its inputs
// once (checkInput): the name is resolved under the inputs' rule (no link
// another user planted in a shared sticky folder is
// followed, while folders are entered whoever made them: WalkRule::Input),
// opened there without following a link at the name, and what was opened
// is judged and remembered by the identity of its folder and its own. Every
// later read of that name (openInput, which every reader of the system
// opens its files through) reaches that same file or nothing: its folder
// and name opened again without following a link, and both compared with
// those of the check by device, inode and, where the file system gives
// one, file handle (FileIdentity), so that a new file given a freed number
// is another. No descriptor is kept between the two, so that a run of
// thousands of inputs (-pmb) needs no more than it reads at once.
#pragma once

#include "platform/outputfile.h"
#include "platform/programerrors.h"

#include <string>

namespace zr {

// Checks the input `path` now and remembers what it names for every later
// read of the same path (as written, from the current folder). A name
// checked before keeps its first check. 0 when the name holds a file that
// may be read, or nothing at all (a later read finds nothing either, unless
// the run writes a file there itself, see inputWritten); else the errno why
// not (EACCES for a link another user planted, its reason logged; ELOOP,
// ...).
int checkInput(const std::string& path);

// A descriptor for reading `path` (O_RDONLY, closed on exec, without
// waiting on a pipe: O_NONBLOCK stays set on anything but a regular file,
// for the caller to judge what it opened). A checked path gives only the file its check
// found (INPUT_REPLACED otherwise; ENOENT when the check found nothing); any
// other is resolved and opened now under the same rules. -1 with errno set.
int openInput(const std::string& path);

// Whether a read of `path` (openInput) would find nothing at its name.
bool inputMissing(const std::string& path);

// Whether a read of `path` (openInput) would find that its name holds
// another file, a link or nothing since its check (INPUT_REPLACED).
bool inputReplaced(const std::string& path);

// For a cache read for reuse, which the run computes again when it does not
// load: false when its name holds another file, a link or nothing since the
// run checked it, after the WARNING "Could not open <setting> '<path>': it
// was replaced after the run checked it; it is computed again" (once for a
// name, however many parts of the run come to it); true otherwise, for
// the loader to read it or say why not.
bool cacheUnreplaced(const std::string& path, const char* setting);

// For a cache loader whose file did not open: true, after that same
// WARNING (once for a name), when `path` is a cache that cacheUnreplaced
// looked at and its name holds another file, a link or nothing since the
// run checked it (replaced between that look and the loader's open); false
// otherwise, for the loader to say why it could not open the file.
bool cacheReplacedWarned(const std::string& path);

// The line of a cache loader whose file did not open, on `channel`: that
// WARNING for a cache replaced since its check (cacheReplacedWarned), else
// "Could not open file <path>: <reason>" at ERROR, the reason as
// describeReadFailure gives it ("Could not open file <path>!" when the
// file opens now).
void logUnopenedCache(int channel, const std::string& path);

// For a cache read for reuse that did not load, which the run would compute
// and write again: true when the run may not write the file its name holds
// (another user's in a shared sticky folder, one this user may not write,
// judged as its writer judges it, OutputFile), after the WARNING "Could not
// load <setting> '<path>', which this run may not write: <reason>; it is
// computed again for this run, and the file is left as it is" (once for a
// name); false for a name that holds nothing (a new cache), one replaced
// since the run checked it (cacheUnreplaced said so), or a file the run may
// write.
bool cacheLeftAsItIs(const std::string& path, const char* setting);

// A commit of the run put `committed` under its name: an input checked at
// that folder and name is that file from now on (a cache the run reads
// again after writing it).
void inputWritten(const CommittedOutput& committed);

// Forgets every check (tests only).
void forgetCheckedInputs();

} // namespace zr
