// The files a run reads, known by identity (device and inode), so that no
// output of the run replaces one of them under whatever path names it, and
// the files it writes besides its images and clouds, so that no two outputs
// of the run are one file.
#pragma once

#include "platform/filesystem.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zr {

struct CommandLineOptions;
class ZRConfigBase;

// A file the run writes, and what writes it when that says more than the
// path: "target 2 (lightmap)" for the files of a target.
struct RunOutput {
    std::string path;
    std::string owner;
};

// How the run names the files of its target at `index` (from 0) called
// `name`: "target 1 (lightmap)".
std::string targetOwnerName(size_t index, const std::string& name);

class RunInputs {
public:
    // Takes the identity of the file now; a path that names no file is left
    // out (it holds nothing to lose).
    void add(const std::string& path);
    void add(const std::vector<std::string>& paths);

    // An output the run writes whatever its action writes besides: a GI
    // cache, the debug log.
    void addOutput(const std::string& path);

    // The files the configuration names for the action: the Lua script of
    // its bake, the image-based light, the GI caches it reads (inputs) and
    // those it writes (outputs; a cache read and rewritten by its own
    // ReuseAndAppend or PrecalcForAnimation setting counts as an output
    // only) and, for a point cloud bake, the clouds its targets read.
    void addConfiguration(const ZRConfigBase& configuration, uint32_t action);

    // The input (as it was added) that the file at `output` is; "" when it
    // is none of them or does not exist.
    std::string inputAt(const std::string& output) const;

    // True when no output, of these and of those added, is one of the
    // inputs and no two of them are one file. Else logs "Output file %s
    // would overwrite the input file %s" for the first that is an input, or
    // "Outputs %s and %s of the run are the same file" for the first two
    // that are one file (named by owner when their paths read the same), and
    // returns false: the caller then writes nothing.
    bool allowsOutputs(const std::vector<std::string>& outputs) const;
    bool allowsOutputs(const std::vector<RunOutput>& outputs) const;

    // The inputs of a command line: the -x configuration, the scene and
    // mesh files, the -i, -pi and -ri list files and the files they list,
    // and the merge inputs.
    static RunInputs fromCommandLine(const CommandLineOptions& options);

private:
    std::map<FileIdentity, std::string> files;
    std::vector<RunOutput> outputs;
};

// An empty set, for drivers run without a command line.
const RunInputs& noRunInputs();

} // namespace zr
