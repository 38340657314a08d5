// The command line of thequarn: the one action to run, its inputs and the
// run options, parsed into one record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// The action chosen on the command line. 12 to 15 are not assigned.
enum ActionType : uint32_t {
    NO_ACTION = 0,
    RENDER = 1,
    TEXTURE_BAKE = 2,
    SURFACE_TRANSFER = 3,
    VERTEX_BAKE = 4,
    VERTEX_TRANSFER = 5,
    CREATE_CONFIG_XML = 6,
    CREATE_CONFIG_XSD = 7,
    MERGE_POINTCLOUDS = 8,
    MERGE_POINTCLOUD_BOUNDARIES = 9,
    MERGE_POINTCLOUD_BOUNDARIES_ONLY = 10,
    MERGE_PATHTRACER_CACHES = 11,
    POINTCLOUD_BAKE = 16,
    MERGE_REGIONS = 17,
    SPLIT_CONFIG = 18,
    UV_PACK = 19,
    MERGE_IMAGES = 20,
};

// The option word of an action ("b" for TEXTURE_BAKE), empty for NO_ACTION
// and unknown codes.
std::string actionOptionWord(uint32_t action);

struct CommandLineOptions {
    CommandLineOptions() = default;

    bool quitWhenDone = false;
    bool display = true;
    // 0 leaves the priority alone; 1 low, 2 normal, 3 high.
    uint32_t priority = 0;
    uint32_t action = NO_ACTION;
    // An OutputFormat code; 0 when no format option was given.
    uint32_t imageFormat = 0;
    std::vector<std::string> sceneFiles;
    std::vector<std::string> inputListFiles;
    std::string outputDirectory;
    std::string outputFile;
    std::vector<std::string> configFiles;
    std::vector<std::string> imageListFiles;
    std::vector<std::string> imageFiles;
    std::vector<std::string> pointCloudListFiles;
    std::vector<std::string> pointCloudFiles;
    float mergeParameter1 = 0.0f;
    float mergeParameter2 = 0.0f;
    std::string mergeTargetName;
    // -1 when not given; otherwise at least 1.
    int32_t renderThreads = -1;
    int64_t splitCount = 0;
    bool silentCrash = false;

    std::string getOutputFile() const { return outputFile; }
    // Throws std::out_of_range past the end.
    std::string getConfigFile(size_t index) const { return configFiles.at(index); }
};

// True, with the argument minus its first character in `word`, when the
// argument starts with "-"; otherwise false and `word` is untouched.
bool getOptionWord(const std::string& argument, std::string& word);

// Fills `options` from the arguments (argv[0] is the program) and expands
// the list files. False after one "Syntax error, ..." line on standard
// output (none for a second configuration file); the record is then only
// partly filled.
bool parseCommandLine(CommandLineOptions& options, int argc, const char* const* argv);

// The usage text, each line followed by a newline.
std::string printUsage();

} // namespace zr
