/*
 * Drives the rendering of one pass from set-up to flushed layer. render() fixes the settings, the
 * output width and the tile order, then builds the threads, starts them and joins them. Each
 * thread runs renderTiles(), which takes tiles from the shared order until it is empty, the run is
 * aborted or memory runs out. For one tile, renderTile() asks the image sampler for samples, has
 * the generator find the hit, shades it through shadeSample() and pastes the resolved buffers. The
 * tile order and the progress report are shared under the mutex, while sampler, pass data and
 * extra-data manager belong to one thread.
 */
#include "tilerender/tilerenderer.h"

#include "frame/frame.h"
#include "frame/region.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/renderio.h"
#include "sampling/distancefieldsampler.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/materialinterface.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/distancefieldparameters.h"
#include "tilerender/meshsearch.h"
#include "tilerender/outputmapper.h"
#include "tilerender/tileorder.h"
#include "tilerender/workerthreaddata.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zr {

namespace {

constexpr int32_t GLOBAL_RANDOM_SEED = 0xd4d4d4;
// Sampling modes the renderer reads or sets.
constexpr uint32_t SAMPLING_SUPER = 2;
constexpr uint32_t SAMPLING_TEMPORAL = 5;
constexpr uint32_t SAMPLING_DISTANCE_FIELD = 7;
// A camera whose lens setting asks for temporal sampling.
constexpr int TEMPORAL_LENS_SETTING = 2;

void writeColor(float* values, const Color& c)
{
    values[0] = c.r;
    values[1] = c.g;
    values[2] = c.b;
    values[3] = c.a;
}

} // namespace

TileRenderer::TileRenderer(const AASettingsBase& aaSettings_, IntersectionExtraDataRegistry* extraDataRegistry_,
    RenderExtraData* renderExtraData_)
    : mutex(createMutex(true, true)), renderExtraData(renderExtraData_), extraDataRegistry(extraDataRegistry_)
{
    // The visitor copies the caller's settings into the member, so the changes render() makes to
    // the sampling mode and the lens samples do not reach the caller's record.
    ZRCAssignVisitor assign(&aaSettings_);
    aaSettings.accept(assign);
}

TileRenderer::~TileRenderer()
{
    // Left by a render that ran out of memory.
    delete wideOutputSlot;
    delete tileOrder;
    delete mutex;
}

// The order of steps matters: settings, output slot and tile list must be complete before the
// first thread starts, because the threads read them without locking. The clean-up at the end
// relies on the join for the same reason.
void TileRenderer::render(Frame& frame, PassThreadData& master, SampleGenerator* generator, RenderIOInterface* io_)
{
    const FrameSettingsBase& frameSettings = *master.frameSettings;
    // Start-up makes the same correction; callers that bypass it still get
    // their frame rendered rather than an empty success.
    threadCount = checkedRenderThreads(int64_t(frameSettings.renderThreads.value));
    io = io_;
    tileOrder = createTileOrder(frameSettings.tileScheme.getValue());
    const Region region = frameSettings.getRenderRegion();

    const Camera* camera = master.camera;
    const bool blur3D = master.renderSettings &&
        master.renderSettings->motionBlur.getValue() == MotionBlurMode::Blur3D;
    // Blur3D or a temporal lens setting turns sampling mode 2 into 5 and leaves other modes alone.
    // With a camera, dofSamples becomes 1 or 0 by its depth-of-field switch, whatever the mode.
    // The change stays in the member, so a later render with this object starts from it.
    if (blur3D || (camera && camera->getLensSetting() == TEMPORAL_LENS_SETTING)) {
        if (aaSettings.samplingMode.getValue() == SAMPLING_SUPER) {
            aaSettings.samplingMode.setValue(SAMPLING_TEMPORAL);
        }
        if (camera) {
            aaSettings.dofSamples.value = unsigned(camera->isDepthOfFieldEnabled());
        }
    }

    // Set again for each render, since an earlier one with a wide output may have left another
    // count here.
    channelCount = 4;
    wideOutputMapper = master.pass->getWideOutputMapper();
    if (wideOutputMapper) {
        channelCount = int32_t(wideOutputMapper->getSize());
        // The slot is defined before the threads are built, as each builds its extra-data manager
        // from this registry. An entry takes 4 bytes per float, so a size of 9 asks for 36 bytes.
        // Without a registry the index is -1 and shadeSample() reads the mapper's own values
        // instead.
        wideOutputSlot = new WideOutputSlot;
        wideOutputSlot->size = wideOutputMapper->getSize();
        wideOutputSlot->extraDataIndex = extraDataRegistry
            ? extraDataRegistry->define(wideOutputMapper->getDescription(), int32_t(wideOutputSlot->size * 4))
            : -1;
    }

    const Vec2<int> tileSize = checkedTileSize(frameSettings.tileSize.value);
    // The region's maximum is exclusive and the tile order wants inclusive bounds, hence the -1: a
    // region from 0 to 640 is passed as 0 to 639, which 32-pixel tiles cut into 20 columns.
    tileOrder->init(uint32_t(region.minX), uint32_t(region.maxX - 1), uint32_t(region.minY),
        uint32_t(region.maxY - 1), uint32_t(tileSize.x), uint32_t(tileSize.y));

    // Cleared before any thread exists; a flag left over from an earlier render would end every
    // tile loop at once.
    outOfMemory = false;
    std::vector<std::unique_ptr<RenderFrameThread>> threads;
    threads.reserve(size_t(threadCount));
    for (int32_t i = 0; i < threadCount; ++i) {
        threads.emplace_back(new RenderFrameThread(this, &frame, generator, master, extraDataRegistry));
    }
    // The threads take tiles as they go: those that started render them all.
    // They take their first tile under the mutex, so the count the pass
    // barriers of derived renderers wait for is known by then.
    uint32_t started = 0;
    {
        // Holding the mutex across all the starts keeps a fast thread waiting at its first tile
        // until threadCount holds the number that really started.
        ScopedLock lock(mutex);
        for (auto& thread : threads) {
            started += thread->start() ? 1u : 0u;
        }
        threadCount = int32_t(noteStartedThreads(started, uint32_t(threadCount)));
    }
    // With no thread started, the first thread object does the whole job on the calling thread, so
    // the frame is still rendered.
    if (started == 0) {
        threads.front()->runHere();
    }
    // The counters and pass data read below belong to the thread objects. They may be merged only
    // after the join, when no thread writes them any more, and before clear() destroys them.
    joinThreads(threads);
    for (auto& thread : threads) {
        master.rayCounter.merge(thread->getPassThreadData().rayCounter);
    }
    threads.clear();

    frame.flushLayer(master.pass->name);
    delete wideOutputSlot;
    wideOutputSlot = nullptr;
    wideOutputMapper = nullptr;
    delete tileOrder;
    tileOrder = nullptr;
}

// A wide output makes the sampler accumulate channelCount floats per sample, otherwise four. This
// must match what shadeSample() writes, because renderTile() hands the same array to addSample().
AntialiasInterface* TileRenderer::createSampler(PassThreadData& threadData)
{
    const FrameSettingsBase& frameSettings = *threadData.frameSettings;
    const bool depth = frameSettings.depthChannel.value;
    const bool motion = frameSettings.motionChannel.value;
    const uint32_t channels = wideOutputMapper ? uint32_t(channelCount) : 4u;
    if (aaSettings.samplingMode.getValue() == SAMPLING_DISTANCE_FIELD) {
        // The mode is set for the whole configuration, so passes without
        // distance-field parameters render under it too; they sample as
        // the factory's default does.
        const DistanceFieldParametersInterface* parameters =
            dynamic_cast<const DistanceFieldParametersInterface*>(threadData.pass);
        if (parameters) {
            return new DistanceFieldSampler(channels, depth, motion, aaSettings,
                parameters->getDistanceFieldFilterSize(), parameters->getDistanceFieldParameter());
        }
    }
    return createAntialiasSampler(aaSettings, channels, depth, motion);
}

void TileRenderer::renderTiles(Frame& frame, PassThreadData& threadData, SampleGenerator* generator)
{
    // One sampler per thread, held for all its tiles and released by the unique_ptr also when an
    // exception leaves the loop.
    const std::unique_ptr<AntialiasInterface> sampler(createSampler(threadData));
    seedGlobalRandom(GLOBAL_RANDOM_SEED);
    const std::string layerName = threadData.pass->name;
    const Region region = threadData.frameSettings->getRenderRegion();
    TileRect tile{0, 0, 0, 0, true};
    try {
        // Abort and memory shortage are checked between tiles. The lock covers just the hand-out,
        // as the order does no locking itself, so threads render their tiles in parallel.
        while (!io->isAborted() && !outOfMemory) {
            mutex->lock();
            const bool found = tileOrder->nextTile(tile);
            mutex->unlock();
            if (!found) {
                break;
            }
            resetTileCaches(threadData);
            renderTile(frame, layerName, tile, region, threadData, generator, sampler.get());
            finishTile();
        }
    } catch (const std::bad_alloc&) {
        // The flag is raised before rethrowing, so the other threads finish the tile they are on
        // and take no further one.
        stopForOutOfMemory();
        throw;
    }
}

void TileRenderer::stopForOutOfMemory()
{
    outOfMemory = true;
}

// Counting and reporting share one lock, so progress values reach io one at a time and do not fall
// back. With 5 of 20 tiles done it reports 0.25.
void TileRenderer::finishTile()
{
    ScopedLock lock(mutex);
    tileOrder->tileDone();
    io->setProgress(tileOrder->progress());
}

void TileRenderer::resetTileCaches(PassThreadData& threadData)
{
    clearMeshSearchCache(threadData);
}

// Works in passes: the sampler lists samples, each is generated, shaded and added, and nextPass()
// returns true once the sampler needs no more. The buffers are then resolved and pasted relative
// to the region's corner.
void TileRenderer::renderTile(Frame& frame, const std::string& layerName, TileRect& tile, const Region& region,
    PassThreadData& threadData, SampleGenerator* generator, AntialiasInterface* sampler)
{
    sampler->beginTile(tile);
    // The tile's position alone picks its random sequence, whichever thread
    // renders it. Unsigned arithmetic: wrapping is harmless, overflow is not.
    const uint32_t seed = uint32_t(region.maxX - region.minX) * uint32_t(tile.y0) + uint32_t(tile.x0);
    // In a region 640 wide that starts at 0, the tile at x 32, y 64 gets the seed 640 * 64 + 32 =
    // 40992.
    threadData.getRandom().seed(int32_t(seed));

    std::vector<float> values(size_t(channelCount > 0 ? channelCount : 0), 0.0f);
    std::vector<SampleRequest> samples;
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
    do {
        samples.clear();
        sampler->getSamples(samples);
        for (const SampleRequest& sample : samples) {
            // Push and pop must stay paired around one sample. The pop waits until addSample() is
            // done, since that call still receives the point with its extra data.
            threadData.extraDataManager->push();
            preparePrimarySample(ray, point, hit);
            generator->generate(sample, ray, point, hit, threadData);
            ShaderContext context(&point, &ray, &threadData);
            shadeSample(context, values.data());
            sampler->addSample(values.data(), sample, point, ray);
            threadData.extraDataManager->pop();
        }
        // Checked once per pass of samples, not per sample. Returning here skips the paste, so no
        // half-sampled tile reaches the layer.
        if (io->isAborted()) {
            return;
        }
    } while (!sampler->nextPass());

    const float* colours = sampler->resolveTile();
    const float* depth = sampler->depthBuffer();
    const float* motion = sampler->motionBuffer();
    // Changes inclusive image coordinates into region-relative ones with an exclusive end. With
    // region.minX 100, a tile from 132 to 163 becomes 32 to 64.
    const int32_t x0 = tile.x0 - region.minX;
    const int32_t y0 = tile.y0 - region.minY;
    const int32_t x1 = tile.x1 - region.minX + 1;
    const int32_t y1 = tile.y1 - region.minY + 1;
    const Region paste(x0, y0, x1, y1, x0 <= x1 && y0 <= y1);
    // A wide result goes in as plain floats. The other branch views the buffer as Color, which
    // holds because the sampler was then created with four channels.
    if (wideOutputMapper) {
        frame.pasteCustomFloatRegion(layerName, paste, colours, -1);
    } else {
        frame.pasteColorRegion(layerName, paste, reinterpret_cast<const Color*>(colours), -1);
    }
    if (depth) {
        frame.pasteFloatRegion("Z", paste, depth, -1);
    }
    if (motion) {
        frame.pasteColorRegion("MV", paste, reinterpret_cast<const Color*>(motion), -1);
    }
}

// Fills `values` from one of two places: the shaded colour for an ordinary pass, or floats the
// pass left in the extra-data entry or the mapper for a wide one.
void TileRenderer::shadeSample(ShaderContext& context, float* values)
{
    const size_t bytes = size_t(channelCount > 0 ? channelCount : 0) * sizeof(float);
    ShadingIntersection& point = *context.hit;
    if (point.isSurface()) {
        // A pass that writes nothing must leave zeros, not the previous
        // sample's floats, so the entry is cleared before shading. Entries
        // are only 4-byte aligned: bytes are copied, never cast.
        unsigned char* entry = nullptr;
        if (wideOutputMapper && wideOutputSlot->extraDataIndex >= 0 && point.extraData) {
            entry = point.extraData->getEntry(wideOutputSlot->extraDataIndex);
            if (entry && bytes) {
                std::memset(entry, 0, bytes);
            }
        }
        // A surface without a material or shader keeps this transparent black.
        Color colour(0.0f, 0.0f, 0.0f, 0.0f);
        SurfaceShaderInterface* shader = point.material ? point.material->surfaceShader : nullptr;
        if (shader) {
            RenderPass* pass = context.passData->pass;
            // A pass that evaluates samples gets the shader and decides how to use it; for other
            // passes the shader writes the colour directly.
            if (pass->evaluatesSamples) {
                pass->evaluate(context, shader, colour);
            } else {
                shader->shade(context, colour);
            }
        }
        if (!wideOutputMapper) {
            writeColor(values, colour);
            return;
        }
        // The point's own entry comes first; the mapper's values serve when there is no slot, no
        // extra data or no entry.
        const void* source = entry ? static_cast<const void*>(entry) : wideOutputMapper->getValues();
        if (source && bytes) {
            std::memcpy(values, source, bytes);
        }
        return;
    }
    if (wideOutputMapper) {
        const float* source = wideOutputMapper->getValues();
        if (source && bytes) {
            std::memcpy(values, source, bytes);
        }
        return;
    }
    // Reached for a sample without a surface in a four-channel pass.
    Color background;
    shadeSurfacePoint(context, background);
    writeColor(values, background);
}

RenderFrameThread::RenderFrameThread(TileRenderer* renderer_, Frame* frame_, SampleGenerator* generator_,
    PassThreadData& master, IntersectionExtraDataRegistry* extraDataRegistry)
    : ZRThread(&tlsData), generator(generator_), renderer(renderer_), frame(frame_)
{
    // The per-thread tables are set up first and, in the destructor, released last, so they
    // outlast the manager and the pass data.
    setupWorkerThreadData(tlsData);
    extraDataManager =
        new IntersectionExtraDataManager(extraDataRegistry, master.pass ? &master.pass->extraDataNames : nullptr);
    // Takes the scene, pass and settings pointers from the master but its own extra-data manager,
    // so threads do not push and pop on a shared one.
    threadData = new PassThreadData(master.ads, master.pass, master.renderSettings, master.lightSet,
        master.giManager, master.camera, extraDataManager, master.frameSettings, master.renderExtraData, false);
}

RenderFrameThread::~RenderFrameThread()
{
    join();
    // The pass data was given the manager's pointer, so it goes before the manager.
    delete threadData;
    delete extraDataManager;
    releaseWorkerThreadData(tlsData);
}

void RenderFrameThread::run()
{
    // A virtual call: a derived renderer that overrides renderTiles() has its own loop run on
    // these threads.
    renderer->renderTiles(*frame, *threadData, generator);
}

} // namespace zr
