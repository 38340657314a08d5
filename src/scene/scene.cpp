/*
 * Holds a loaded scene and turns light links given by name into a bit table with one row per
 * instance and one column per light. While loading, each added instance or light leaves its list
 * of names in lightLinkData. resolveLightLinks later fills the light set's table from these lists
 * and deletes them, and the null pointer left behind makes later additions of instances and lights
 * fail. Names are looked up only at that point, so instances and lights may be added in any order
 * before it.
 */
#include "scene/scene.h"

#include "platform/log.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scenelength.h"
#include "scene/shape.h"

namespace zr {

Scene::Scene() : lightSet(new LightSet(true)), lightLinkData(new LightLinkData()) {}

Scene::~Scene()
{
    for (Instance* instance : instances) {
        delete instance;
    }
    for (Shape* shape : shapes) {
        delete shape;
    }
    for (Camera* camera : cameras) {
        delete camera;
    }
    deleteLightSet(lightSet);
    delete lightLinkData;
}

void Scene::addShape(Shape* shape)
{
    shapes.push_back(shape);
}

void Scene::addCamera(Camera* camera)
{
    cameras.push_back(camera);
}

void Scene::addInstance(Instance* instance, const std::vector<std::string>& linkedLights, int32_t mode)
{
    if (!lightLinkData) {
        logMessage(LOG_ERROR, 6, "Instance %s added after the light links were resolved, ignoring it",
            instance->getName().c_str());
        delete instance;
        return;
    }
    // The row in the link table. It equals the index set below as long as instances are appended
    // only here, since both lists then grow together.
    const uint32_t index = uint32_t(lightLinkData->instanceEntries.size());
    // With two instances of one name at 0 and 3, the name leads to 3 here, while findInstance
    // returns the one at 0.
    lightLinkData->instanceIndexByName[instance->getName()] = index;
    lightLinkData->instanceEntries.push_back(LightLinkEntry{linkedLights, mode});
    instance->setIndex(uint32_t(instances.size()));
    instances.push_back(instance);
}

// False means the light is already deleted, so callers must not touch it afterwards. Lights from
// both add methods share one numbering, the table's columns.
bool Scene::registerLight(LightSource* light, const std::vector<std::string>& linkedInstances, int32_t mode)
{
    if (!lightLinkData) {
        logMessage(LOG_ERROR, 6, "Light %s added after the light links were resolved, ignoring it",
            light->getName().c_str());
        delete light;
        return false;
    }
    const uint32_t index = uint32_t(lightLinkData->lightEntries.size());
    lightLinkData->lightIndexByName[light->getName()] = index;
    lightLinkData->lightEntries.push_back(LightLinkEntry{linkedInstances, mode});
    return true;
}

void Scene::addLight(LightSource* light, const std::vector<std::string>& linkedInstances, int32_t mode)
{
    if (registerLight(light, linkedInstances, mode)) {
        lightSet->addLight(light);
    }
}

void Scene::addLightIndexed(LightSource* light, const std::vector<std::string>& linkedInstances, int32_t mode)
{
    if (registerLight(light, linkedInstances, mode)) {
        lightSet->addEnvironmentLight(light);
    }
}

namespace {

template <class T>
T* findByName(const std::vector<T*>& list, const std::string& name)
{
    for (T* object : list) {
        if (object->getName() == name) {
            return object;
        }
    }
    return nullptr;
}

} // namespace

Shape* Scene::findShape(const std::string& name) const
{
    return findByName(shapes, name);
}

Instance* Scene::findInstance(const std::string& name) const
{
    return findByName(instances, name);
}

Camera* Scene::findCamera(const std::string& name) const
{
    return findByName(cameras, name);
}

void Scene::getInstanceBounds(const RenderStats& mask, BoundingBox& box) const
{
    for (const Instance* instance : instances) {
        if (instance->renderStats.test(mask)) {
            box.extend(instance->worldBox);
        }
    }
    // Measured after the box has grown, so whatever the caller's box held counts too: a diagonal
    // of 5 pads by 0.01, one of 0.5 by 0.005. A second call on the same box pads it again.
    const float pad = 0.01f * lengthScale(box);
    box.min = Vec3<float>(box.min.x - pad, box.min.y - pad, box.min.z - pad);
    box.max = Vec3<float>(box.max.x + pad, box.max.y + pad, box.max.z + pad);
}

void Scene::setServedModels(const ServedModels& models)
{
    served = models;
}

void Scene::resolveLightLinks()
{
    if (!lightLinkData) {
        return;
    }
    resolveLightLinkData(*lightLinkData, lightSet->linkTable);
    // Names are kept even when no object has them; those in mode NONE entries are left out, as
    // resolving ignores them too.
    const auto keepNames = [](const std::vector<LightLinkEntry>& entries, std::set<std::string>& names) {
        for (const LightLinkEntry& entry : entries) {
            if (entry.mode == LIGHT_LINK_INCLUSIVE || entry.mode == LIGHT_LINK_EXCLUSIVE) {
                names.insert(entry.names.begin(), entry.names.end());
            }
        }
    };
    keepNames(lightLinkData->instanceEntries, linkedLightNames);
    keepNames(lightLinkData->lightEntries, linkedInstanceNames);
    delete lightLinkData;
    lightLinkData = nullptr;
}

void Scene::resolveLightLinkData(const LightLinkData& data, std::vector<std::vector<bool>>& table)
{
    const size_t instanceCount = data.instanceEntries.size();
    const size_t lightCount = data.lightEntries.size();
    table.resize(instanceCount);
    // Only added elements start as false. Bits already in the table survive, so it must come in
    // empty for a result from the links alone.
    for (auto& bits : table) {
        bits.resize(lightCount, false);
    }
    // The instances' own lists give the starting bits.
    for (size_t i = 0; i < instanceCount; ++i) {
        const LightLinkEntry& entry = data.instanceEntries[i];
        if (entry.mode != LIGHT_LINK_INCLUSIVE && entry.mode != LIGHT_LINK_EXCLUSIVE) {
            continue;
        }
        for (const std::string& name : entry.names) {
            const auto found = data.lightIndexByName.find(name);
            if (found == data.lightIndexByName.end()) {
                logMessage(LOG_WARNING, 6, "Light linked light %s not present", name.c_str());
            } else {
                table[i][found->second] = true;
            }
        }
        // The named lights were set, so flipping leaves all but them: of three lights, naming the
        // second gives 010 and then 101. An empty exclusive list thus means every light.
        if (entry.mode == LIGHT_LINK_EXCLUSIVE) {
            table[i].flip();
        }
    }
    // The lights' lists then add (inclusive) or remove (exclusive) the
    // instances they name; a light in mode NONE lights every NONE instance.
    for (size_t j = 0; j < lightCount; ++j) {
        const LightLinkEntry& entry = data.lightEntries[j];
        if (entry.mode == LIGHT_LINK_INCLUSIVE || entry.mode == LIGHT_LINK_EXCLUSIVE) {
            const bool exclusive = entry.mode == LIGHT_LINK_EXCLUSIVE;
            // Flipping the column before and after the shared loop turns its setting of bits into
            // clearing. Column 1,0,1 naming the first instance becomes 0,1,0, then 1,1,0, then
            // 0,0,1: only the named bit is removed.
            if (exclusive) {
                for (auto& bits : table) {
                    bits[j] = !bits[j];
                }
            }
            for (const std::string& name : entry.names) {
                const auto found = data.instanceIndexByName.find(name);
                if (found == data.instanceIndexByName.end()) {
                    logMessage(LOG_WARNING, 6, "Light linked instance %s not present", name.c_str());
                } else {
                    table[found->second][j] = true;
                }
            }
            if (exclusive) {
                for (auto& bits : table) {
                    bits[j] = !bits[j];
                }
            }
        } else if (entry.mode == LIGHT_LINK_NONE) {
            for (size_t i = 0; i < instanceCount; ++i) {
                // An instance with a list of its own keeps what that list gave for this light.
                if (data.instanceEntries[i].mode == LIGHT_LINK_NONE) {
                    table[i][j] = true;
                }
            }
        }
    }
}

} // namespace zr
