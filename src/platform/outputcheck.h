// The last check of an output, made as it is written rather than when the
// run starts: the file its path will replace may have changed since (a link
// made at its name in a shared folder). The application registers what it
// checks; OutputFile, and openOutputForAppending for a log, call it once
// the output's links are followed and before anything is made or opened.
#pragma once

#include <string>

namespace zr {

struct OutputTarget;

// True to let the write go on; false refuses it, the check having logged
// why. `path` is the output's path as its writer gave it, `target` what it
// resolves to now.
using OutputTargetCheck = bool (*)(const std::string& path, const OutputTarget& target);

// Registers the check (null for none), for every OutputFile made later.
void setOutputTargetCheck(OutputTargetCheck check);

// True when no check is registered or the registered one allows the write.
bool outputTargetAllowed(const std::string& path, const OutputTarget& target);

} // namespace zr
