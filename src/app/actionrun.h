// The second half of a run: the configuration check, the progress reporter
// and run statistics, the dispatch to the action's driver and the tear-down.
#pragma once

#include "app/commandline.h"
#include "app/runinputs.h"
#include "schema/configroot.h"

#include <cstdint>
#include <string>

namespace zr {

inline bool isFailure(uint32_t code)
{
    return code != 0;
}

// Stands in for a driver that is not part of the program yet: logs
// "Action -<word> is not available yet" and returns 0x20000000.
uint32_t runUnavailableAction(uint32_t action);

// Checks the configuration against options.action, runs the action's driver
// and prints the run statistics and benchmarks. Returns the check's code
// when it fails, 0x20000004 when no action could be determined, else the
// driver's result. `inputs`: the files of the run no output may replace,
// with the outputs it writes besides the driver's.
uint32_t runAction(const CommandLineOptions& options, const std::string& outputDirectory,
                   ZRConfigBase& configuration, const RunInputs& inputs);

} // namespace zr
