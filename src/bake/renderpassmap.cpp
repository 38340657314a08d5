/*
 * Finds a render pass by name and, when the map has none, tries a fixed chain of built-in names
 * and stores the new pass, so a second request returns the same object. Many built-in passes are
 * one mask class that differs only in the set of light components it is given. The map owns raw
 * pointers, and both clearing functions delete through one helper, after which pointers handed out
 * earlier are dangling.
 */
#include "bake/renderpassmap.h"

#include "passes/albedopass.h"
#include "passes/geometrypasses.h"
#include "scene/lightsource.h"
#include "shading/renderpass.h"

#include <cstdint>

namespace zr {

namespace {

RenderPass* makeMask(const std::string& name, uint32_t mask) { return new MaskPass(name, mask, true); }

// The built-in passes, tried in this order.
RenderPass* createBuiltIn(const std::string& name)
{
    // The "color", "specular" and "diffuse" masks subtract from this set, so a bit added to
    // ComponentAll would show up in them. The tp masks list their bits and would not gain it.
    const uint32_t unshadowed = ComponentAll & ~ComponentShadow;
    if (name == "beauty")
        return new NullRenderPass();
    if (name == "shadow")
        return new ShadowPassOverride();
    if (name == "color")
        return makeMask(name, unshadowed);
    if (name == "specular")
        return makeMask(name, unshadowed & ~(ComponentDiffuse | ComponentAmbient | ComponentIncandescence));
    if (name == "diffuse")
        return makeMask(name, unshadowed & ~(ComponentSpecular | ComponentAmbient | ComponentIncandescence));
    if (name == "tpDiffuse")
        return makeMask(name, ComponentDiffuse | ComponentShadow);
    if (name == "tpSpecular")
        return makeMask(name, ComponentSpecular | ComponentShadow);
    if (name == "tpAmbient")
        return makeMask(name, ComponentAmbient | ComponentShadow);
    if (name == "tpIncandescence")
        return makeMask(name, ComponentIncandescence | ComponentShadow);
    // Subsurface light is not shadowed by the lights' shadow component.
    if (name == "tpSss")
        return makeMask(name, ComponentSubsurface);
    if (name == "tpReflections")
        return new SecondaryPassOverride(name, SecondaryPassOverride::Reflections, 0, 10000);
    if (name == "tpRefractions")
        return new SecondaryPassOverride(name, SecondaryPassOverride::Refractions, 0, 10000);
    if (name == "tpAlbedo")
        return new AlbedoPass();
    return nullptr;
}

void deleteAll(RenderPassMap& passes)
{
    // Between this loop and the clear the entries point at deleted passes, so nothing may look a
    // pass up in between.
    for (auto& entry : passes)
        delete entry.second;
    passes.clear();
}

} // namespace

RenderPass* getOrCreateRenderPass(RenderPassMap& passes, const std::string& name)
{
    auto found = passes.find(name);
    if (found != passes.end())
        return found->second;
    RenderPass* pass = createBuiltIn(name);
    if (pass)
        passes.emplace(name, pass);
    // An unknown name is not stored as null, so a pass entered under it later is still found.
    return pass;
}

void clearRenderPasses(RenderPassMap& passes)
{
    deleteAll(passes);
    // The temporary takes over the old map's contents and frees them at the end of the statement.
    RenderPassMap().swap(passes);
}

void clearNamedObjects(RenderPassMap& passes) { deleteAll(passes); }

} // namespace zr
