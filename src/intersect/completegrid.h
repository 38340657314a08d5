// The acceleration structure the renderers query: one root grid over the
// scene's instances, shared grids for instanced shapes, and an optional
// secondary grid without render-time displacement.
#pragma once

#include "intersect/intersection.h"
#include "scene/boundingbox.h"
#include "scene/ray.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zr {

class ADSSettingsBase;
class BatchServer;
class Grid;
class Instance;
class RayCounter;
class RenderIOInterface;
class Scene;
class Shape;

class ADSInterface {
public:
    virtual ~ADSInterface() = default;
    // The nearest hit closer than maxT; counts the ray. Environment rays
    // (type 7) never hit.
    virtual bool intersect(Ray& ray, Intersection& hit, float maxT, RayCounter& counter) = 0;
    // The nearest hit at any distance.
    virtual bool intersectUnbounded(Ray& ray, Intersection& hit, RayCounter& counter) = 0;
    // The nearest hit closer than maxT in the secondary grid; environment
    // rays are traced too.
    virtual bool intersectSecondary(Ray& ray, Intersection& hit, float maxT, RayCounter& counter) = 0;
    virtual BoundingBox& getBounds(BoundingBox& box) = 0;
    // False when the scene has primitives but the root grid could lay out
    // no voxels over them (a broken scene box): every ray would miss.
    virtual bool isUsable() const = 0;

    // The length scale of the finest small model the run bakes
    // (Scene::servedModels): 1 where it serves the whole scene.
    float servedScale = 1.0f;
};

class CompleteGrid final : public ADSInterface {
public:
    // Builds the whole structure; see createCompleteGrid.
    CompleteGrid(const Scene& scene, const ADSSettingsBase& settings_, RenderIOInterface* io, uint8_t wantSecondary_,
        const std::set<std::string>* includeNames, const std::set<std::string>* excludeNames, uint32_t threads = 1);
    ~CompleteGrid() override;
    CompleteGrid(const CompleteGrid&) = delete;
    CompleteGrid& operator=(const CompleteGrid&) = delete;

    bool intersect(Ray& ray, Intersection& hit, float maxT, RayCounter& counter) override;
    bool intersectUnbounded(Ray& ray, Intersection& hit, RayCounter& counter) override;
    bool intersectSecondary(Ray& ray, Intersection& hit, float maxT, RayCounter& counter) override;
    BoundingBox& getBounds(BoundingBox& box) override;
    bool isUsable() const override;

    // Primitives of the root grid plus those of every shared shape grid.
    uint32_t getPrimitiveCount() const;
    uint32_t memorySize() const;

    const ADSSettingsBase* settings;
    Grid* root = nullptr;
    Grid* secondary = nullptr;
    uint8_t wantSecondary;
    std::map<const Shape*, int32_t> instanceCount;
    std::map<const Shape*, Grid*> shapeGrids;
    std::map<const Shape*, Grid*> shapeBaseGrids;

private:
    struct GridParameters {
        float density;
        uint32_t threshold;
        uint8_t maxDepth;
        bool useSSE;
        uint32_t threads;
    };

    bool instanced(const Instance& instance, bool warn) const;
    void insertShapes(const std::vector<const Instance*>& instances, RenderIOInterface* io);
    Grid* shapeGrid(const Instance& instance, Grid*& baseGrid, BatchServer& workers);
    bool query(Grid* grid, Ray& ray, Intersection& hit, float maxT, RayCounter& counter);

    GridParameters params;
};

// Builds the acceleration structure over the scene's instances, owned by
// the caller. Instances named in `excludeNames` are left out; when
// `includeNames` is given only the instances it names go in (either may be
// null). `io` (may be null) receives the progress. `threads` threads build
// the grids, the same grids for any count.
ADSInterface* createCompleteGrid(const Scene& scene, const ADSSettingsBase& settings, RenderIOInterface* io,
    uint8_t wantSecondary, const std::set<std::string>* includeNames, const std::set<std::string>* excludeNames,
    uint32_t threads = 1);

} // namespace zr
