/*
 * Sets up the record of log switches: the constructor gives each one a key, a starting value and
 * this record as its owner, and documentation() returns help text under the same keys.
 */
#include "schema/outputverbosity.h"

namespace zr {

// Errors, warnings, progress and info start switched on; benchmark, verbose and debug messages and
// the log file have to be asked for.
OutputVerbosityBase::OutputVerbosityBase()
    : ZRCComplexType("outputVerbosity"),
      errorPrint("errorPrint", true, this),
      warningPrint("warningPrint", true, this),
      benchmarkPrint("benchmarkPrint", false, this),
      progressPrint("progressPrint", true, this),
      infoPrint("infoPrint", true, this),
      verbosePrint("verbosePrint", false, this),
      debugPrint("debugPrint", false, this),
      debugFile("debugFile", false, this)
{
}

std::map<std::string, std::string> OutputVerbosityBase::documentation() const
{
    return {
        {"errorPrint", "Enable messages of error type"},
        {"warningPrint", "Enable messages of warning type"},
        {"benchmarkPrint", "Enable messages of benchmark type"},
        {"progressPrint", "Enable messages of progress type"},
        {"infoPrint", "Enable messages of info type"},
        {"verbosePrint", "Enable messages of verbose type"},
        {"debugPrint", "Enable messages of debug type"},
        {"debugFile", "Enable saving all log messages to file."},
    };
}

} // namespace zr
