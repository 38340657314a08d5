#include "app/imagebake.h"

#include "app/commandline.h"
#include "app/configcheck.h"
#include "app/servedbox.h"
#include "app/globserver.h"
#include "app/outputformat.h"
#include "app/outputnames.h"
#include "app/exitstatus.h"
#include "app/passlists.h"
#include "app/prepassloop.h"
#include "bake/hlbakerender.h"
#include "bake/hlrender.h"
#include "bake/hlrenderrender.h"
#include "bake/hlstrender.h"
#include "bake/renderpassmap.h"
#include "config/instantiator.h"
#include "filters/minmaxdata.h"
#include "frame/frame.h"
#include "frame/frameutils.h"
#include "frame/normalizedlayers.h"
#include "gi/aopass.h"
#include "gi/occlusionli.h"
#include "imageio/exrwriter.h"
#include "platform/log.h"
#include "platform/outputfile.h"
#include "platform/renderio.h"
#include "platform/renderstats.h"
#include "platform/runstatistics.h"
#include "platform/timer.h"
#include "scene/boundingbox.h"
#include "scene/extradata.h"
#include "scene/scene.h"
#include "sceneio/qmxloader.h"
#include "schema/aosettings.h"
#include "schema/configroot.h"
#include "shading/gathereventhandler.h"
#include "shading/renderpass.h"
#include "texture/texturefactory.h"
#include "tilerender/outputmapper.h"
#include "uvpack/packuvatlases.h"
#include "xml/xmlserializer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace zr {

namespace {

constexpr uint32_t ABORTED_CODE = 1223;
constexpr uint32_t FAILURE_CODE = 0x20000000;
constexpr uint32_t NO_PIXELS_CODE = 0x20000008;
constexpr uint32_t EMPTY_REGION_CODE = 0x20000009;
constexpr uint32_t NO_COMPONENTS_CODE = 0x2000000A;
constexpr uint32_t WRITE_FAILED_CODE = 0x2000000C;
constexpr uint32_t PACKING_FAILED_CODE = 0x2000000D;

// The reporter that scripts poll while the passes are built on the main
// thread: the preview window is polled first, so Esc or closing it ends a
// set-up that runs on.
class PreviewAbortPoll : public RenderIOInterface {
public:
    PreviewAbortPoll(RenderIOInterface& reporter_, GLObserver& preview_) : reporter(reporter_), preview(preview_) {}

    bool isAborted() override { return preview.pollAbort(); }
    bool isFinished() override { return reporter.isFinished(); }
    void setProgressTitle(const std::string& title) override { reporter.setProgressTitle(title); }
    void reserved1() override { reporter.reserved1(); }
    void startProgress() override { reporter.startProgress(); }
    void endProgress() override { reporter.endProgress(); }
    void setProgress(float fraction) override { reporter.setProgress(fraction); }
    void abort() override { reporter.abort(); }
    void setFinished() override { reporter.setFinished(); }
    void clearFinished() override { reporter.clearFinished(); }
    void reserved2() override { reporter.reserved2(); }
    void waitForFinish(float seconds) override { reporter.waitForFinish(seconds); }

private:
    RenderIOInterface& reporter;
    GLObserver& preview;
};

// Everything the driver makes for the run, released in the reverse order of
// making: the render and the passes before the scene and the configuration
// copy they point into, the scene before the loader whose material
// converter it points to, the loader before the texture factory its
// converter reads, the gather event handler last, since the render fires
// its end event into it.
struct RunObjects {
    std::unique_ptr<GatherEventHandler> gatherEvents;
    std::unique_ptr<TextureFactory> textures;
    std::unique_ptr<QMXLoader> loader;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<ZRConfigBase> workingCopy;
    std::unique_ptr<IntersectionExtraDataRegistry> registry;
    RenderPassMap passes;
    std::unique_ptr<HLImageRender> render;

    ~RunObjects()
    {
        render.reset();
        clearRenderPasses(passes);
        registry.reset();
        workingCopy.reset();
        scene.reset();
        loader.reset();
        textures.reset();
        gatherEvents.reset();
    }
};

float previewGamma(const ColorCorrectionSettingsBase& correction)
{
    switch (correction.colorCorrection.getValue()) {
    case ColorCorrection::None: return 1.0f;
    case ColorCorrection::Gamma: return correction.gamma.value;
    case ColorCorrection::SRGB: return 2.2f;
    default:
        logMessage(LOG_WARNING, 6, "Unsupported enum when setting gamma for gl observer");
        return 1.0f;
    }
}

// The output region (step 6): the render region clipped to the resolution;
// for a bake with a render region, the configuration then renders it grown
// by the edge dilation, and the result is the ungrown region relative to the
// grown one. False after the logged refusal of a region without pixels.
bool computeRenderRegion(ZRConfigBase& configuration, uint32_t action, Region& region)
{
    FrameSettingsBase& frameSettings = configuration.frameSettings;
    const Region whole(Resolution(frameSettings.resolution.value));
    region = Region::intersect(frameSettings.getRenderRegion(), whole);
    // The tile renderer needs pixels to render; a region-less camera render
    // of no resolution is refused like an empty region.
    const bool checked = frameSettings.regionRender.value || action == RENDER;
    if (checked && (region.height() <= 0 || region.width() <= 0)) {
        logMessage(LOG_ERROR, 6, "Specified render region has no area or lies outside resolution range.");
        return false;
    }
    if (!frameSettings.regionRender.value || (action != TEXTURE_BAKE && action != SURFACE_TRANSFER)) {
        return true;
    }
    const int grow = std::max(configuration.textureBakeSettings.edgeDilation.value, 0);
    const Region grown = Region::intersect(
        Region(region.minX - grow, region.minY - grow, region.maxX + grow, region.maxY + grow, true), whole);
    frameSettings.regionLowerLeft.value = Vec2<int>(grown.minX, grown.minY);
    frameSettings.regionTopRight.value = Vec2<int>(grown.maxX, grown.maxY);
    const int32_t x0 = region.minX - grown.minX;
    const int32_t y0 = region.minY - grown.minY;
    region = Region(Vec2<int>(x0, y0), Vec2<int>(x0 + region.width(), y0 + region.height()));
    return true;
}

// Where the value ranges of a pass and target go: beside a multi-layer
// image of a run of one pass, the target's; else the pass's of the target.
std::string valueRangeFile(const std::string& outputDirectory, const std::string& outputBase,
    const std::string& targetName, const std::string& passName, uint32_t outputFormat, size_t passCount)
{
    const bool ofTarget = outputFormat == OUTPUT_EXR_MULTILAYER && passCount == 1;
    return outputDirectory + outputBase + "_" + targetName + (ofTarget ? std::string() : "_" + passName) + ".xml";
}

// Where the multi-layer image of a target goes.
std::string multiLayerFile(const std::string& outputDirectory, const std::string& outputBase,
    const std::string& targetName)
{
    std::string stem = stripExtension(outputBase, ".exr");
    if (!stem.empty()) {
        stem += "_";
    }
    return outputDirectory + stem + targetName + ".exr";
}

// Every file the passes can write for the targets: the layer images (a
// wide layer as its groups of four, or as one image when a filter made it
// a colour layer), the value ranges and the multi-layer images, whether or
// not the bake leaves each.
std::vector<RunOutput> imageOutputFiles(const RenderPassMap& passes, const std::vector<std::string>& targets,
    uint32_t outputFormat, const std::string& outputDirectory, const std::string& outputBase)
{
    std::vector<RunOutput> files;
    for (const auto& entry : passes) {
        RenderPass* pass = entry.second;
        std::vector<std::string> layers = {pass->name};
        if (const WideOutputMapper* mapper = pass->getWideOutputMapper()) {
            const uint32_t groups = (mapper->getSize() + 3) / 4;
            for (uint32_t i = 0; groups > 1 && i < groups; ++i) {
                layers.push_back(pass->name + " " + std::to_string(i));
            }
        }
        for (size_t t = 0; t < targets.size(); ++t) {
            const std::string& target = targets[t];
            const std::string owner = targetOwnerName(t, target);
            if (outputFormat != OUTPUT_NONE && outputFormat != OUTPUT_EXR_MULTILAYER) {
                for (const std::string& layer : layers) {
                    files.push_back({layerImageName(outputFormat, outputBase, target, layer, outputDirectory), owner});
                }
            }
            // Written only where a filter leaves ranges: its folder's
            // writability is left to its writer.
            files.push_back({valueRangeFile(outputDirectory, outputBase, target, pass->name, outputFormat,
                                 passes.size()),
                owner, std::string(), false, true});
            if (outputFormat == OUTPUT_EXR_MULTILAYER) {
                files.push_back({multiLayerFile(outputDirectory, outputBase, target), owner});
            }
        }
    }
    return files;
}

// Writes the frame's value ranges beside the images and drops them, so that
// a later pass, whose filters may leave none, writes no stale ranges. False
// when there were ranges and the file could not be written (logged by the
// writer).
bool writeValueRanges(Frame& frame, const std::string& path)
{
    if (!frame.getData("MinMaxData")) {
        return true;
    }
    const bool written = writeMinMaxData(frame, path);
    frame.setData<MinMaxRoot>("MinMaxData", nullptr);
    return written;
}

bool showsAmbientOcclusion(const GISettingsBase& gi)
{
    return gi.enableGI.value && gi.primaryIntegrator.getValue() == LightIntegratorType::FinalGather
        && gi.fgAOVisualize.value;
}

// A camera render that shows the final gather's ambient occlusion renders
// one AO pass, with the GI it stands for switched off.
void setUpAOVisualisation(const Scene& scene, GISettingsBase& gi, RenderPassMap& passes, GatherEventHandler& events)
{
    logMessage(LOG_INFO, 6, "Visualization of Ambient Occlusion is requested.");
    logMessage(LOG_INFO, 6, "A single AO pass will been renderer, all other passes are ignored.");
    // The instances that cast or receive GI.
    BoundingBox bounds = BoundingBox::empty();
    scene.getInstanceBounds(RenderStats(0xC00), bounds);
    ZRCComplexTypeInstantiator<AOSettingsBase> ao;
    makeAOSamplingOptions(ao, gi);
    clearNamedObjects(passes);
    passes["tpAO"] = new AOPass(&bounds, ao, &events);
    gi.enableGI.value = false;
}

} // namespace

HLImageRender* createImageRender(const ImageRenderContext& context)
{
    const ZRConfigBase& c = context.configuration;
    switch (context.action) {
    case RENDER:
        return new HLRenderRender(&context.scene, c.frameSettings, c.aaSettings, c.adsSettings, c.giSettings,
            c.renderSettings, context.observer, &context.reporter, &context.registry, &context.statistics,
            &context.gatherEvents);
    case TEXTURE_BAKE: {
        auto* render = new HLBakeRender(&context.scene, c.frameSettings, c.aaSettings, c.adsSettings, c.giSettings,
            c.renderSettings, context.observer, &context.reporter, c.textureBakeSettings, &context.registry,
            &context.statistics, &context.gatherEvents);
        render->setMergeMode(context.mergeMode);
        return render;
    }
    case SURFACE_TRANSFER: {
        auto* render = new HLSTRender(&context.scene, c.frameSettings, c.aaSettings, c.adsSettings, c.giSettings,
            c.renderSettings, context.observer, &context.reporter, c.textureBakeSettings, c.surfaceTransferSettings,
            &context.registry, &context.statistics, &context.gatherEvents);
        render->setMergeMode(context.mergeMode);
        return render;
    }
    default:
        return nullptr;
    }
}

uint32_t runImageBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, bool quitWhenDone, bool display,
    uint32_t outputFormat, RunStatistics& statistics, LayerObserver** observerSlot, RenderIOInterface& reporter,
    bool mergeMode, Frame& frame, const RunInputs& inputs)
{
    return runImageBakeAction(sceneFiles, outputDirectory, outputBase, configuration, action, quitWhenDone, display,
        outputFormat, statistics, observerSlot, reporter, mergeMode, frame, createImageRender, inputs);
}

uint32_t runImageBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, bool quitWhenDone, bool display,
    uint32_t outputFormat, RunStatistics& statistics, LayerObserver** observerSlot, RenderIOInterface& reporter,
    bool mergeMode, Frame& frame, const ImageRenderFactory& factory, const RunInputs& inputs)
{
    RunObjects run;
    run.gatherEvents = std::make_unique<GatherEventHandler>();
    run.scene = std::make_unique<Scene>();
    run.textures = std::make_unique<TextureFactory>();
    run.loader = std::make_unique<QMXLoader>(configuration.aoSettings, configuration.vertexBakeSettings,
        run.textures.get(), configuration.pointCloudBakeSettings, run.gatherEvents.get());
    std::string errorText;
    if (!run.loader->load(sceneFiles, *run.scene, configuration.renderSettings, configuration.frameSettings,
            configuration.giSettings, configuration.environmentSettings, configuration.aaSettings,
            configuration.adsSettings, configuration.textureBakeSettings, configuration.vertexBakeSettings,
            configuration.surfaceTransferSettings, configuration.pointCloudBakeSettings, &reporter, errorText)) {
        logMessage(LOG_ERROR, 6, "%s: %s", errorText.c_str(), sceneFiles.empty() ? "" : sceneFiles[0].c_str());
        return FAILURE_CODE;
    }
    warnSharedNames(action, configuration, *run.scene);
    warnUnmatchedLightPassLights(action, configuration, *run.scene);
    serveTargets(action, configuration, *run.scene);
    // A surface transfer renders the atlases its packing settings ask for:
    // the packed configuration, written beside the outputs, replaces the
    // given one for the rest of the run.
    ZRConfigBase* inUse = &configuration;
    std::vector<RunOutput> outputs;
    std::string packedFile;
    // The packed configuration as packing left it: the set-up below may
    // change the one rendered with.
    std::unique_ptr<ZRConfigBase> packedCopy;
    if (action == SURFACE_TRANSFER) {
        // Every root is an instantiated record, so its clone is a full copy.
        run.workingCopy.reset(static_cast<ZRConfigBase*>(configuration.clone()));
        bool packed = false;
        if (!packUVAtlases(*run.scene, configuration, *run.workingCopy, packed, reporter, errorText)) {
            logMessage(LOG_ERROR, 6, "%s", errorText.c_str());
            return PACKING_FAILED_CODE;
        }
        if (packed) {
            // Written once every output is known not to be an input.
            packedFile = outputDirectory + outputBase + ".xml";
            outputs.push_back({packedFile, "packed configuration"});
            packedCopy.reset(static_cast<ZRConfigBase*>(run.workingCopy->clone()));
            inUse = run.workingCopy.get();
        }
    }
    ZRConfigBase& config = *inUse;

    run.registry = std::make_unique<IntersectionExtraDataRegistry>();

    GLObserver* preview = nullptr;
    if (!*observerSlot) {
        if (display) {
            *observerSlot = createPreviewObserver(&reporter, previewGamma(config.frameSettings.outputCorrection));
            preview = dynamic_cast<GLObserver*>(*observerSlot);
        } else {
            *observerSlot = new NullObserver();
        }
    }
    LayerObserver* observer = *observerSlot;

    Region region;
    if (!computeRenderRegion(config, action, region)) {
        return EMPTY_REGION_CODE;
    }

    if (action == TEXTURE_BAKE || action == SURFACE_TRANSFER) {
        std::unique_ptr<PreviewAbortPoll> windowPoll;
        if (preview) {
            windowPoll.reset(new PreviewAbortPoll(reporter, *preview));
        }
        const bool built = buildTextureBakePasses(config.textureBakeSettings.renderComponents, run.passes,
            *run.scene, *run.registry, config, action == SURFACE_TRANSFER, *run.gatherEvents,
            windowPoll ? static_cast<RenderIOInterface*>(windowPoll.get()) : &reporter);
        // Render threads poll the plain reporter, never the window.
        setScriptAbortInterface(run.passes, &reporter);
        if (!built) {
            // A set-up cut short by an abort is no missing component.
            if (reporter.isAborted()) {
                return ABORTED_CODE;
            }
            if (const int error = scriptReadError(run.passes)) {
                return failureCodeOf(error);
            }
            logMessage(LOG_ERROR, 6, "No valid RenderComponents found in TextureBakeSettings!");
            return NO_COMPONENTS_CODE;
        }
    } else if (showsAmbientOcclusion(config.giSettings)) {
        setUpAOVisualisation(*run.scene, config.giSettings, run.passes, *run.gatherEvents);
    } else {
        getOrCreateRenderPass(run.passes, "beauty");
    }
    if (!(config.giSettings.enableGI.value && config.giSettings.renderGIPrepassOnly.value)) {
        const std::vector<RunOutput> images = imageOutputFiles(run.passes, renderTargetNames(config, action),
            outputFormat, outputDirectory, outputBase);
        outputs.insert(outputs.end(), images.begin(), images.end());
    }
    // The textures the scene names are known only now that it is loaded.
    if (const OutputsCheck check = inputs.allowsOutputsOfScene(run.textures->getFileNames(), outputs); !check) {
        return check.code(WRITE_FAILED_CODE);
    }
    // A value-range file or packed configuration that cannot be written
    // (logged by its writer) stops nothing: the bake needs neither, and the
    // run ends as a failed write once its other outputs are written.
    bool writeFailed = false;
    if (packedCopy) {
        writeFailed = !writeConfigXML(packedFile, *packedCopy);
        packedCopy.reset();
    }

    const ImageRenderContext context{action, mergeMode, *run.scene, config, observer, reporter, *run.registry,
        statistics, *run.gatherEvents};
    run.render.reset(factory(context));
    if (!run.render) {
        logMessage(LOG_ERROR, 6, "Action -%s is not available yet", actionOptionWord(action).c_str());
        return FAILURE_CODE;
    }
    HLImageRender& render = *run.render;
    // The crops below copy a target's layers to write them: the pass's
    // layer for images of one layer, every layer for a multi-layer image.
    LayerCopies written;
    if (outputFormat == OUTPUT_EXR_MULTILAYER) {
        written = LayerCopies{1, 1, 1};
    } else if (outputFormat != OUTPUT_NONE) {
        written.layer = 1;
    }
    render.setWrittenCopies(written);

    const uint32_t initResult = render.init(&run.passes);
    if (initResult != RENDER_OK || reporter.isAborted()) {
        reporter.abort();
        return renderFailureCode(initResult);
    }

    Timer timer;
    timer.start(true);
    if (!mergeMode) {
        const uint32_t code = runPrepasses(render, config, reporter, *run.scene, action, preview, &frame, nullptr);
        if (code != 0) {
            return code;
        }
    }

    const FrameSettingsBase& frameSettings = config.frameSettings;
    if (!(config.giSettings.enableGI.value && config.giSettings.renderGIPrepassOnly.value)) {
        const uint32_t numTargets = render.getNumTargets();
        const uint32_t numPasses = render.getNumPasses();
        render.beginPasses();
        // The multi-layer images this run has written, by name, and the
        // file each write left.
        std::map<std::string, CommittedOutput> multiLayerWritten;
        uint32_t passNumber = 0;
        while (RenderPass* pass = render.nextPass()) {
            ++passNumber;
            const std::string passName = pass->name;
            std::string targetName;
            uint32_t target = 0;
            while (render.nextTarget(targetName) && !reporter.isAborted()) {
                timer.stop();
                const std::string elapsed = timer.format();
                timer.start(false);
                logMessage(LOG_INFO, 6, "[%d/%d] Rendering %s [Target %d/%d] [Pass %d/%d], total elapsed time: %s",
                    int((passNumber - 1) * numTargets + target + 1), int(numTargets * numPasses),
                    targetName.c_str(), int(target + 1), int(numTargets), int(passNumber), int(numPasses),
                    elapsed.c_str());

                Vec2<int> resolution = frameSettings.resolution.value;
                Region targetRegion = region;
                if (lookupTargetResolution(config, targetName, action, resolution)) {
                    targetRegion = Region(Vec2<int>(0, 0), resolution);
                }
                if (!checkTargetPixels(action, targetName, resolution)) {
                    return NO_PIXELS_CODE;
                }
                if (preview) {
                    preview->setSize(resolution);
                }
                if (!mergeMode) {
                    frame.reset(Resolution(resolution));
                    // A mark names a layer the new frame will have again.
                    setNormalizedLayers(frame, {});
                }

                const uint32_t result = render.renderTarget(&frame, passName);
                if (result != RENDER_OK || reporter.isAborted()) {
                    reporter.abort();
                    return renderFailureCode(result);
                }

                if (outputFormat != OUTPUT_NONE && outputFormat != OUTPUT_EXR_MULTILAYER) {
                    Frame cropped(Resolution(0, 0));
                    FrameUtils::crop(frame, cropped, targetRegion, passName);
                    if (!writeTargetLayerImages(outputFormat, outputBase, targetName, passName, cropped,
                            frameSettings.outputCorrection, frameSettings.dither.value, outputDirectory)) {
                        return WRITE_FAILED_CODE;
                    }
                }
                if (!writeValueRanges(frame, valueRangeFile(outputDirectory, outputBase, targetName, passName,
                        outputFormat, run.passes.size()))) {
                    writeFailed = true;
                }

                if (reporter.isAborted()) {
                    return ABORTED_CODE;
                }
                reporter.clearFinished();

                if (outputFormat == OUTPUT_EXR_MULTILAYER) {
                    Frame cropped(Resolution(0, 0));
                    FrameUtils::crop(frame, cropped, targetRegion);
                    const std::string file = multiLayerFile(outputDirectory, outputBase, targetName);
                    // A pass adds its layers to the file this run wrote for the
                    // passes before, never to one that was there before the run
                    // nor to one put at its name since; a merge's frame holds
                    // every layer itself.
                    const auto earlier = mergeMode ? multiLayerWritten.end() : multiLayerWritten.find(file);
                    CommittedOutput written;
                    if (!(earlier != multiLayerWritten.end()
                                ? writeTiledEXRFrameAdding(file, cropped, true, earlier->second, &written)
                                : writeTiledEXRFrame(file, cropped, true, &written))) {
                        return WRITE_FAILED_CODE;
                    }
                    multiLayerWritten[file] = written;
                }
                ++target;
            }
        }
    }

    timer.stop();
    statistics.stop();
    // An abort seen at a loop head ended the loops early: the run did not
    // render everything.
    if (reporter.isAborted()) {
        return ABORTED_CODE;
    }
    // The images written so far stay.
    if (scriptFailedWhileRendering(run.passes)) {
        logMessage(LOG_ERROR, 6, "Lua pass failed during the bake, its outputs are incomplete");
        return FAILURE_CODE;
    }
    logMessage(LOG_PROGRESS, 6, "Done rendering! Total render time: %s", timer.format().c_str());
    // Only a run that got here writes its GI caches; one that cannot be
    // written (logged by its writer) ends the run as a failed write.
    render.endRender();
    if (run.gatherEvents->hasFailedWrite()) {
        writeFailed = true;
    }
    if (quitWhenDone) {
        reporter.abort();
    }
    return writeFailed ? WRITE_FAILED_CODE : 0;
}

} // namespace zr
