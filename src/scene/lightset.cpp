#include "scene/lightset.h"

#include "scene/lightsource.h"

namespace zr {

LightSet::LightSet(bool owns) : ownsLights(owns) {}

LightSet::~LightSet()
{
    if (ownsLights) {
        for (LightSource* light : lights) {
            delete light;
        }
    }
}

void deleteLightSet(LightSet* set)
{
    delete set;
}

void LightSet::addLight(LightSource* light)
{
    lights.push_back(light);
    if (ownsLights) {
        light->index = uint32_t(lights.size() - 1);
    }
}

void LightSet::addEnvironmentLight(LightSource* light)
{
    addLight(light);
    environmentLights.push_back(light);
}

LightSource* LightSet::findLight(const std::string& lightName) const
{
    for (LightSource* light : lights) {
        if (light->name == lightName) {
            return light;
        }
    }
    return nullptr;
}

bool LightSet::isLinked(uint32_t instanceIndex, LightSource& light, const Vec3<float>& point) const
{
    return hasLink(instanceIndex, light.index) && light.affectsPoint(point);
}

LightSetIterator& LightSetIterator::beginAll(const LightSet& set)
{
    lightSet = &set;
    position = 0;
    linkTest = false;
    return *this;
}

LightSetIterator& LightSetIterator::beginAt(const LightSet& set, uint32_t instance, const Vec3<float>& at)
{
    lightSet = &set;
    position = 0;
    linkTest = true;
    instanceIndex = instance;
    point = at;
    return *this;
}

LightSource* LightSetIterator::next()
{
    if (!lightSet) {
        return nullptr;
    }
    while (position < lightSet->lights.size()) {
        LightSource* light = lightSet->lights[position++];
        if (!linkTest || lightSet->isLinked(instanceIndex, *light, point)) {
            return light;
        }
    }
    return nullptr;
}

} // namespace zr
