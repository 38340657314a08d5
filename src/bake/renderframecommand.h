// Renders the current pass into its layer of the frame through a renderer.
#pragma once

#include "frame/region.h"
#include "platform/renderio.h"

#include <string>

namespace zr {

class GatherEventHandler;
class PassThreadData;
class RendererInterface;
class SampleGenerator;
class TileRenderer;

class RenderFrameCommand : public FrameCommand {
public:
    // Borrows everything; `title` is the progress title ("Baking Texture").
    RenderFrameCommand(PassThreadData* passData, RendererInterface* renderer, GatherEventHandler* events,
        SampleGenerator* sampler, const std::string& title, const std::string& name);

    // The target the frame is rendered for. With a name, a layer whose
    // storage cannot be had is reported once with the target's size, what
    // all its layers need and the folder of the temporary files.
    void setTargetName(const std::string& name) { m_targetName = name; }

    using FrameCommand::execute;
    // False when a layer could not be had or the run was aborted.
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

private:
    // `components` is the wide output's channel count, -1 for a colour layer.
    void reportUnallocated(const Resolution& resolution, int components, bool depth, bool motion) const;

    RendererInterface* m_renderer;
    GatherEventHandler* m_events;
    PassThreadData* m_passData;
    SampleGenerator* m_sampler;
    std::string m_title;
    std::string m_targetName;
};

// The GI library's way to a render-frame command (its creation hook).
FrameCommand* createRenderFrameCommand(PassThreadData* passData, TileRenderer* renderer, GatherEventHandler* events,
    SampleGenerator* sampler, const std::string& title, const std::string& name);

} // namespace zr
