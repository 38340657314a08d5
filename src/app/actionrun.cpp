#include "app/actionrun.h"

#include "app/configcheck.h"
#include "app/outputformat.h"
#include "app/rioimpl.h"
#include "app/uvpackaction.h"
#include "platform/benchmark.h"
#include "platform/log.h"
#include "platform/runstatistics.h"

namespace zr {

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
                   ZRConfigBase& configuration)
{
    const uint32_t checked = checkConfiguration(options.action, configuration);
    if (checked != 0) {
        return checked;
    }

    RioImpl reporter(0.1f);
    const std::string outputBase = options.outputFile.empty() ? std::string("result") : options.outputFile;
    RunStatistics statistics("Quarn");
    const uint32_t outputFormat =
        selectOutputFormat(options.imageFormat, configuration.frameSettings.imageFormat.getValue());
    // Read by the drivers as they land.
    (void)outputDirectory;
    (void)outputBase;
    (void)outputFormat;

    uint32_t result;
    switch (options.action) {
    case RENDER:
    case TEXTURE_BAKE:
    case SURFACE_TRANSFER:
    case VERTEX_BAKE:
    case VERTEX_TRANSFER:
    case POINTCLOUD_BAKE:
    case MERGE_PATHTRACER_CACHES:
    case MERGE_REGIONS:
    case MERGE_IMAGES:
        result = runUnavailableAction(options.action);
        break;
    case UV_PACK:
        result = runUVPackAction(options.sceneFiles, outputDirectory, outputBase, configuration, reporter);
        break;
    default:
        result = 0x20000004;
        break;
    }

    statistics.print();
    printBenchmarks();
    return result;
}

} // namespace zr
