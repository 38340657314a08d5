#include "bake/renderframecommand.h"

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "platform/memorymappedfile.h"
#include "schema/framesettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/outputmapper.h"
#include "tilerender/tilerenderer.h"

#include <algorithm>
#include <vector>

namespace zr {

namespace {

const Vec2<int> TILE_SIZE(64, 64);

// Adds a freshly made layer; a layer that could not get its storage would
// silently keep nothing, so it is refused and `unallocated` set.
template <class L>
bool addNew(Frame& frame, L* layer, bool& unallocated)
{
    if (!layer->hasStorage()) {
        unallocated = true;
        delete layer;
        return false;
    }
    if (!frame.addLayer(layer)) {
        delete layer;
        return false;
    }
    return true;
}

// The frame's "Z" or "MV" layer, added when missing; false when it cannot
// be had.
template <class T>
bool ensureTiled(Frame& frame, const std::string& name, LayerT<T>* (Frame::*fetch)(const std::string&) const,
    bool& unallocated)
{
    if (frame.getLayer(name))
        return true;
    if (!addNew(frame, new TiledMemoryLayerT<T>(name, frame.getResolution(), TILE_SIZE), unallocated))
        return false;
    return (frame.*fetch)(name) != nullptr;
}

// The storage of a phase's layers: in all, and in files of the temporary
// folder.
struct PhaseNeeds {
    double bytes = 0.0;
    double fileBytes = 0.0;

    void add(double layerBytes, uint32_t count)
    {
        bytes += double(count) * layerBytes;
        fileBytes += double(count) * fileBackedBytes(layerBytes);
    }
    // What takes more room in the temporary folder, then in all.
    bool exceeds(const PhaseNeeds& other) const
    {
        return fileBytes > other.fileBytes || (fileBytes == other.fileBytes && bytes > other.bytes);
    }
};

// The target's layers and the largest of the steps' copies beside them.
PhaseNeeds phaseNeeds(const TargetLayers& phase, const Resolution& resolution, bool depth, bool motion)
{
    const double output = phase.components >= 0
        ? LinearMemoryLayerCF::storageBytes(resolution, uint32_t(phase.components))
        : TiledMemoryLayerT<Color>::storageBytes(resolution, TILE_SIZE);
    const double z = depth ? TiledMemoryLayerT<float>::storageBytes(resolution, TILE_SIZE) : 0.0;
    const double mv = motion ? TiledMemoryLayerT<Color>::storageBytes(resolution, TILE_SIZE) : 0.0;
    PhaseNeeds needs;
    needs.add(output, 1);
    needs.add(z, 1);
    needs.add(mv, 1);
    PhaseNeeds most;
    for (const LayerCopies& copies : phase.steps) {
        PhaseNeeds step;
        step.add(output, copies.layer);
        step.add(z, copies.depth);
        step.add(mv, copies.motion);
        if (step.exceeds(most))
            most = step;
    }
    needs.bytes += most.bytes;
    needs.fileBytes += most.fileBytes;
    return needs;
}

// A region render pastes its texels from the frame's lower corner on; the
// rest of the frame is never rendered. Its "Z" there reads as a miss (-1),
// so that the filters do not take never-rendered texels for covered ones.
void markUnrendered(LayerT<float>& z, const Region& rendered)
{
    const int32_t width = int32_t(z.getWidth());
    const int32_t height = int32_t(z.getHeight());
    const int32_t right = std::min(std::max(rendered.width(), 0), width);
    const int32_t top = std::min(std::max(rendered.height(), 0), height);
    if (right >= width && top >= height)
        return;
    const std::vector<float> miss(size_t(width), -1.0f);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t from = y < top ? right : 0;
        if (from < width)
            z.pasteRegion(Region(from, y, width, y + 1, true), miss.data(), PACKED_STRIDE);
    }
}

} // namespace

RenderFrameCommand::RenderFrameCommand(PassThreadData* passData, RendererInterface* renderer,
    GatherEventHandler* events, SampleGenerator* sampler, const std::string& title, const std::string& name)
    : FrameCommand(name, LOG_INFO, false), m_renderer(renderer), m_events(events), m_passData(passData),
      m_sampler(sampler), m_title(title)
{
}

bool RenderFrameCommand::execute(Frame& frame, std::vector<LayerObserver*>& observers, RenderIOInterface& io)
{
    logMessage(LOG_PROGRESS, 6, "%s...", m_title.c_str());
    io.setProgressTitle(m_title);
    io.startProgress();

    const std::string layerName = m_passData->pass->name;
    WideOutputMapper* mapper = m_passData->pass->getWideOutputMapper();
    bool keepsLayer = m_renderer->keepsOutputLayer();

    const FrameSettingsBase* settings = m_passData->frameSettings;
    const bool depth = settings && settings->depthChannel.value;
    const bool motion = settings && settings->motionChannel.value;

    // The most the target holds at once from here on: this command's own
    // layers, or a later phase.
    TargetLayers own;
    own.components = mapper ? int(mapper->getSize()) : -1;
    PhaseNeeds needs = phaseNeeds(own, frame.getResolution(), depth, motion);
    for (const TargetLayers& phase : m_phases) {
        const PhaseNeeds later = phaseNeeds(phase, frame.getResolution(), depth, motion);
        if (later.exceeds(needs))
            needs = later;
    }

    bool unallocated = false;
    auto fail = [&](const std::string& name) {
        if (unallocated && !m_targetName.empty())
            reportUnallocated(frame.getResolution(), needs.bytes);
        logMessage(LOG_ERROR, 6, "RenderFrameCommand failed: target layer %s not defined", name.c_str());
        io.endProgress();
        return false;
    };

    Layer* output = nullptr;
    bool made = true;
    if (!frame.getLayer(layerName)) {
        // Layers that fit one by one could still fill the disk together,
        // after the render: the run ends before any is reserved.
        if (!temporaryFolderHolds(needs.fileBytes)) {
            unallocated = true;
            return fail(layerName);
        }
        if (mapper)
            made = addNew(frame, new LinearMemoryLayerCF(layerName, frame.getResolution(), mapper->getSize()),
                unallocated);
        else
            made = addNew(frame, new TiledMemoryLayerT<Color>(layerName, frame.getResolution(), TILE_SIZE),
                unallocated);
    }
    if (made) {
        if (mapper)
            output = frame.getCustomFloatLayer(layerName);
        else
            output = frame.getColorLayer(layerName);
    }
    if (!output)
        return fail(layerName);

    if (depth && !ensureTiled<float>(frame, "Z", &Frame::getFloatLayer, unallocated))
        return fail("Z");
    if (depth && settings->regionRender.value) {
        if (LayerT<float>* z = frame.getFloatLayer("Z"))
            markUnrendered(*z, settings->getRenderRegion());
    }
    if (motion && !ensureTiled<Color>(frame, "MV", &Frame::getColorLayer, unallocated))
        return fail("MV");

    m_events->fireEvent(ShadeBegin);
    output->addObservers(observers);
    m_renderer->render(frame, *m_passData, m_sampler, &io);
    output->removeObservers(observers);
    if (!keepsLayer)
        frame.deleteLayer(layerName);
    m_events->fireEvent(ShadeEnd);
    io.endProgress();
    return !io.isAborted();
}

void RenderFrameCommand::reportUnallocated(const Resolution& resolution, double bytes) const
{
    logMessage(LOG_ERROR, 6,
        "Target %s: %u x %u needs %.1f GB for its layers, which cannot be allocated or reserved in %s",
        m_targetName.c_str(), resolution.width, resolution.height, bytes / double(1ull << 30),
        FileSystemUtilities::instance()->getTempDirectory().c_str());
}

FrameCommand* createRenderFrameCommand(PassThreadData* passData, TileRenderer* renderer, GatherEventHandler* events,
    SampleGenerator* sampler, const std::string& title, const std::string& name)
{
    return new RenderFrameCommand(passData, renderer, events, sampler, title, name);
}

} // namespace zr
