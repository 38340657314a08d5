// The in-memory scene: shapes, instances that place them, cameras, the light
// set with its lights, and the light links pending while the scene loads.
#pragma once

#include "platform/renderstats.h"
#include "scene/boundingbox.h"
#include "scene/servedmodels.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zr {

class Camera;
class Instance;
class LightSet;
class LightSource;
class MaterialConverterInterface;
class Shape;

// Light-link modes of instances and lights, held as signed 32-bit values (the
// scene files' numbering). Unnamed: the bake settings own the type name
// `LightLinkMode`, and both headers meet in one file.
enum : int32_t {
    LIGHT_LINK_INCLUSIVE = 0,
    LIGHT_LINK_EXCLUSIVE = 1,
    LIGHT_LINK_NONE = 2,
};

// One registered object's link list, copied, and its mode.
struct LightLinkEntry {
    std::vector<std::string> names;
    int32_t mode;
};

// The links registered while loading; position = light number or instance
// index. A later registration of a name takes the name over.
struct LightLinkData {
    std::vector<LightLinkEntry> lightEntries;
    std::vector<LightLinkEntry> instanceEntries;
    std::map<std::string, uint32_t> lightIndexByName;
    std::map<std::string, uint32_t> instanceIndexByName;
};

// An object of a scene file by its name, and that file.
struct NamedSource {
    std::string name;
    std::string file;
};

class Scene {
public:
    Scene();
    // Deletes instances, shapes, cameras, then the light set with its
    // lights; never the material converter.
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Each takes ownership and appends; the position is the object's index.
    void addShape(Shape* shape);
    void addCamera(Camera* camera);
    // Registers the instance's links, numbers it and appends it. Refused
    // (with an error, the instance deleted) after the links were resolved.
    void addInstance(Instance* instance, const std::vector<std::string>& linkedLights, int32_t mode);
    // Register the light's links and hand it to the light set, which owns
    // it; addLightIndexed also lists it among the environment lights.
    // Refused like addInstance after resolution.
    void addLight(LightSource* light, const std::vector<std::string>& linkedInstances, int32_t mode);
    void addLightIndexed(LightSource* light, const std::vector<std::string>& linkedInstances, int32_t mode);
    void setMaterialConverter(MaterialConverterInterface* converter) { materialConverter = converter; }
    MaterialConverterInterface* getMaterialConverter() const { return materialConverter; }

    uint32_t getShapeCount() const { return uint32_t(shapes.size()); }
    uint32_t getInstanceCount() const { return uint32_t(instances.size()); }
    uint32_t getCameraCount() const { return uint32_t(cameras.size()); }
    // Out-of-range indices throw std::out_of_range.
    Shape* getShape(uint32_t index) const { return shapes.at(index); }
    Instance* getInstance(uint32_t index) const { return instances.at(index); }
    Camera* getCamera(uint32_t index) const { return cameras.at(index); }
    // The first object of that exact name, or null.
    Shape* findShape(const std::string& name) const;
    Instance* findInstance(const std::string& name) const;
    Camera* findCamera(const std::string& name) const;
    LightSet* getLightSet() const { return lightSet; }
    bool getFlag() const { return flag; }

    // Grows `box` (not reset) by the world box of every instance whose
    // render flags share a bit with `mask`, then pads it by 0.01 (scaled
    // down with a box less than 1 across, see scenelength.h).
    void getInstanceBounds(const RenderStats& mask, BoundingBox& box) const;

    // The small models the run bakes (its targets' instances smaller than
    // the scene); empty where the run serves the whole scene. Near each the
    // lengths picked for the shading points (the path tracer cache's
    // spacing and lifts) follow it, and the walks' steps follow the finest,
    // so that a small model beside a large one bakes as it would alone.
    void setServedModels(const ServedModels& models);
    const ServedModels& servedModels() const { return served; }

    // Turns the registered links into the light set's table and drops them,
    // keeping the names the links used (linkedInstanceNames and
    // linkedLightNames).
    void resolveLightLinks();
    static void resolveLightLinkData(const LightLinkData& data, std::vector<std::vector<bool>>& table);

    std::vector<Shape*> shapes;
    std::vector<Instance*> instances;
    std::vector<Camera*> cameras;
    LightSet* lightSet;
    MaterialConverterInterface* materialConverter = nullptr;
    bool flag = false;
    // The loader chose the render bias from the scene's size (the
    // configuration gave 0); a bake serving a smaller part of the scene
    // chooses it anew for that part.
    bool biasChosen = false;
    // The loader said that the bias is large against the whole scene: a
    // bake of part of it does not say so again.
    bool biasWarned = false;
    LightLinkData* lightLinkData;
    // The instances and lights the scene files gave, in load order, with
    // their files; what the program adds itself is not listed.
    std::vector<NamedSource> instanceSources;
    std::vector<NamedSource> lightSources;
    // A digest (LightDigest) of the settings that determine the
    // environment's light (its kind, colours, intensities, image); 0 where
    // the loader gave none. Files record it.
    uint64_t environmentDigest = 0;
    // The same in the form files recorded before the image was known by its
    // bytes (they held its name, size and time), to compare such files by.
    uint64_t earlierEnvironmentDigest = 0;
    // The names that the lights' and the instances' links use (those of
    // links in effect: inclusive or exclusive), once resolved.
    std::set<std::string> linkedInstanceNames;
    std::set<std::string> linkedLightNames;

private:
    ServedModels served;

    bool registerLight(LightSource* light, const std::vector<std::string>& linkedInstances, int32_t mode);
};

} // namespace zr
