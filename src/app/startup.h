// Start-up of thequarn: the process set-up, the command line, the log
// settings, the actions that need no configuration, the configuration and
// its GI cache folders, and the render threads; then the action run.
#pragma once

#include "schema/configroot.h"
#include "schema/outputverbosity.h"

#include <cstdint>
#include <string>

namespace zr {

struct CommandLineOptions;

// Carries the verbosity switches over to the logger, level by level on every
// channel, and when `debugFile` is set starts outputDirectory + "debug.out"
// (`outputDirectory` ends with its separator), which gets the lines kept
// since Logger::keepLines. A debug file started earlier stays when
// `debugFile` is off; without one, the lines kept are dropped.
void applyLogSettings(const std::string& outputDirectory, const OutputVerbosityBase& verbosity);

// Puts every non-empty cache file name of the configuration into its
// folder below the output directory (made absolute when it is "." or ".."
// based): "GI/fgMaps/", "GI/ptMaps/", "GI/photonMaps/" and "GI/occMaps/".
// Makes no folder: "GI" and those four are made by the first cache written
// into them (setFoldersMadeOnWrite; see createOutputFolder for their mode),
// and stay after the run whatever its end. A leading ".." of a name that
// leaves such a folder not made yet steps back over it by name
// ("../../../shared/pt" names "<od>../shared/pt"), as it would once made.
void placeGICacheFiles(const std::string& outputDirectory, ZRConfigBase& configuration);

// Makes the configuration's render type agree with the action: an action
// that names a render type sets it, NO_ACTION takes the action from it (and
// stays NO_ACTION for a render type without one). The vertex and point
// cloud bakes also switch on the legacy final gather. Returns the action.
uint32_t resolveAction(uint32_t action, ZRConfigBase& configuration);

// The most render threads a run accepts.
constexpr unsigned int MAX_RENDER_THREADS = 4096;

// The render threads of the run: the -rt count when given (not -1), else
// with autoThreads the `coreCount` less autoThreadsSubtract, at least 1
// (logged as "Detected %d cores, using %d cores"), else the configured
// count. A given or configured count of 0 becomes 1, one above
// MAX_RENDER_THREADS the `coreCount`, each with a warning.
void fixRenderThreads(int32_t optionThreads, uint32_t coreCount, ZRConfigBase& configuration);

// The settings that every prepass and pass (and the sampler of each render
// thread) checks again as it starts, put within their range once for the
// run with the one warning each check gives, so that no later check
// repeats it: the frame's tileSize (checkedTileSize) and the image
// sampler's (settleSamplerSettings).
void fixRecheckedSettings(ZRConfigBase& configuration);

// True for the actions that write into the output directory: all but -c,
// -xs and -spl, which write elsewhere.
bool writesIntoOutputDirectory(uint32_t action);

// True when the output directory (ending with its separator) is an existing
// directory the process may write into; else logs "Output directory %s does
// not exist or is not a writable directory" and returns false.
bool checkOutputDirectory(const std::string& outputDirectory);

// Warns, once, when the -o name is absolute for an action that puts it
// inside the output folder (all that write there, but -pmb without -od):
// the path written is the folder's followed by the name.
void warnAbsoluteOutputName(const CommandLineOptions& options, const std::string& outputDirectory);

// Points the creation hooks of the GI and photon libraries at their
// factories, through which the shading library builds occlusion
// integrators, photon emitters and projection maps without linking them.
// Tests that need the real objects call it too.
void registerCreationHooks();

// The whole program; returns the 32-bit result code. An allocation failure
// ends the process through endProcessForOutOfMemory: "Out of memory while
// <stage>", every temporary file removed, status 1.
uint32_t thequarnMain(int argc, const char* const* argv);

} // namespace zr
