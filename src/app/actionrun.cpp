/*
 * Takes a run from its parsed options to its exit code. The configuration is checked first, and a
 * failed check ends the run before anything else is set up. After that a switch on the action
 * hands the options, the configuration and the shared statistics to one driver, whose code becomes
 * the result. Drivers that show a preview hand it back through an observer pointer, which is owned
 * here once the driver has returned. Statistics and benchmarks are printed whether the driver
 * succeeded or failed.
 */
#include "app/actionrun.h"

#include "app/configcheck.h"
#include "app/imagebake.h"
#include "app/outputformat.h"
#include "app/ptcachemerge.h"
#include "app/rioimpl.h"
#include "app/runinputs.h"
#include "app/uvpackaction.h"
#include "app/vertexbake.h"
#include "filters/mergeactions.h"
#include "frame/frame.h"
#include "platform/benchmark.h"
#include "platform/log.h"
#include "platform/runstatistics.h"

#include <memory>

namespace zr {

// A format given on the command line wins; the configuration's image format counts when the option
// is OUTPUT_NONE. For example, OUTPUT_NONE with ImageFormatType::TGA gives OUTPUT_TGA, and a type
// without a case of its own gives OUTPUT_EXR.
uint32_t selectOutputFormat(uint32_t optionFormat, uint32_t imageFormatType)
{
    if (optionFormat != OUTPUT_NONE) {
        return optionFormat;
    }
    switch (imageFormatType) {
    case ImageFormatType::TGA: return OUTPUT_TGA;
    case ImageFormatType::EXRMultiLayer: return OUTPUT_EXR_MULTILAYER;
    default: return OUTPUT_EXR;
    }
}

uint32_t runUnavailableAction(uint32_t action)
{
    logMessage(LOG_ERROR, 6, "Action -%s is not available yet", actionOptionWord(action).c_str());
    return 0x20000000;
}

uint32_t runAction(const CommandLineOptions& options, const std::string& outputDirectory,
                   ZRConfigBase& configuration, const RunInputs& inputs)
{
    // Must come first: a non-zero code returns before any driver runs, so no statistics are
    // printed for it.
    const uint32_t checked = checkConfiguration(options.action, configuration);
    if (checked != 0) {
        return checked;
    }
    warnUnmatchedLightPassTargets(options.action, configuration);

    RioImpl reporter(0.1f);
    // Without -o the outputs are named after "result". The path tracer cache merge does not use
    // this fallback and takes options.outputFile instead.
    const std::string outputBase = options.outputFile.empty() ? std::string("result") : options.outputFile;
    RunStatistics statistics("Quarn");
    const uint32_t outputFormat =
        selectOutputFormat(options.imageFormat, configuration.frameSettings.imageFormat.getValue());
    // Filled in by the image bake and the two image merges through its address; it stays null for
    // the other actions.
    LayerObserver* observer = nullptr;
    // The merges call the image bake driver as their last step.
    const ImageBakeDriver imageBakeDriver = [&inputs](const std::vector<std::string>& sceneFiles,
                                                const std::string& directory, const std::string& base,
                                                ZRConfigBase& config, uint32_t action, bool quit, bool display,
                                                uint32_t format, RunStatistics& stats, LayerObserver** slot,
                                                RenderIOInterface& io, bool mergeMode, Frame& frame) {
        // `inputs` is captured by reference and belongs to the caller of runAction, so it outlives
        // every call a merge makes. The merges need not pass it themselves.
        return runImageBakeAction(sceneFiles, directory, base, config, action, quit, display, format, stats, slot, io,
            mergeMode, frame, inputs);
    };

    uint32_t result;
    switch (options.action) {
    case RENDER:
    case TEXTURE_BAKE:
    case SURFACE_TRANSFER: {
        // The braces of this case give the frame its own scope; without them the later case labels
        // would jump past its initialisation, which C++ rejects. The merges pass a frame of their
        // own to the image bake driver.
        Frame frame(Resolution(0, 0));
        result = runImageBakeAction(options.sceneFiles, outputDirectory, outputBase, configuration, options.action,
            options.quitWhenDone, options.display, outputFormat, statistics, &observer, reporter, false, frame,
            inputs);
        break;
    }
    case MERGE_REGIONS:
        result = runRegionMergeAction(options.imageFiles, options.mergeTargetName, options.sceneFiles, configuration,
            outputBase, outputDirectory, options.display, outputFormat, statistics, &observer, reporter,
            imageBakeDriver);
        break;
    case MERGE_IMAGES:
        result = runImageMergeAction(options.imageFiles, options.mergeTargetName, options.sceneFiles, configuration,
            outputBase, outputDirectory, options.display, outputFormat, statistics, &observer, reporter,
            imageBakeDriver);
        break;
    case MERGE_PATHTRACER_CACHES:
        // The -o value as given: the cache is written under exactly that
        // name.
        result = runPathTracerCacheMergeAction(options.sceneFiles, options.pointCloudFiles, outputDirectory,
            options.outputFile, configuration, reporter, options.mergeParameter1, options.mergeParameter2,
            configuration.giSettings.ptCheckVisibility.value, configuration.giSettings.ptPrecalcIrradiance.value,
            inputs);
        break;
    case VERTEX_BAKE:
    case VERTEX_TRANSFER:
        // Baking and transferring share this driver, which gets options.action to tell them apart.
        result = runVertexBakeAction(options.sceneFiles, outputDirectory, outputBase, configuration, options.action,
            statistics, inputs);
        break;
    case POINTCLOUD_BAKE:
        result = runPointCloudBakeAction(options.sceneFiles, outputDirectory, outputBase, configuration,
            options.action, statistics, inputs);
        break;
    case UV_PACK:
        result = runUVPackAction(options.sceneFiles, outputDirectory, outputBase, configuration, reporter, inputs);
        break;
    default:
        // No driver ran, yet control still reaches the printing below before this code is
        // returned.
        result = 0x20000004;
        break;
    }

    // Printed ahead of the preview, so the figures do not wait for the user to close it.
    statistics.print();
    printBenchmarks();
    // After a successful run the preview stays up until the user closes it
    // (at once when the run left the reporter aborted, as -q does).
    std::unique_ptr<LayerObserver> ownedObserver(observer);
    // After a failure the preview is not refreshed, but the observer is still deleted on return.
    if (ownedObserver && !isFailure(result)) {
        ownedObserver->refresh();
    }
    return result;
}

} // namespace zr
