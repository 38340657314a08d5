// "LightPass": bakes, per target, the light of chosen groups of lights as a
// light map, a shadow map or full shading. Each configured entry names its
// lights, the targets it affects and the kind of bake.
#pragma once

#include "shading/renderpass.h"
#include "tilerender/distancefieldparameters.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zr {

class IntersectionExtraDataRegistry;
class LightSet;
class ZRCTypeVector;

class LightPass : public RenderPass, public DistanceFieldParametersInterface {
public:
    // One configured entry, copied from the settings list.
    struct Entry {
        std::set<std::string> lights;
        std::vector<std::string> affectedTargets;
        uint32_t bakeType = 0;
    };
    struct Group {
        uint32_t bakeType;
        // Owned; does not own its lights, which stay the scene's.
        LightSet* lightSet;
    };

    // `entries` is a list of "LightPassEntry" records.
    LightPass(const ZRCTypeVector& entries, IntersectionExtraDataRegistry& registry);
    ~LightPass() override;

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;
    // Rebuilds the groups from the scene's lights; runs per target.
    void prepare(Scene& scene) override;

    void setDistanceFieldFilterSize(uint32_t size) { distanceFieldFilterSize = size; }
    uint32_t getDistanceFieldFilterSize() const override { return distanceFieldFilterSize; }
    void setDistanceFieldParameter(float value) { distanceFieldParameter = value; }
    float getDistanceFieldParameter() const override { return distanceFieldParameter; }

    bool isPrepared() const { return prepared; }
    const std::vector<Group>& getGroups() const { return groups; }

private:
    void clearGroups();
    // The group that bakes the sample's target, or null.
    const Group* findGroup(ShaderContext& context) const;

    std::map<std::string, const Group*> targetGroups;
    std::vector<Group> groups;
    int32_t targetIntersectionIndex;
    int32_t targetBakeShapeIndex;
    bool prepared = false;
    std::vector<Entry> entries;
    uint32_t distanceFieldFilterSize = 0;
    float distanceFieldParameter = 0.0f;
};

} // namespace zr
