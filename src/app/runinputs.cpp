#include "app/runinputs.h"

#include "app/commandline.h"
#include "platform/log.h"

namespace zr {

void RunInputs::add(const std::string& path)
{
    FileIdentity identity;
    if (FileSystemUtilities::instance()->getFileIdentity(path, identity)) {
        // The first name given stays the one messages use.
        files.emplace(identity, path);
    }
}

void RunInputs::add(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        add(path);
    }
}

std::string RunInputs::inputAt(const std::string& output) const
{
    FileIdentity identity;
    if (files.empty() || !FileSystemUtilities::instance()->getFileIdentity(output, identity)) {
        return std::string();
    }
    const auto found = files.find(identity);
    return found == files.end() ? std::string() : found->second;
}

bool RunInputs::allowsOutputs(const std::vector<std::string>& outputs) const
{
    for (const std::string& output : outputs) {
        const std::string input = inputAt(output);
        if (!input.empty()) {
            logMessage(LOG_ERROR, 6, "Output file %s would overwrite the input file %s", output.c_str(),
                input.c_str());
            return false;
        }
    }
    return true;
}

RunInputs RunInputs::fromCommandLine(const CommandLineOptions& options)
{
    RunInputs inputs;
    inputs.add(options.configFiles);
    inputs.add(options.sceneFiles);
    inputs.add(options.inputListFiles);
    inputs.add(options.pointCloudListFiles);
    inputs.add(options.pointCloudFiles);
    inputs.add(options.imageListFiles);
    inputs.add(options.imageFiles);
    return inputs;
}

const RunInputs& noRunInputs()
{
    static const RunInputs none;
    return none;
}

} // namespace zr
