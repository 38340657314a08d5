// Passes defined by their evaluation alone: the normal, stencil and
// displacement passes of surface transfers, a pass that shades with one
// chosen shader, and the overrides that restrict the components a surface
// shader adds.
#pragma once

#include "passes/passtarget.h"
#include "schema/surfacetransfersettings.h"
#include "shading/renderpass.h"

#include <cstdint>
#include <string>

namespace zr {

class IntersectionExtraDataRegistry;

// "tpNormals": the surface normal as a colour. `space` is a CoordSystemType
// (CameraSpace has no transform of its own and gives the world-space
// normal), `flipChannel` a NormalMapFlipChannelType.
class NormalsPass : public RenderPass {
public:
    // Takes over alphaPass (may be null).
    NormalsPass(uint32_t space, bool tangentSpaceFlag, bool useFaceTangents, bool useBump, uint32_t flipChannel,
        RenderPass* alphaPass, IntersectionExtraDataRegistry& registry, bool surfaceTransferFlag);
    ~NormalsPass() override;

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

private:
    uint32_t space;
    bool tangentSpaceFlag;
    bool useFaceTangents;
    bool useBump;
    uint32_t flipChannel;
    bool surfaceTransferFlag;
    RenderPass* alphaPass;
    PassTargetIndices targetIndices;
};

// A normals pass that marks the samples for which a stencil transfer found
// no source: alpha 0, and the background colour when one is given.
class NormalsWithStencilPass : public NormalsPass {
public:
    // `background` is borrowed and may be null.
    NormalsWithStencilPass(uint32_t space, bool tangentSpaceFlag, bool useFaceTangents, bool useBump,
        uint32_t flipChannel, IntersectionExtraDataRegistry& registry, bool surfaceTransferFlag,
        const Color* background);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

private:
    const Color* background;
};

// "tpDispacement": the signed distance from the target to the source
// surface, negative when the source lies behind the target.
class DepthPass : public RenderPass {
public:
    DepthPass(float scale, float offset, IntersectionExtraDataRegistry& registry);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

private:
    float scale;
    float offset;
    int32_t targetIntersectionIndex;
};

// Shades every sample with one shader instead of the surface's own.
class ReplaceShaderPass : public RenderPass {
public:
    // The shader is borrowed.
    ReplaceShaderPass(const std::string& name, SurfaceShaderInterface* shader);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

private:
    SurfaceShaderInterface* replacementShader;
};

// "shadow": the surface shader's shadow value.
class ShadowPassOverride : public RenderPass {
public:
    ShadowPassOverride();

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;
};

// Shades with the components of one mask alone (all of them on final
// gather rays when finalGatherAll is set).
class MaskPass : public RenderPass {
public:
    MaskPass(const std::string& name, uint32_t mask, bool finalGatherAll);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

    uint32_t getMask() const { return mask; }
    bool getFinalGatherAll() const { return finalGatherAll; }

private:
    bool finalGatherAll;
    uint32_t mask;
};

// "tpReflections" and "tpRefractions": a primary hit shades its reflection
// (refraction) component alone, the rays beneath it shade everything.
class SecondaryPassOverride : public RenderPass {
public:
    enum Mode : uint32_t { Reflections = 0, Refractions = 1, Both = 2 };

    SecondaryPassOverride(const std::string& name, uint32_t mode, int32_t depthThreshold, int32_t secondLimit);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

private:
    int32_t depthThreshold;
    int32_t secondLimit;
    uint32_t mode;
};

} // namespace zr
