/*
 * Drives a per-pixel filter over a region and wraps that loop into a frame command. The command
 * prepares the filter, loops over the whole frame and finishes only if every pixel succeeded, so a
 * failed or aborted run never reaches the step that puts the results in place.
 */
#include "filters/postfilter.h"

#include "frame/frame.h"
#include "platform/log.h"

namespace zr {

namespace {
constexpr int LOOP_CHANNEL = 3;
}

bool applyPostFilter(const Region& region, PostFilter& filter, RenderIOInterface& io) {
    io.setProgressTitle("Post Filtering");
    io.startProgress();
    float lastReported = 0.0f;
    for (int32_t y = region.minY; y < region.maxY; ++y) {
        for (int32_t x = region.minX; x < region.maxX; ++x) {
            if (!filter.processPixel(x, y)) {
                logMessage(LOG_ERROR, LOOP_CHANNEL, "Error executing postfilter at pixel (%d, %d)", x, y);
                return false;
            }
        }
        // The fraction leaves out the row just done: four rows give 0, 0.25, 0.5 and 0.75, of
        // which the last three are reported. A region without rows skips the loop, so the divisor
        // is never zero.
        const float fraction = float(y - region.minY) / float(region.maxY - region.minY);
        if (double(fraction) - double(lastReported) >= 0.1) {
            lastReported = fraction;
            io.setProgress(fraction);
        }
        if (io.isAborted()) {
            logMessage(LOG_PROGRESS, LOOP_CHANNEL, "Post filtering aborted");
            io.endProgress();
            return false;
        }
    }
    io.endProgress();
    return true;
}

PostFilterCommand::PostFilterCommand(PostFilter* filter)
    : FrameCommand("Post Filter", LOG_BENCH, false), m_filter(filter) {}

bool PostFilterCommand::execute(Frame& frame, std::vector<LayerObserver*>& observers,
                                RenderIOInterface& io) {
    if (!m_filter || !m_filter->prepare(frame, observers))
        return false;
    const Resolution resolution = frame.getResolution();
    if (!applyPostFilter(Region(resolution), *m_filter, io))
        return false;
    return m_filter->finish(frame, observers);
}

} // namespace zr
