// Per-pixel frame filters and the loop that drives one over a region, with
// progress reports and abort polling; the command that runs one after a
// target's render.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/region.h"
#include "platform/renderio.h"

namespace zr {

class Frame;
class LayerObserver;

// A filter that reworks layers of a frame pixel by pixel.
class PostFilter {
public:
    virtual ~PostFilter() = default;

    // Finds the layers, creates the temporary layer and caches, registers
    // the observers on the layer that receives the result and takes any
    // whole-frame statistics; false when the filter cannot run.
    virtual bool prepare(Frame& frame, std::vector<LayerObserver*>& observers) = 0;
    // Filters one pixel; false when it failed.
    virtual bool processPixel(int32_t x, int32_t y) = 0;
    // Writes the results back and puts them in place of the source.
    virtual bool finish(Frame& frame, std::vector<LayerObserver*>& observers) = 0;
    // The temporary layers it adds beside the frame's (FrameCommand's
    // layerCopies); none by default.
    virtual LayerCopies layerCopies() const { return LayerCopies(); }

protected:
    PostFilter() = default;
    PostFilter(const PostFilter&) = delete;
    PostFilter& operator=(const PostFilter&) = delete;
};

// Visits the region's pixels row by row, each row left to right. Reports
// progress after a row when it has grown by a tenth since the last report,
// and polls for an abort after every row. False when a pixel failed (logged
// with its position) or the run was aborted.
bool applyPostFilter(const Region& region, PostFilter& filter, RenderIOInterface& io);

// Runs one filter over the whole frame: prepare, the loop, finish; each
// failure ends the command with false. Owns the filter.
class PostFilterCommand : public FrameCommand {
public:
    explicit PostFilterCommand(PostFilter* filter);

    using FrameCommand::execute;
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers,
                 RenderIOInterface& io) override;
    LayerCopies layerCopies() const override { return m_filter->layerCopies(); }

    PostFilter* getFilter() const { return m_filter.get(); }

private:
    std::unique_ptr<PostFilter> m_filter;
};

} // namespace zr
