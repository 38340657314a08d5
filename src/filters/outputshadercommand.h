// Runs one of the camera's output shaders on the frame of the current
// target, after every other filter of the target.
#pragma once

#include <string>
#include <vector>

#include "platform/renderio.h"

namespace zr {

class Frame;
class LayerObserver;
class OutputShader;
struct Region;

class OutputShaderCommand : public FrameCommand {
public:
    // Holds all three by reference: the render keeps the shader, the name
    // and the region alive until its command list has run, and the name is
    // read only then.
    OutputShaderCommand(OutputShader* shader, const std::string& layerName, const Region& region);

    using FrameCommand::execute;
    // False when the target is not a colour layer of the frame (logged) or
    // there is no shader; otherwise true, whatever the shader reports.
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers,
                 RenderIOInterface& io) override;

private:
    OutputShader* m_shader;
    const std::string& m_layerName;
    const Region& m_region;
};

} // namespace zr
