/*
 * Drives the GI prepasses of one bake as two nested loops, targets inside prepasses, through the
 * render's own iterators. One target step is chosen by which of frame and clouds was passed and
 * which render class the object turns out to be. After a prepass's targets comes one step for the
 * whole prepass, and after the last prepass one closing call. An abort seen by a loop condition
 * only leaves that loop; the check after the next whole-render step turns it into the exit code.
 */
#include "app/prepassloop.h"

#include "app/globserver.h"
#include "app/outputnames.h"
#include "bake/hlrender.h"
#include "frame/frame.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "schema/configroot.h"

#include <string>

namespace zr {

namespace {

constexpr uint32_t ABORTED_CODE = 1223;

// The reporter's abort, then the code of the failed or aborted operation.
uint32_t abortWith(RenderIOInterface& reporter, uint32_t result)
{
    // Raised for a plain failure too, so the reporter reads as aborted after either kind of end.
    reporter.abort();
    return renderFailureCode(result);
}

} // namespace

uint32_t renderFailureCode(uint32_t result)
{
    // RENDER_OK also maps to the abort code: an operation can succeed while the reporter was
    // aborted meanwhile.
    return result == RENDER_FAILED ? 0x20000000u : ABORTED_CODE;
}

uint32_t runPrepasses(HLRenderInterface& render, const ZRConfigBase& configuration, RenderIOInterface& reporter,
    const Scene& scene, uint32_t action, GLObserver* preview, Frame* frame, BakeInputCloudMap* clouds)
{
    auto* imageRender = dynamic_cast<HLImageRender*>(&render);
    auto* cloudRender = dynamic_cast<HLPointCloudRender*>(&render);
    auto* vertexRender = dynamic_cast<HLVertexRender*>(&render);
    const uint32_t numPrepasses = render.getNumPrepasses();
    const uint32_t numTargets = render.getNumTargets();
    render.resetPrepasses();
    uint32_t prepass = 0;
    while (render.nextPrepass() && !reporter.isAborted()) {
        std::string name;
        uint32_t target = 0;
        while (render.nextTarget(name) && !reporter.isAborted()) {
            // Counts from one across all prepasses: with 3 targets, prepass 1 and target 1 (both
            // from zero) log 1 * 3 + 1 + 1 = 5.
            logMessage(LOG_INFO, 6, "Rendering prepass %d / %d", int(prepass * numTargets + target + 1),
                int(numPrepasses * numTargets));
            // Stays failed when no form below fits the arguments, which ends the run with
            // 0x20000000.
            uint32_t result = RENDER_FAILED;
            if (frame && imageRender) {
                Vec2<int> resolution = configuration.frameSettings.resolution.value;
                lookupTargetResolution(configuration, name, action, resolution);
                if (!checkTargetPixels(action, name, resolution)) {
                    return 0x20000008;
                }
                if (preview) {
                    preview->setSize(resolution);
                }
                frame->reset(Resolution(resolution));
                result = imageRender->renderPrepassTarget(frame);
            } else if (clouds && cloudRender) {
                const ZRCTypeVector& targets = configuration.pointCloudBakeSettings.targets;
                // The counter must advance with nextTarget, since it alone pairs the render's
                // target with its settings entry.
                const auto* bakeTarget =
                    target < targets.size() ? dynamic_cast<const PCBakeTargetBase*>(targets.at(int(target))) : nullptr;
                if (!bakeTarget) {
                    return abortWith(reporter, RENDER_FAILED);
                }
                PointCloud* input = nullptr;
                const uint32_t code = loadBakeInputPointCloud(*clouds, scene, bakeTarget->input.value,
                    bakeTarget->sourceType.getValue(), input);
                if (code != 0) {
                    return code;
                }
                result = cloudRender->renderPrepassTarget(input);
            } else if (vertexRender) {
                result = vertexRender->renderPrepassTarget();
            }
            if (result != RENDER_OK || reporter.isAborted()) {
                return abortWith(reporter, result);
            }
            reporter.clearFinished();
            ++target;
        }
        const uint32_t result = render.runPrepassStep();
        if (result != RENDER_OK || reporter.isAborted()) {
            return abortWith(reporter, result);
        }
        reporter.clearFinished();
        ++prepass;
    }
    const uint32_t result = render.finishPrepasses();
    if (result != RENDER_OK || reporter.isAborted()) {
        return abortWith(reporter, result);
    }
    return 0;
}

} // namespace zr
