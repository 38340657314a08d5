/*
 * Checks that the named colour layer exists and that a shader is set, then lets the shader
 * evaluate one region of the frame.
 */
#include "filters/outputshadercommand.h"

#include "filters/filterlayers.h"
#include "frame/frame.h"
#include "platform/log.h"
#include "scene/camera.h"

namespace zr {

OutputShaderCommand::OutputShaderCommand(OutputShader* shader, const std::string& layerName,
                                         const Region& region)
    : FrameCommand("Output Shader", LOG_BENCH, false), m_shader(shader), m_layerName(layerName),
      m_region(region) {}

bool OutputShaderCommand::execute(Frame& frame, std::vector<LayerObserver*>& observers,
                                  RenderIOInterface& io) {
    // The layer is checked first, so a missing layer is logged even when there is no shader
    // either; a missing shader alone fails silently.
    if (!frame.getColorLayer(m_layerName)) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "OutputShaderCommand failed: target layer %s not defined",
                   m_layerName.c_str());
        return false;
    }
    if (!m_shader)
        return false;
    m_shader->evaluate(frame, m_region, m_layerName, observers, io);
    return true;
}

} // namespace zr
