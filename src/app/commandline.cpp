/*
 * Turns the program's arguments into options in two stages. One pass from left to right recognises
 * each option word and lets it take its arguments, while ParseState notes what can only be judged
 * at the end. Then come the checks on the whole: one configuration, one action, one format, and
 * inputs for the chosen action. The list files are expanded between these, so that the checks for
 * missing inputs see named and listed files alike. A refusal prints a message and returns false
 * with the options filled only in part, so a caller must not go on with them.
 */
#include "app/commandline.h"

#include "app/filelist.h"
#include "platform/log.h"
#include "xml/xmlnumber.h"

#include <cstdio>

namespace zr {

namespace {

// Parser messages go straight to standard output, not through the log.
void writeLine(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, as redirected output is usually held in a buffer and the message would
    // otherwise appear late.
    std::fflush(stdout);
}

// A merge's number: a finite number written whole, in any usual decimal
// form ("0.05", "5e-2", " 2"). Anything else is a syntax error naming the
// word: "5x" is not 5, "0x40" not 64, and a merge's file name taken for its
// forgotten number must not be dropped from the merge.
bool readMergeNumber(const std::string& text, const char* what, float& value)
{
    if (readWholeFloatText(text, value)) {
        return true;
    }
    writeLine(std::string("Syntax error, ") + what + " " + text + " is not a finite number.");
    return false;
}

// What the pass over the arguments notes for the checks after it. The counts go up once per
// option, not per distinct choice, so "-r -r" gives 2 actions and is refused just as "-r -b" is.
struct ParseState {
    int actionCount = 0;
    int formatCount = 0;
    // Starts true, so a command line that names no action needs a scene as well.
    bool sceneRequired = true;
    bool imageMerge = false;
    bool pointCloudMerge = false;
    // The merge option as typed, without its dash: several options share one flag, and the message
    // about missing inputs has to name the right one.
    std::string imageMergeWord;
    std::string pointCloudMergeWord;
};

// The arguments after `index` up to, not including, the first that starts
// with "-". An empty argument is a word.
std::vector<std::string> followingWords(const std::vector<std::string>& args, size_t& index)
{
    std::vector<std::string> words;
    // Stops with index on the last word taken, so the caller's ++i goes on to the option after it.
    // A negative number ends the list too: in "-pmb -0.5 a" the merge gets no words, and "-0.5" is
    // then refused as an unknown option.
    while (index + 1 < args.size() && (args[index + 1].empty() || args[index + 1][0] != '-')) {
        words.push_back(args[++index]);
    }
    return words;
}

// The argument after `index`, whatever it is; false when there is none.
bool nextArgument(const std::vector<std::string>& args, size_t& index, std::string& value)
{
    // Unlike followingWords this also takes an argument that starts with a dash: "-o -q" names the
    // output "-q" and does not set the quit option. On false, index and value are left as they
    // were.
    if (index + 1 >= args.size()) {
        return false;
    }
    value = args[++index];
    return true;
}

} // namespace

// The reverse of the choices made in parseCommandLine, without the dash. The two are separate
// tables, so a new action has to be entered in both; an action without an entry gives an empty
// string.
std::string actionOptionWord(uint32_t action)
{
    switch (action) {
    case RENDER: return "r";
    case TEXTURE_BAKE: return "b";
    case SURFACE_TRANSFER: return "s";
    case VERTEX_BAKE: return "vb";
    case VERTEX_TRANSFER: return "vt";
    case CREATE_CONFIG_XML: return "c";
    case CREATE_CONFIG_XSD: return "xs";
    case MERGE_POINTCLOUDS: return "pm";
    case MERGE_POINTCLOUD_BOUNDARIES: return "pmb";
    case MERGE_POINTCLOUD_BOUNDARIES_ONLY: return "pmbo";
    case MERGE_PATHTRACER_CACHES: return "pmpt";
    case POINTCLOUD_BAKE: return "pb";
    case MERGE_REGIONS: return "rm";
    case SPLIT_CONFIG: return "spl";
    case UV_PACK: return "uvpack";
    case MERGE_IMAGES: return "im";
    default: return std::string();
    }
}

bool getOptionWord(const std::string& argument, std::string& word)
{
    // Only one dash is removed. A lone "-" gives an empty word and "--r" gives "-r"; both count as
    // options and end as unknown ones. An empty argument is no option, and on false word is not
    // touched.
    if (argument.empty() || argument[0] != '-') {
        return false;
    }
    word = argument.substr(1);
    return true;
}

bool parseCommandLine(CommandLineOptions& options, int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // argv[0] is skipped as the program's own name. A null entry becomes an empty argument,
        // since a std::string must not be built from a null pointer.
        args.emplace_back(argv[i] ? argv[i] : "");
    }
    ParseState state;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string word;
        if (!getOptionWord(args[i], word)) {
            // Only words that no option before them has taken get here.
            options.sceneFiles.push_back(args[i]);
            continue;
        }
        if (word == "x") {
            // Takes every word up to the next option, so a scene has to stand before -x: "-x
            // config.xml scene.xml" gives two configuration files and is refused after the pass.
            const std::vector<std::string> words = followingWords(args, i);
            if (words.empty()) {
                writeLine("Syntax error, -x needs argument.");
                return false;
            }
            options.configFiles.insert(options.configFiles.end(), words.begin(), words.end());
        } else if (word == "r" || word == "b" || word == "s" || word == "vb" || word == "vt" || word == "pb"
                   || word == "uvpack") {
            // The last arm has no test of its own. A word added to the condition above without an
            // arm here would silently become UV_PACK.
            options.action = word == "r"    ? RENDER
                             : word == "b"  ? TEXTURE_BAKE
                             : word == "s"  ? SURFACE_TRANSFER
                             : word == "vb" ? VERTEX_BAKE
                             : word == "vt" ? VERTEX_TRANSFER
                             : word == "pb" ? POINTCLOUD_BAKE
                                            : UV_PACK;
            ++state.actionCount;
        } else if (word == "cs") {
            options.silentCrash = true;
        } else if (word == "pm" || word == "pmb" || word == "pmbo" || word == "pmpt") {
            options.action = word == "pm"    ? MERGE_POINTCLOUDS
                             : word == "pmb" ? MERGE_POINTCLOUD_BOUNDARIES
                             : word == "pmbo" ? MERGE_POINTCLOUD_BOUNDARIES_ONLY
                                              : MERGE_PATHTRACER_CACHES;
            ++state.actionCount;
            const std::vector<std::string> words = followingWords(args, i);
            // Index of the first word that is a file, after the leading numbers. "-pmpt 0.1 0.9 a
            // b" reads 0.1 and 0.9 and leaves first at 2, so the files are a and b; "-pm a b"
            // leaves it at 0.
            size_t first = 0;
            // With no words at all the number is not demanded: mergeParameter1 keeps the value it
            // came with, and the clouds can still come from -pi.
            if (word != "pm" && first < words.size()) {
                const char* what = word == "pmb"  ? "-pmb radius"
                                   : word == "pmbo" ? "-pmbo radius"
                                                    : "-pmpt point spacing";
                if (!readMergeNumber(words[first++], what, options.mergeParameter1)) {
                    return false;
                }
            }
            // A second word is read as the cosine whatever it looks like, so "-pmpt 0.1 a" is
            // refused rather than taken as a merge of a.
            if (word == "pmpt" && first < words.size()
                && !readMergeNumber(words[first++], "-pmpt normal cosine", options.mergeParameter2)) {
                return false;
            }
            // first is raised only after a check against words.size(), so begin() + first is at
            // most end() and the range may be empty.
            options.pointCloudFiles.insert(options.pointCloudFiles.end(), words.begin() + first, words.end());
            state.pointCloudMerge = true;
            state.pointCloudMergeWord = word;
            state.sceneRequired = false;
        } else if (word == "rm" || word == "im") {
            options.action = word == "rm" ? MERGE_REGIONS : MERGE_IMAGES;
            ++state.actionCount;
            const std::vector<std::string> words = followingWords(args, i);
            if (!words.empty()) {
                // The first word is the target and the rest are images: "-im out a b" merges a and
                // b into out. With the target alone the images have to come from -ri.
                options.mergeTargetName = words[0];
                options.imageFiles.insert(options.imageFiles.end(), words.begin() + 1, words.end());
            }
            state.imageMerge = true;
            state.imageMergeWord = word;
        } else if (word == "o") {
            // The string itself tells whether -o was already given, so the options must arrive
            // with it empty.
            if (!options.outputFile.empty()) {
                writeLine("Syntax error, more than one output file specified");
                return false;
            }
            if (!nextArgument(args, i, options.outputFile)) {
                writeLine("Syntax error, -o needs argument.");
                return false;
            }
        } else if (word == "od") {
            if (!options.outputDirectory.empty()) {
                writeLine("Syntax error, more than one output directory specified");
                return false;
            }
            // Built in a local, so that the option is set only once the directory has its final
            // form.
            std::string directory;
            // An empty directory would become "/", the root directory.
            if (!nextArgument(args, i, directory) || directory.empty()) {
                writeLine("Syntax error, -od needs argument.");
                return false;
            }
            const char last = directory.back();
            // Output names are made by joining directory and file name directly, so a separator
            // has to end it: "out" becomes "out/", while "out/" stays as it is.
            if (last != '/' && last != '\\') {
                directory += '/';
            }
            options.outputDirectory = directory;
        } else if (word == "d" || word == "n") {
            options.display = false;
        } else if (word == "c" || word == "xs") {
            options.action = word == "c" ? CREATE_CONFIG_XML : CREATE_CONFIG_XSD;
            ++state.actionCount;
            state.sceneRequired = false;
        } else if (word == "q") {
            options.quitWhenDone = true;
        } else if (word == "e" || word == "j" || word == "t" || word == "t24" || word == "me") {
            // Only the five words of the condition reach this chain, so 5 means t24 alone. A
            // second format overwrites the first here, but formatCount then refuses the command
            // line.
            options.imageFormat = word == "e" ? 1 : word == "me" ? 2 : word == "j" ? 3 : word == "t" ? 4 : 5;
            ++state.formatCount;
        } else if (word == "spl") {
            options.action = SPLIT_CONFIG;
            ++state.actionCount;
            std::string count;
            // Taken by nextArgument, so the count in "-spl -3" reaches the check below and is
            // refused as a count, not as an unknown option.
            const bool given = nextArgument(args, i, count);
            int split = 0;
            // A count below 1 would give no part at all; "2x" or "1e3" is
            // read whole or not at all.
            if (!given || !readWholeIntText(count, split) || split < 1) {
                writeLine("Syntax error, -spl needs <num> argument.");
                return false;
            }
            options.splitCount = split;
            state.sceneRequired = false;
        } else if (word == "pat") {
            // The argument is taken and dropped; left in place it would be read as a scene file.
            std::string unused;
            if (!nextArgument(args, i, unused)) {
                writeLine("Syntax error, -pat needs argument.");
                return false;
            }
        } else if (word == "p") {
            std::string level;
            if (!nextArgument(args, i, level)) {
                writeLine("Syntax error, -p needs argument.");
                return false;
            }
            if (level == "h") {
                options.priority = 3;
            } else if (level == "l") {
                options.priority = 1;
            } else if (level == "n") {
                options.priority = 2;
            } else {
                // Reported but not refused: parsing goes on with the priority unchanged.
                writeLine("Syntax error, " + level + " is not a valid priority (h, l or n).");
            }
        } else if (word == "i" || word == "pi" || word == "ri") {
            // One file for each option, which may be repeated. The names are only collected here
            // and the lists are read after the pass.
            std::string file;
            if (!nextArgument(args, i, file)) {
                writeLine("Syntax error, -" + word + " needs argument.");
                return false;
            }
            (word == "i" ? options.inputListFiles : word == "pi" ? options.pointCloudListFiles : options.imageListFiles)
                .push_back(file);
        } else if (word == "rt") {
            std::string count;
            if (!nextArgument(args, i, count)) {
                writeLine("Syntax error, -rt needs argument.");
                return false;
            }
            // -1 stands for "not given" and is also accepted when typed, as "-rt -1".
            int32_t threads = -1;
            // 0 threads, or a negative count other than "not given", would
            // leave the render without a worker.
            if (!readWholeIntText(count, threads) || (threads < 1 && threads != -1)) {
                writeLine("Syntax error, " + count + " is not a valid input to -rt");
                // "-rt 0" has already stored 0 in threads, so it is set back. A bad count is thus
                // reported and then treated as if -rt had not been given, though it still replaces
                // the count of an earlier -rt.
                threads = -1;
            }
            options.renderThreads = threads;
        } else {
            writeLine("Syntax error, unknown option -" + word);
            return false;
        }
    }

    // Counts the words of all -x options together, so "-x a b" and "-x a -x b" are refused alike.
    if (options.configFiles.size() > 1) {
        writeLine("Syntax error, more than one configuration file specified");
        return false;
    }
    if (state.actionCount > 1) {
        writeLine("Syntax error, too many actions specified.");
        return false;
    }
    // The split writes its parts next to the configuration it splits.
    if (options.action == SPLIT_CONFIG && options.configFiles.empty()) {
        writeLine("Syntax error, -spl needs a configuration file (-x).");
        return false;
    }
    if (state.formatCount > 1) {
        writeLine("Syntax error, too many file formats specified.");
        return false;
    }
    // Each call gets the vector the pass has filled, and all three stand before the checks for
    // empty inputs: a merge whose files are named only in a list would otherwise be refused.
    if (!buildInputFileLists(options.inputListFiles, options.sceneFiles)) {
        writeLine("Unable to build list of input files.");
        return false;
    }
    if (!buildInputFileLists(options.pointCloudListFiles, options.pointCloudFiles)) {
        writeLine("Unable to build list of point cloud input files.");
        return false;
    }
    if (!buildInputFileLists(options.imageListFiles, options.imageFiles)) {
        writeLine("Unable to build list of image merge input files.");
        return false;
    }
    if (state.imageMerge && options.imageFiles.empty()) {
        writeLine("Syntax error, -" + state.imageMergeWord + " needs at least one image to merge.");
        return false;
    }
    if (state.pointCloudMerge && options.pointCloudFiles.empty()) {
        writeLine("Syntax error, -" + state.pointCloudMergeWord + " needs at least one pointcloud to merge.");
        return false;
    }
    // Comes after the merge checks, so that a merge without inputs is told what it lacks rather
    // than that it needs a scene.
    if (state.sceneRequired && options.sceneFiles.empty()) {
        writeLine("Syntax error, the chosen command requires a scene but no input filename was specified.");
        return false;
    }
    return true;
}

std::string printUsage()
{
    // Kept by hand apart from the parser, so a change to an option there has to be repeated here.
    static const char* const lines[] = {
        "thequarn <scene.xml> -o <outfile> -x <configuration.xml>",
        "-r forces camera rendering",
        "-b forces texture baking",
        "-s forces surface transfer",
        "-vb forces vertex baking",
        "-vt forces vertex surface transfer",
        "-pb forces point cloud baking",
        "-uvpack forces uv-packing",
        "",
        "outfile is a base filename for the generated images (extension will be added).",
        "It will use open exr format by default.",
        "-j generate jpeg files",
        "-t generate tga files",
        "-t24 generate 24bit tga files (no alpha)",
        "-e generate exr files",
        "-me generate multi layer exr files",
        "-c generates a default configuration xml (config.xml)",
        "-xs generates an xml schema for configuration file validation (config.xsd)",
        "-d disables display of the rendered result",
        "-q makes quarn terminate after it's done rather than keep showing the",
        "   final result.",
        "-od sets the output directory",
        "-p sets priority for the Quarn process, h for high, n for normal, l for low",
        "-rt forces the number of renderthreads, requires a parameter",
        "-rm merges regions into one image",
        "-im merges multiple images into one image",
        "",
        "-i <file> specifies an xml file listing extra input files.",
        "    More than one -i parameter is supported.",
        "-pi <file> specifies an xml file listing extra point cloud input files for merge commands.",
        "    More than one -pi parameter is supported.",
        "-ri <file> specifies an xml file listing extra image input files for merge commands.",
        "    More than one -ri parameter is supported.",
    };
    std::string text;
    for (const char* line : lines) {
        text += line;
        // Every line gets its newline, the last one included, so the text can be printed as it is.
        text += '\n';
    }
    return text;
}

} // namespace zr
