// The files a run reads, known by identity (device and inode), so that no
// output of the run replaces one of them under whatever path names it.
#pragma once

#include "platform/filesystem.h"

#include <map>
#include <string>
#include <vector>

namespace zr {

struct CommandLineOptions;

class RunInputs {
public:
    // Takes the identity of the file now; a path that names no file is left
    // out (it holds nothing to lose).
    void add(const std::string& path);
    void add(const std::vector<std::string>& paths);

    // The input (as it was added) that the file at `output` is; "" when it
    // is none of them or does not exist.
    std::string inputAt(const std::string& output) const;

    // True when no output is one of the inputs. Else logs "Output file %s
    // would overwrite the input file %s" for the first that is and returns
    // false: the caller then writes nothing.
    bool allowsOutputs(const std::vector<std::string>& outputs) const;

    // The inputs of a command line: the -x configuration, the scene and
    // mesh files, the -i, -pi and -ri list files and the files they list,
    // and the merge inputs.
    static RunInputs fromCommandLine(const CommandLineOptions& options);

private:
    std::map<FileIdentity, std::string> files;
};

// An empty set, for drivers run without a command line.
const RunInputs& noRunInputs();

} // namespace zr
