/*
 * Turns the components switched on in the configuration into a map of named render passes, with
 * one builder each for texture bakes and surface transfers, for vertex bakes and for point clouds.
 * The builders share a pattern: make a pass for each wanted component, hand it to the map through
 * storePass or getOrCreateRenderPass, and note in `built` that something was made. They succeed
 * only when at least one pass was made and the registry holds no failed definition. After a
 * failure the map can already hold passes, which the caller has to clear. The last three functions
 * go over a filled map and deal only with its scripted passes.
 */
#include "app/passlists.h"

#include "passes/combinedilluminationpass.h"
#include "passes/geometrypasses.h"
#include "passes/illuminationpass.h"
#include "passes/lightpass.h"
#include "passes/luapass.h"
#include "passes/rnmpass.h"
#include "passes/shoutput.h"
#include "platform/log.h"
#include "scene/extradata.h"
#include "scene/scene.h"
#include "sceneio/materialconverter.h"
#include "schema/configroot.h"
#include "shading/gathereventhandler.h"
#include "shading/surfaceshaderinterface.h"

#include <string>

namespace zr {

namespace {

// Replaces whatever the map held under the name.
void storePass(RenderPassMap& passes, const std::string& name, RenderPass* pass)
{
    // The map owns its passes through raw pointers, so the replaced one is deleted here and any
    // pointer to it kept elsewhere dangles. For the same reason a pass already stored under the
    // name must not be passed in again: it would be deleted and then kept.
    auto found = passes.find(name);
    if (found != passes.end()) {
        delete found->second;
        found->second = pass;
    } else {
        passes.emplace(name, pass);
    }
}

// Takes its options from the surface transfer settings even when a texture bake asks for normals.
// The stencil variant is decided first, so displacementAlpha has no effect while stencilBake is
// on.
RenderPass* makeNormalsPass(const ZRConfigBase& configuration, IntersectionExtraDataRegistry& registry)
{
    const SurfaceTransferSettingsBase& transfer = configuration.surfaceTransferSettings;
    const uint32_t coordSys = transfer.normalsCoordSys.getValue();
    const bool tangentSpace = coordSys == CoordSystemType::TangentSpace;
    const uint32_t flip = transfer.normalsFlipChannel.getValue();
    const bool faceTangents = transfer.normalsUseFaceTangents.value;
    const bool bump = transfer.normalsUseBump.value;
    // Read from the frame's render type, not from the isSurfaceTransfer argument of
    // buildTextureBakePasses, so the render type must be set before the passes are built.
    const bool surfaceTransfer = configuration.frameSettings.renderType.getValue() == RenderType::SurfaceTransfer;
    if (transfer.stencilBake.value) {
        // Points into the configuration instead of at a copy made here. Null tells the pass that
        // the mismatch mode is not Background.
        const Color* background = transfer.mismatchMode.getValue() == SurfTransMismatchMode::Background
                                      ? &configuration.textureBakeSettings.bgColor.value
                                      : nullptr;
        return new NormalsWithStencilPass(coordSys, tangentSpace, faceTangents, bump, flip, registry,
            surfaceTransfer, background);
    }
    // The depth pass is handed to the normals pass and never enters the map, so code that walks
    // the map does not meet it.
    RenderPass* depth = transfer.displacementAlpha.value ? new DepthPass(1.0f, 0.0f, registry) : nullptr;
    return new NormalsPass(coordSys, tangentSpace, faceTangents, bump, flip, depth, registry, surfaceTransfer);
}

// One pass per material name of the list, under its shader's name; true when
// one was put in.
bool putCustomPasses(const ZRCTypeVector& materials, RenderPassMap& passes, Scene& scene,
    GatherEventHandler& gatherEventHandler)
{
    bool built = false;
    for (unsigned int i = 0; i < materials.size(); ++i) {
        const auto* material = dynamic_cast<const ZRCType<std::string>*>(materials.at(int(i)));
        MaterialConverterInterface* converter = scene.getMaterialConverter();
        // An entry that is not a string, or a scene without a converter, is passed over without
        // failing the build.
        if (!material || !converter) {
            continue;
        }
        // Named gather callbacks that the shader registers while it is made
        // go to the common set, so the custom pass gathers like the others.
        gatherEventHandler.setGlobalGatherMode(true);
        SurfaceShaderInterface* shader = converter->getSurfaceShader(material->value);
        // Switched off again straight after each shader is made, so that callbacks registered by
        // later work do not land in the common set.
        gatherEventHandler.setGlobalGatherMode(false);
        if (shader) {
            // The key is the shader's name, not the material's. Two materials whose shaders share
            // a name therefore leave one pass, the later one, and a shader named like a pass
            // already in the map replaces that pass.
            storePass(passes, shader->getName(), new ReplaceShaderPass(shader->getName(), shader));
            built = true;
        }
    }
    return built;
}

// The scripted pass of a vertex or point bake; false when its set-up
// failed (it stays in the map, for the caller to clear).
bool putScriptedPass(RenderPassMap& passes, const std::string& scriptFile, IntersectionExtraDataRegistry& registry,
    const GISettingsBase& gi, RenderIOInterface* reporter)
{
    auto* lua = new LuaPass(scriptFile, false, registry, gi, reporter);
    // Stored before the set-up is checked, so that a failed pass already has an owner and is freed
    // with the map instead of leaking.
    storePass(passes, lua->name, lua);
    return !lua->setupFailed();
}

// The combined illumination pass of a map, its outputs named apart from an
// illumination pass's when both are on; alone it keeps the name its stored
// files have always had.
RenderPass* makeCombinedPass(const FullAndIndirectIlluminationSettingsBase& settings, const GISettingsBase& gi,
    IntersectionExtraDataRegistry& registry, uint32_t outputMode, bool besideIllumination)
{
    // Only the name given to the pass depends on the illumination pass. The builders file it under
    // COMPONENT_NAME in either case, so a lookup in the map must use that key.
    return new CombinedIlluminationPass(settings, gi, registry, outputMode,
        besideIllumination ? CombinedIlluminationPass::COMPONENT_NAME : CombinedIlluminationPass::LAYER_NAME);
}

} // namespace

// Components are handled in a fixed order, and storePass lets a later pass replace an earlier one
// of the same name, so moving a block can change which pass survives. A failed script ends the
// build at once, leaving the later components unmade. Unlike the other two builders, this one can
// also change the configuration, when the light pass is asked for a signed distance field.
bool buildTextureBakePasses(const RenderComponentsBase& components, RenderPassMap& passes, Scene& scene,
    IntersectionExtraDataRegistry& registry, ZRConfigBase& configuration, bool isSurfaceTransfer,
    GatherEventHandler& gatherEventHandler, RenderIOInterface* reporter)
{
    const GISettingsBase& gi = configuration.giSettings;
    bool built = false;
    auto put = [&](const std::string& name, RenderPass* pass) {
        storePass(passes, name, pass);
        built = true;
    };
    auto registered = [&](const char* name) {
        // The map is passed in directly, so storePass is not needed. A null result leaves `built`
        // alone: a built-in pass that cannot be made fails the build only if nothing else was
        // made.
        if (getOrCreateRenderPass(passes, name)) {
            built = true;
        }
    };

    if (components.illumination.value) {
        put("tpIllumination", new IlluminationPass("tpIllumination", registry, gi, false, 0));
    }
    if (components.indirectIllumination.value) {
        put("tpIndirectIllumination", new IlluminationPass("tpIndirectIllumination", registry, gi, true, 0));
    }
    // Pairs each switch with the name its pass is requested under. The switches are held by
    // reference, so the table is only valid while `components` lives, which covers the loop below.
    const struct {
        const ZRCType<bool>& on;
        const char* name;
    } builtIn[] = {
        {components.albedo, "tpAlbedo"},
        {components.diffuse, "tpDiffuse"},
        {components.specular, "tpSpecular"},
        {components.ambient, "tpAmbient"},
        {components.incandescence, "tpIncandescence"},
        {components.sss, "tpSss"},
        {components.reflections, "tpReflections"},
        {components.refractions, "tpRefractions"},
    };
    for (const auto& pass : builtIn) {
        if (pass.on.value) {
            registered(pass.name);
        }
    }
    if (components.rnm.value) {
        put("tpRnm", new RnmPass(components.rnmSettings, gi, registry));
    }
    if (components.fullAndIndirectIllumination.value) {
        // The last argument tells whether an illumination pass is built as well, which decides the
        // output name makeCombinedPass chooses.
        put(CombinedIlluminationPass::COMPONENT_NAME, makeCombinedPass(components.fullAndIndirectIlluminationSettings,
                                                          gi, registry, 0, components.illumination.value));
    }
    if (components.lua.value) {
        // A surface transfer describes its samples in the target's frame.
        auto* lua = new LuaPass(components.luaSettings.scriptFile.value, isSurfaceTransfer, registry, gi, reporter);
        // Put into the map before its set-up is checked, so the early return leaves the failed
        // pass owned by the map. It also stays there for scriptReadError to question afterwards.
        put(lua->name, lua);
        if (lua->setupFailed()) {
            return false;
        }
    }
    if (components.normals.value) {
        put("tpNormals", makeNormalsPass(configuration, registry));
    }
    if (putCustomPasses(components.customPasses, passes, scene, gatherEventHandler)) {
        built = true;
    }
    if (components.lightPass.size() > 0) {
        auto* lightPass = new LightPass(components.lightPass, registry);
        const LightPassSettingsBase& distanceField = components.lightPassSettings;
        if (distanceField.signedDistanceField.value) {
            const int filterSize = distanceField.signedDistanceFieldPixelFilterSize.value;
            // A negative size has to be caught before the conversion: -1 as uint32_t would be
            // 4294967295. Zero and negative values both give 0.
            lightPass->setDistanceFieldFilterSize(filterSize > 0 ? uint32_t(filterSize) : 0u);
            lightPass->setDistanceFieldParameter(distanceField.signedDistanceFieldMaxWorldDistance.value);
            // These three writes go to the caller's configuration and remain after the call.
            // Anything that reads the sampling mode or the depth and motion channels has to do so
            // after the passes are built, or it works with the old values.
            configuration.aaSettings.samplingMode.setValue(7);
            configuration.frameSettings.depthChannel.value = true;
            configuration.frameSettings.motionChannel.value = false;
        }
        put(lightPass->name, lightPass);
    }
    if (components.fullShading.value) {
        registered("beauty");
    }
    // One failed definition in the registry fails the whole build, even when every pass was made.
    // With no component switched on, `built` is still false and the result is the same.
    return built && !registry.hasFailedDefinition();
}

// Follows the texture bake builder with fewer components: no normals pass, none of the built-in
// passes except "beauty", and no distance field set-up for the light pass. The component switches
// come from the vertex bake settings, and the configuration is not written to here.
bool buildVertexBakePasses(ZRConfigBase& configuration, RenderPassMap& passes, Scene& scene,
    IntersectionExtraDataRegistry& registry, GatherEventHandler& gatherEventHandler, RenderIOInterface* reporter)
{
    const VertexBakeComponentsBase& components = configuration.vertexBakeSettings.vertexBakeComponents;
    const GISettingsBase& gi = configuration.giSettings;
    bool built = false;
    auto put = [&](const std::string& name, RenderPass* pass) {
        storePass(passes, name, pass);
        built = true;
    };
    if (components.illumination.value) {
        put("tpIllumination", new IlluminationPass("tpIllumination", registry, gi, false, 0));
    }
    if (components.indirectIllumination.value) {
        put("tpIndirectIllumination", new IlluminationPass("tpIndirectIllumination", registry, gi, true, 0));
    }
    if (components.rnm.value) {
        put("tpRnm", new RnmPass(components.rnmSettings, gi, registry));
    }
    if (components.fullAndIndirectIllumination.value) {
        put(CombinedIlluminationPass::COMPONENT_NAME, makeCombinedPass(components.fullAndIndirectIlluminationSettings,
                                                          gi, registry, 0, components.illumination.value));
    }
    if (components.lua.value) {
        // The helper has stored the pass even when it reports failure, so returning here loses
        // nothing; the components below are just not built.
        if (!putScriptedPass(passes, components.luaSettings.scriptFile.value, registry, gi, reporter)) {
            return false;
        }
        built = true;
    }
    if (putCustomPasses(components.customPasses, passes, scene, gatherEventHandler)) {
        built = true;
    }
    if (components.lightPass.size() > 0) {
        auto* lightPass = new LightPass(components.lightPass, registry);
        put(lightPass->name, lightPass);
    }
    // The pass is requested only when full shading is on, since the right side of && is otherwise
    // not evaluated. A null result does not count as built.
    if (components.fullShading.value && getOrCreateRenderPass(passes, "beauty")) {
        built = true;
    }
    return built && !registry.hasFailedDefinition();
}

// Handles four components only: the two illumination passes, the combined one and the script. The
// first three are given the spherical harmonics mode where the other builders pass 0; the scripted
// pass gets no output mode.
bool buildPointCloudBakePasses(const PointCloudBakeComponentsBase& components, RenderPassMap& passes,
    IntersectionExtraDataRegistry& registry, const ZRConfigBase& configuration, RenderIOInterface* reporter)
{
    // Points carry their illumination as spherical harmonics.
    constexpr uint32_t POINT_OUTPUT = PassOutputMode::SphericalHarmonics;
    const GISettingsBase& gi = configuration.giSettings;
    bool built = false;
    auto put = [&](const std::string& name, RenderPass* pass) {
        storePass(passes, name, pass);
        built = true;
    };
    if (components.illumination.value) {
        put("tpIllumination", new IlluminationPass("tpIllumination", registry, gi, false, POINT_OUTPUT));
    }
    if (components.indirectIllumination.value) {
        put("tpIndirectIllumination", new IlluminationPass("tpIndirectIllumination", registry, gi, true, POINT_OUTPUT));
    }
    if (components.fullAndIndirectIllumination.value) {
        put(CombinedIlluminationPass::COMPONENT_NAME, makeCombinedPass(components.fullAndIndirectIlluminationSettings,
                                                          gi, registry, POINT_OUTPUT, components.illumination.value));
    }
    if (components.lua.value) {
        if (!putScriptedPass(passes, components.luaSettings.scriptFile.value, registry, gi, reporter)) {
            return false;
        }
        built = true;
    }
    return built && !registry.hasFailedDefinition();
}

int scriptReadError(const RenderPassMap& passes)
{
    // Returns the first non-zero code in the map's order, so with several unreadable scripts only
    // one is reported. Zero also covers a map without scripted passes. It can be asked after a
    // failed build, as long as the map has not been cleared yet.
    for (const auto& entry : passes) {
        const auto* lua = dynamic_cast<const LuaPass*>(entry.second);
        if (lua && lua->scriptReadError() != 0) {
            return lua->scriptReadError();
        }
    }
    return 0;
}

void setScriptAbortInterface(RenderPassMap& passes, RenderIOInterface* reporter)
{
    // Reaches only the passes in the map at this moment; a scripted pass stored later keeps the
    // reporter it was constructed with.
    for (auto& entry : passes) {
        if (auto* lua = dynamic_cast<LuaPass*>(entry.second)) {
            lua->setAbortInterface(reporter);
        }
    }
}

bool scriptFailedWhileRendering(const RenderPassMap& passes)
{
    // One disabled script is enough for true. The passes hold this state themselves, so the
    // question must be put before the map is cleared.
    for (const auto& entry : passes) {
        const auto* lua = dynamic_cast<const LuaPass*>(entry.second);
        if (lua && lua->disabledWhileRendering()) {
            return true;
        }
    }
    return false;
}

} // namespace zr
