// The camera base: a named, placed view that turns image points into primary
// rays and carries the scene's per-ray-type environment table.
#pragma once

#include "platform/color.h"
#include "scene/transform.h"

#include <string>
#include <vector>

namespace zr {

class EnvironmentShaderInterface;
class Frame;
class LayerObserver;
class RenderIOInterface;
struct Ray;
struct Region;

// The scene's environment as every camera copies it: a colour, one
// environment shader per ray type (not owned) and twelve weights, the last
// one for "Final Gather" rays deeper than one bounce.
struct CameraEnvironment {
    Color color{0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<EnvironmentShaderInterface*> shaders;
    std::vector<float> weights;
};

// A frame-processing step that a camera owns and the renders run after
// their post-filters.
class OutputShader {
public:
    virtual ~OutputShader() = default;

    // Works on the target layer of the finished frame within the render
    // region; the observers are the preview's. The result is advisory: the
    // command that runs the shader does not act on it.
    virtual bool evaluate(Frame& frame, const Region& region, const std::string& layerName,
                          std::vector<LayerObserver*>& observers, RenderIOInterface& io) = 0;
};

class Camera : public Transform {
public:
    Camera(const std::string& name, const Mtx4<float>& objectToWorld, const CameraEnvironment& environment);
    // Deletes the output shaders; the environment shaders stay.
    ~Camera() override;

    // Fills the ray's origin, unit direction and differentials for a point
    // of the image plane in [0, 1] on each axis; differentials are per image
    // unit. The lens sample is used only with depth of field.
    virtual void generateRay(const float imagePosition[2], const float lensSample[2], Ray& out) const = 0;
    // The camera's world position, three floats.
    virtual const float* getPosition() const = 0;
    virtual int getLensSetting() const { return 0; }
    virtual int isDepthOfFieldEnabled() const { return 0; }
    virtual float getFStop() const { return 1.0f; }
    virtual float getFocusDistance() const { return 1.0f; }
    virtual float getHorizontalFieldOfView() const { return 1.0f; }
    virtual float getVerticalFieldOfView() const { return 1.0f; }

    // Owned; null entries are allowed.
    std::vector<OutputShader*> outputShaders;
    CameraEnvironment environment;
};

// The camera's environment shader for the ray's type, with that type's
// weight in `weight` ("Final Gather" rays deeper than one bounce take the
// twelfth weight). A type beyond the table gives null and leaves the weight.
EnvironmentShaderInterface* lookupByRayType(const Camera& camera, const Ray& ray, float& weight);

// A pinhole camera looking along its local -z axis.
class PerspectiveCamera final : public Camera {
public:
    PerspectiveCamera(const std::string& name, const Mtx4<float>& objectToWorld, const CameraEnvironment& environment,
        float fovX, float fovY, const float imagePlaneShift[2], int lensMode, int depthOfField, float fStop,
        float focusDistance);

    void generateRay(const float imagePosition[2], const float lensSample[2], Ray& out) const override;
    const float* getPosition() const override { return &position.x; }
    int getLensSetting() const override { return lensMode; }
    int isDepthOfFieldEnabled() const override { return depthOfField; }
    float getFStop() const override { return fStop; }
    float getFocusDistance() const override { return focusDistance; }
    float getHorizontalFieldOfView() const override { return fovX; }
    float getVerticalFieldOfView() const override { return fovY; }

    float fovY, fovX;
    // Image-plane vectors per unit of image x and y, and the direction to
    // the image-plane centre.
    Vec3<float> planeX, planeY, planeCenter;
    Vec3<float> position;
    int lensMode, depthOfField;
    float fStop, focusDistance;
};

// Parallel rays from a rectangle of the given size.
class OrthoCamera final : public Camera {
public:
    OrthoCamera(const std::string& name, const Mtx4<float>& objectToWorld, const CameraEnvironment& environment,
        const float imagePlaneSize[2]);

    void generateRay(const float imagePosition[2], const float lensSample[2], Ray& out) const override;
    const float* getPosition() const override { return &position.x; }

    Vec3<float> planeX, planeY, direction, position;
};

// The full sphere of directions around the camera's position, in world
// directions whatever the matrix's rotation.
class EnvCamera final : public Camera {
public:
    enum Type : uint32_t { CUBEMAP = 0, BALL = 1, LATLONG = 2 };

    EnvCamera(const std::string& name, const Mtx4<float>& objectToWorld, const CameraEnvironment& environment,
        uint32_t environmentType);

    void generateRay(const float imagePosition[2], const float lensSample[2], Ray& out) const override;
    const float* getPosition() const override { return &position.x; }

    Vec3<float> position;
    uint32_t environmentType;
};

} // namespace zr
