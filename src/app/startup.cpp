#include "app/startup.h"

#include "app/actionrun.h"
#include "app/boundarymerge.h"
#include "app/boundaryonlymerge.h"
#include "app/commandline.h"
#include "app/exitstatus.h"
#include "app/pointcloudmerge.h"
#include "app/runinputs.h"
#include "app/splitaction.h"
#include "bake/pointcloudbakecommand.h"
#include "bake/renderframecommand.h"
#include "config/instantiator.h"
#include "filters/mergeactions.h"
#include "gi/creationhooks.h"
#include "gi/occlusionli.h"
#include "photon/photonhooks.h"
#include "platform/benchmark.h"
#include "platform/cputopology.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "platform/outputfile.h"
#include "platform/pathwalk.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "ptcache/pathtracercache.h"
#include "sampling/antialiasinterface.h"
#include "schema/recordcatalogue.h"
#include "tilerender/tileorder.h"
#include "xml/schemawriter.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"

#include <xmmintrin.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zr {

namespace {

constexpr int REVISION = 179347;

using ConfigRoot = ZRCComplexTypeInstantiator<ZRConfigBase>;

// The per-thread data of the main thread, alive for the whole run.
struct MainThreadData {
    TLSEntryTable entries{128};
    TLSData data;

    MainThreadData()
    {
        data.table128 = &entries;
        data.initEntryTable(2);
        data.benchmarks = createThreadBenchmarks();
        registerMainThread(&data);
    }
};

// Whether the file `path` holds `text`, byte for byte; false also when it
// cannot be read.
bool fileHolds(const std::string& path, const std::string& text)
{
    FILE* file = FileSystemUtilities::instance()->openFile(path, false, true);
    if (!file) {
        return false;
    }
    // One byte more than the text: a longer file differs.
    std::string held(text.size() + 1, '\0');
    held.resize(std::fread(&held[0], 1, held.size(), file));
    std::fclose(file);
    return held == text;
}

// Writes a default configuration or its schema into the current directory.
// 0, or the error number of the failed write (0x20000000 when it left none).
// With `text` (the bytes `write` writes, made in memory), a file at the
// name that holds them is left as it is, and one that holds anything else
// (a configuration of the user's) too: EEXIST, after a line that names it
// and what to do.
uint32_t writeDefaultFile(const char* message, bool (*write)(const std::string&, const ZRCTypeBase&),
                          const char* fileName, bool (*text)(const ZRCTypeBase&, std::string&) = nullptr)
{
    // The run reads nothing, but the file may be the log's (`-c >
    // config.xml`) as any output may.
    // A file that cannot be written ends the run as its write would: with
    // the error number.
    if (const OutputsCheck check = RunInputs().allowsOutputs({fileName}, fileName); !check) {
        const int error = errno;
        return check.code(failureCodeOf(error));
    }
    ConfigRoot configuration;
    if (text) {
        const OutputTarget found = resolveOutputTarget(fileName);
        std::string defaults;
        if (found.exists && found.regular && text(configuration, defaults)) {
            if (fileHolds(fileName, defaults)) {
                logMessage(LOG_INFO, 6, "%s holds the default configuration already: it is left as it is", fileName);
                return 0;
            }
            logMessage(LOG_ERROR, 6,
                "%s is there and holds another configuration: it is left as it is; rename or remove it to write "
                "the defaults here, or run -c in another folder",
                fileName);
            return failureCodeOf(EEXIST);
        }
    }
    logMessage(LOG_PROGRESS, 6, "%s", message);
    errno = 0;
    uint32_t result = 0;
    if (!write(fileName, configuration)) {
        const int error = errno;
        result = failureCodeOf(error);
    }
    logMessage(LOG_PROGRESS, 6, "Done!");
    return result;
}

} // namespace

void applyLogSettings(const std::string& outputDirectory, const OutputVerbosityBase& verbosity)
{
    Logger& logger = Logger::instance();
    logger.setLevelEnabled(LOG_ERROR, verbosity.errorPrint.value);
    logger.setLevelEnabled(LOG_WARNING, verbosity.warningPrint.value);
    logger.setLevelEnabled(LOG_DEBUG, verbosity.debugPrint.value);
    logger.setLevelEnabled(LOG_VERBOSE, verbosity.verbosePrint.value);
    logger.setLevelEnabled(LOG_PROGRESS, verbosity.progressPrint.value);
    logger.setLevelEnabled(LOG_BENCH, verbosity.benchmarkPrint.value);
    logger.setLevelEnabled(LOG_INFO, verbosity.infoPrint.value);
    if (verbosity.debugFile.value) {
        logger.setDebugFile(outputDirectory + "debug.out");
    } else if (logger.getDebugFile().empty()) {
        // No debug file: the lines kept for one are dropped.
        logger.setDebugFile("");
    }
}

namespace {

// `name` placed in the cache folder `prefix` ("GI/fgMaps/") of `dir`: a
// ".." that leaves a folder of the prefix that does not exist yet steps
// back over it by its name, as it would once the folder is made, so that
// a cache outside the folders ("../../../shared/pt") is read and written
// without making them.
std::string placedIn(const std::string& dir, const std::string& prefix, const std::string& name)
{
    std::vector<std::string> folders = pathNames(prefix);
    size_t existing = 0;
    std::string path = dir;
    for (const std::string& folder : folders) {
        path += folder + "/";
        FileStamp found;
        if (!getFileStamp(path, found)) {
            break;
        }
        ++existing;
    }
    std::string rest = name;
    while (folders.size() > existing && (rest == ".." || rest.compare(0, 3, "../") == 0)) {
        folders.pop_back();
        rest.erase(0, rest.size() > 2 ? 3 : 2);
        while (!rest.empty() && rest[0] == '/') {
            rest.erase(0, 1);
        }
    }
    std::string placed = dir;
    for (const std::string& folder : folders) {
        placed += folder + "/";
    }
    return placed + rest;
}

} // namespace

void placeGICacheFiles(const std::string& outputDirectory, ZRConfigBase& configuration)
{
    std::string dir = outputDirectory;
    FileSystemUtilities::makeAbsolutePath(dir);
    // Made by the first cache written into them, not before: a run that
    // ends before it writes one leaves none, and reading a cache needs
    // none. Once made they stay whatever the run's end, as another run into
    // the same folder may be writing its caches there.
    std::vector<std::string> folders;
    for (const char* folder : {"GI", "GI/fgMaps", "GI/ptMaps", "GI/photonMaps", "GI/occMaps"}) {
        folders.push_back(dir + folder);
    }
    setFoldersMadeOnWrite(folders);
    GISettingsBase& gi = configuration.giSettings;
    const struct {
        ZRCType<std::string>* setting;
        const char* prefix;
    } cacheFiles[] = {
        {&gi.fgFile, "GI/fgMaps/"},
        {&gi.ptFile, "GI/ptMaps/"},
        {&gi.globalPhotonMapFile, "GI/photonMaps/"},
        {&gi.causticsPhotonMapFile, "GI/photonMaps/"},
        {&gi.dynamicPhotonMapFile, "GI/photonMaps/"},
        {&configuration.aoSettings.aoFile, "GI/occMaps/"},
    };
    for (const auto& file : cacheFiles) {
        if (!file.setting->value.empty()) {
            file.setting->value = placedIn(dir, file.prefix, file.setting->value);
        }
    }
}

uint32_t resolveAction(uint32_t action, ZRConfigBase& configuration)
{
    static const struct {
        uint32_t action;
        uint32_t renderType;
    } pairs[] = {
        {RENDER, RenderType::Render},
        {TEXTURE_BAKE, RenderType::TextureBake},
        {SURFACE_TRANSFER, RenderType::SurfaceTransfer},
        {VERTEX_BAKE, RenderType::VertexBake},
        {VERTEX_TRANSFER, RenderType::VertexTransfer},
        {POINTCLOUD_BAKE, RenderType::PointCloudBake},
    };
    ZRCEnum<RenderType>& renderType = configuration.frameSettings.renderType;
    if (action == NO_ACTION) {
        const uint32_t type = renderType.getValue();
        for (const auto& pair : pairs) {
            if (pair.renderType == type) {
                action = pair.action;
            }
        }
    } else {
        for (const auto& pair : pairs) {
            if (pair.action == action) {
                renderType.setValue(pair.renderType);
            }
        }
    }
    if (action == VERTEX_BAKE || action == VERTEX_TRANSFER || action == POINTCLOUD_BAKE) {
        configuration.giSettings.fgUseLegacy.value = true;
    }
    return action;
}

void fixRenderThreads(int32_t optionThreads, uint32_t coreCount, ZRConfigBase& configuration)
{
    FrameSettingsBase& frame = configuration.frameSettings;
    if (optionThreads != -1) {
        frame.renderThreads.value = static_cast<unsigned int>(optionThreads);
    } else if (frame.autoThreads.value) {
        // Signed, so that subtracting more than there are cores gives 1
        // thread rather than a wrapped-around count.
        int64_t threads = static_cast<int64_t>(coreCount) - static_cast<int64_t>(frame.autoThreadsSubtract.value);
        if (threads < 1) {
            threads = 1;
        }
        logMessage(LOG_INFO, 6, "Detected %d cores, using %d cores", static_cast<int>(coreCount),
                   static_cast<int>(threads));
        frame.renderThreads.value = static_cast<unsigned int>(threads);
        return;
    }
    const unsigned int threads = frame.renderThreads.value;
    if (threads == 0) {
        // No thread at all would leave the render waiting forever.
        logMessage(LOG_WARNING, 6, "Frame setting renderThreads = 0 is out of range, using 1");
        frame.renderThreads.value = 1;
    } else if (threads > MAX_RENDER_THREADS) {
        // A negative count reads as a huge one; each thread gets its own
        // stack and tables, so such a count would exhaust the machine.
        const uint32_t cores = coreCount < 1 ? 1 : coreCount;
        logMessage(LOG_WARNING, 6, "Frame setting renderThreads = %u is out of range, using %d", threads,
                   static_cast<int>(cores));
        frame.renderThreads.value = cores;
    }
}

void fixRecheckedSettings(ZRConfigBase& configuration)
{
    FrameSettingsBase& frame = configuration.frameSettings;
    frame.tileSize.value = checkedTileSize(frame.tileSize.value);
    settleSamplerSettings(configuration.aaSettings);
}

bool writesIntoOutputDirectory(uint32_t action)
{
    return action != CREATE_CONFIG_XML && action != CREATE_CONFIG_XSD && action != SPLIT_CONFIG;
}

bool checkOutputDirectory(const std::string& outputDirectory)
{
    if (FileSystemUtilities::instance()->isWritableDirectory(outputDirectory)) {
        return true;
    }
    logMessage(LOG_ERROR, 6, "Output directory %s does not exist or is not a writable directory",
               outputDirectory.c_str());
    return false;
}

void warnAbsoluteOutputName(const CommandLineOptions& options, const std::string& outputDirectory)
{
    // -pmb without -od writes under the -o name itself.
    const bool joined = writesIntoOutputDirectory(options.action)
                        && !(options.action == MERGE_POINTCLOUD_BOUNDARIES && options.outputDirectory.empty());
    if (joined && !options.outputFile.empty() && options.outputFile[0] == '/') {
        logMessage(LOG_WARNING, 6,
            "Output name %s is placed inside the output folder %s; an absolute folder goes in -od",
            options.outputFile.c_str(), outputDirectory.c_str());
    }
}

namespace {

// The run after the banner; the process stage names the work under way,
// for the one line that an allocation failure leaves.
uint32_t runProgram(int argc, const char* const* argv)
{
    setProcessStage("starting up");
    MainThreadData mainThread;

    CommandLineOptions options;
    setProcessStage("reading the command line");
    if (!parseCommandLine(options, argc, argv)) {
        logMessage(LOG_ERROR, 6, "%s", printUsage().c_str());
        return 0x20000002;
    }
    const std::string outputDirectory = options.outputDirectory.empty() ? std::string("./") : options.outputDirectory;
    // Checked before anything is made there, so that a bad directory fails
    // at once rather than when the first output is written.
    if (writesIntoOutputDirectory(options.action) && !checkOutputDirectory(outputDirectory)) {
        return 0x20000002;
    }
    warnAbsoluteOutputName(options, outputDirectory);
    installCrashHandler(options.silentCrash);
    if (options.priority != 0) {
        setProcessPriority(static_cast<int>(options.priority) - 1);
    }

    setProcessStage("starting up");
    {
        ConfigRoot defaults;
        applyLogSettings(outputDirectory, defaults.frameSettings.outputVerbosity);
    }

    // A merge input given twice, under whatever name, would be merged
    // twice (or, for -pmb and -pmbo, written twice): refused before any is
    // read.
    const uint32_t action = options.action;
    if ((action == MERGE_POINTCLOUDS || action == MERGE_POINTCLOUD_BOUNDARIES
            || action == MERGE_POINTCLOUD_BOUNDARIES_ONLY || action == MERGE_PATHTRACER_CACHES)
        && !mergeInputsAreDistinct(options.pointCloudFiles)) {
        return 0x20000002;
    }

    // A scene or mesh file given twice, under whatever name (on the command
    // line and again in an -i list, say), would be loaded twice, every
    // light and instance doubled: refused before any is read.
    if (size_t later = 0, earlier = 0; findFileGivenTwice(options.sceneFiles, later, earlier)) {
        logMessage(LOG_ERROR, 6,
            "Input %s is given twice (as %s before it): a scene or mesh file is read once; give it once, on the "
            "command line or in an -i list",
            options.sceneFiles[later].c_str(), options.sceneFiles[earlier].c_str());
        return 0x20000002;
    }

    switch (options.action) {
    case CREATE_CONFIG_XSD:
        setProcessStage("writing config.xsd");
        return writeDefaultFile("Writing a default xml schema file (config.xsd)", writeConfigXSD, "config.xsd");
    case CREATE_CONFIG_XML:
        setProcessStage("writing config.xml");
        return writeDefaultFile("Writing a default xml file (config.xml)", writeConfigXML, "config.xml",
            configXMLText);
    case MERGE_POINTCLOUDS:
        setProcessStage("merging point clouds");
        return runPointCloudMergeAction(options.pointCloudFiles, outputDirectory, options.outputFile,
            RunInputs::fromCommandLine(options));
    case MERGE_POINTCLOUD_BOUNDARIES:
        // The -od value as given: without -o and -od the merge refuses to
        // write over its inputs.
        setProcessStage("merging point clouds");
        return runBoundaryMergeAction(options.pointCloudFiles, options.outputDirectory, options.outputFile,
            options.mergeParameter1, RunInputs::fromCommandLine(options));
    case MERGE_POINTCLOUD_BOUNDARIES_ONLY:
        setProcessStage("merging point clouds");
        return runBoundaryOnlyMergeAction(options.pointCloudFiles, outputDirectory, options.outputFile,
            options.mergeParameter1);
    default:
        break;
    }

    setProcessStage("reading the configuration");
    // The configuration may choose a debug file: it gets the lines of its
    // reading too.
    Logger::instance().keepLines();
    // Taken before anything is read or written: every read of them reaches
    // the files found now, and no output may replace one of them.
    RunInputs inputs = RunInputs::fromCommandLine(options);
    ConfigRoot configuration;
    if (!options.configFiles.empty() && !readConfigXML(options.configFiles[0], configuration)) {
        logMessage(LOG_ERROR, 6, "Unable to load settings from file %s", options.configFiles[0].c_str());
        return 0x20000003;
    }
    if (options.action == SPLIT_CONFIG) {
        setProcessStage("splitting the configuration");
        return runSplitAction(configuration, options.configFiles[0], static_cast<int>(options.splitCount), inputs);
    }

    setProcessStage("preparing the run");
    placeGICacheFiles(outputDirectory, configuration);
    options.action = resolveAction(options.action, configuration);
    // The GI caches and the debug log are written whatever the action
    // writes besides; the log is started only once it replaces no input.
    inputs.addConfiguration(configuration, options.action);
    const OutputVerbosityBase& verbosity = configuration.frameSettings.outputVerbosity;
    if (verbosity.debugFile.value) {
        inputs.addOutput(outputDirectory + "debug.out", "debug.out");
    }
    // An output that cannot be written (a link another user planted at its
    // name) ends the run as the action's failed write would.
    if (const OutputsCheck check = inputs.allowsOutputs(std::vector<RunOutput>()); !check) {
        return check.code(options.action == MERGE_PATHTRACER_CACHES ? 0x20000000u : 0x2000000Cu);
    }
    applyLogSettings(outputDirectory, verbosity);
    fixRenderThreads(options.renderThreads, detectCoreCount(), configuration);
    fixRecheckedSettings(configuration);

    setProcessStage("running the action");
    registerCreationHooks();
    return runAction(options, outputDirectory, configuration, inputs);
}

} // namespace

uint32_t thequarnMain(int argc, const char* const* argv)
{
    // Denormal results and inputs count as 0 on this thread; threads made
    // later inherit the setting.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    logMessage(LOG_INFO, 6, "Gravenor Quarn (Rev: %d)", REVISION);

    try {
        return runProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        // The one end that the workers take too: a temporary file whose
        // owner could not take it over is still listed there.
        endProcessForOutOfMemory();
    }
}

void registerCreationHooks()
{
    occlusionIntegratorHook = createOcclusionIntegrator;
    renderFrameCommandHook = createRenderFrameCommand;
    pointCloudBakeCommandHook = createPointCloudBakeCommand;
    pathTracerCacheHook = [](GIManagerImpl&) -> LightIntegrator* { return new PathTracerCache(); };
    photonCreationHook = createPhotonObjects;
    photonMapHook = createPhotonMapFor;
}

} // namespace zr
