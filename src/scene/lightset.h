// The lights a render may use, and the light-link table that says which
// lights may light which instance.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class LightSource;

class LightSet {
public:
    // A set that owns its lights numbers them by position and deletes them.
    explicit LightSet(bool ownsLights);
    ~LightSet();
    LightSet(const LightSet&) = delete;
    LightSet& operator=(const LightSet&) = delete;

    void addLight(LightSource* light);
    // Also lists the light among the environment lights.
    void addEnvironmentLight(LightSource* light);
    // The first light of that exact name, or null.
    LightSource* findLight(const std::string& name) const;
    // False when the table holds a clear bit for the light's number in the
    // instance's vector; otherwise whether the light affects the point. An
    // instance beyond the table, or a light beyond a vector, counts as
    // linked.
    bool isLinked(uint32_t instanceIndex, LightSource& light, const Vec3<float>& point) const;
    // The table's bit alone: true unless the instance's vector holds a
    // clear bit for the light number.
    bool hasLink(uint32_t instanceIndex, uint32_t lightIndex) const
    {
        if (instanceIndex < linkTable.size()) {
            const std::vector<bool>& bits = linkTable[instanceIndex];
            return lightIndex >= bits.size() || bits[lightIndex];
        }
        return true;
    }

    std::vector<LightSource*> lights;
    std::vector<LightSource*> environmentLights;
    // One bit vector per instance index, one bit per light number.
    std::vector<std::vector<bool>> linkTable;
    bool ownsLights;
    std::string name;
};

// Runs the destructor and frees the set.
void deleteLightSet(LightSet* set);

// A query over a light set: a small value made on the caller's stack; any
// number may run over one set at once. Lights come in order of addition.
class LightSetIterator {
public:
    // Every light of the set.
    LightSetIterator& beginAll(const LightSet& set);
    // The lights linked to the instance that affect the point.
    LightSetIterator& beginAt(const LightSet& set, uint32_t instanceIndex, const Vec3<float>& point);
    // The next light, or null once the query is exhausted (and after).
    LightSource* next();

private:
    const LightSet* lightSet = nullptr;
    size_t position = 0;
    bool linkTest = false;
    uint32_t instanceIndex = 0;
    Vec3<float> point{0.0f, 0.0f, 0.0f};
};

} // namespace zr
