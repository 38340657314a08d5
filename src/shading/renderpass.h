// The base of the render passes: one output computation of a render, as the
// shading of secondary rays, the tile renderer and the bakes call it; the
// passes library implements the kinds. Kept inline on forward declarations.
#pragma once

#include "platform/color.h"

#include <set>
#include <string>

namespace zr {

class Scene;
class ShaderContext;
class SurfaceShaderInterface;
class WideOutputMapper;

class RenderPass {
public:
    RenderPass() = default;
    explicit RenderPass(const std::string& name_) : name(name_) {}
    virtual ~RenderPass() = default;
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    // The pass's value at the context's hit with its surface shader. Called
    // instead of the shader only when evaluatesSamples is set.
    virtual void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
    {
        (void)context;
        (void)shader;
        (void)out;
    }
    // Per-render preparation before the pass renders a target.
    virtual void prepare(Scene& scene) { (void)scene; }
    // The mapper of a value wider than a colour, else null.
    virtual WideOutputMapper* getWideOutputMapper() { return nullptr; }

    // Also the name of the frame layer the pass fills.
    std::string name;
    // Set by the kinds that compute their own value; hits of secondary rays
    // are then shaded through evaluate too.
    bool evaluatesSamples = false;
    // Names of the intersection extra data this pass defined in the render's
    // registry while it was constructed.
    std::set<std::string> extraDataNames;
};

// "beauty": computes nothing itself, so each sample takes its surface
// shader's colour.
class NullRenderPass : public RenderPass {
public:
    NullRenderPass() : RenderPass("beauty") {}
};

} // namespace zr
