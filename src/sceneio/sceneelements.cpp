/*
 * Turns the compact records parsed from scene files into a scene box, a verdict on an instance's
 * matrix, and new camera and instance objects. The box comes from mesh header bounds and instance
 * matrices alone, so no vertex data is needed for it. The matrix check runs while the files are
 * read and stops the load on a refusal, so the later steps can take the fourth row as (0, 0, 0,
 * 1). The create functions allocate with new and keep no pointer to the result, so the caller
 * takes it over.
 */
#include "sceneio/sceneelements.h"

#include "config/instantiator.h"
#include "platform/log.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/shape.h"
#include "scene/transform.h"
#include "scene/vertexlist.h"
#include "sceneio/materialconverter.h"
#include "sceneio/uvboundmaterial.h"
#include "sceneio/xmlcamera.h"
#include "sceneio/xmlinstance.h"

#include <cmath>

namespace zr {

BoundingBox computeSceneBox(const std::vector<SceneCompactBase*>& elements,
    const std::map<std::string, BoundingBox>& meshBounds)
{
    // Stays empty until the first corner is added, so a scene without placed meshes returns it as
    // it is.
    BoundingBox box;
    for (const SceneCompactBase* element : elements) {
        const auto* instance = dynamic_cast<const XMLInstanceCompact*>(element);
        if (!instance)
            continue;
        // The lookup goes by mesh name, so several instances of one shape find the same entry and
        // each adds its own placed box.
        auto found = meshBounds.find(instance->shape);
        if (found == meshBounds.end()) {
            logMessage(LOG_WARNING, 6, "Base shape %s not found for instance %s", instance->shape.c_str(),
                instance->name.c_str());
            continue;
        }
        const BoundingBox& b = found->second;
        // The three low bits of the index pick max or min per axis: corner 5 is binary 101, giving
        // max.x, min.y, max.z. All eight corners are needed because a rotation can make any of
        // them the outermost. A unit box turned 45 degrees about z spans x from -0.707 to 0.707,
        // yet its min and max corners alone both land at x = 0.
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3<float> p((corner & 1) ? b.max.x : b.min.x, (corner & 2) ? b.max.y : b.min.y,
                (corner & 4) ? b.max.z : b.min.z);
            box.extend(applyPoint(instance->objectToWorld, p));
        }
    }
    return box;
}

bool checkInstanceTransform(const XMLInstanceCompact& element, const std::string& file)
{
    // Tested before the row values, because a short matrix leaves the identity in place and that
    // would pass the test below.
    if (element.shortMatrix) {
        logMessage(LOG_ERROR, 6,
            "Instance %s (%s, line %d): its ObjectToWorld has fewer than four rows of four numbers; a transform is "
            "four <r> rows of four <c> numbers",
            element.name.c_str(), file.c_str(), element.matrixLine);
        return false;
    }
    const Mtx4<float>& m = element.objectToWorld;
    const float row[4] = {m(3, 0), m(3, 1), m(3, 2), m(3, 3)};
    const float expected[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    constexpr float TOLERANCE = 1e-5f;
    for (int c = 0; c < 4; ++c) {
        // Written as a negated <= so that a NaN, for which every comparison is false, is refused
        // too. A translation of (5, 0, 0) written by columns gives the row (5, 0, 0, 1) and fails
        // at c = 0, since 5 is far beyond the tolerance.
        if (!(std::fabs(row[c] - expected[c]) <= TOLERANCE)) {
            logMessage(LOG_ERROR, 6,
                "Instance %s (%s, line %d): the fourth row of its ObjectToWorld is (%g, %g, %g, %g), not (0, 0, 0, "
                "1); a transform is written row by row, its translation ending the first three rows",
                element.name.c_str(), file.c_str(), element.matrixLine, double(row[0]), double(row[1]),
                double(row[2]), double(row[3]));
            return false;
        }
    }
    return true;
}

Camera* createCamera(const XMLCameraCompact& element, const CameraEnvironment& environment)
{
    logMessage(LOG_INFO, 6, "Creating camera: %s", element.name.c_str());
    switch (element.type) {
    case XMLCameraBase::CameraType::PERSPECTIVE: {
        const float shift[2] = {element.imagePlaneShift.x, element.imagePlaneShift.y};
        return new PerspectiveCamera(element.name, element.objectToWorld, environment, element.fov.x,
            element.fov.y, shift, 0, 0, 0.0f, 0.0f);
    }
    // An orthographic view is sized by its image plane, so the field of view and the plane shift
    // of the element are not passed on.
    case XMLCameraBase::CameraType::ORTHO: {
        const float size[2] = {element.imagePlaneSize.x, element.imagePlaneSize.y};
        return new OrthoCamera(element.name, element.objectToWorld, environment, size);
    }
    case XMLCameraBase::CameraType::ENVIRONMENT:
        return new EnvCamera(element.name, element.objectToWorld, environment, element.environmentType);
    default:
        return nullptr;
    }
}

Instance* createInstance(const XMLInstanceCompact& element, Shape* shape, MaterialConverterInterface& converter,
    const std::vector<std::string>& materialOverrides)
{
    MaterialInterface* material = nullptr;
    if (materialOverrides.size() > 1)
        logMessage(LOG_WARNING, 6,
            "Provided more than one material override for instance %s, using only the first for the entire shape",
            element.name.c_str());
    // An empty first entry counts as no override, even when a later entry names a material; the
    // instance is then created with a null material.
    if (!materialOverrides.empty() && !materialOverrides.front().empty()) {
        material = converter.getMaterial(materialOverrides.front());
        // Gives the reference below an empty list to bind to when the shape is null or has no
        // vertex list.
        static const std::vector<std::string> noSets;
        const std::vector<std::string>& sets =
            shape && shape->vertexList ? shape->vertexList->getUVSetNames() : noSets;
        material = bindMaterialToUVSets(material, sets, converter);
    }
    // Its rotation and translation are lost with it.
    if (element.unreadableMatrix)
        logMessage(LOG_WARNING, 6, "Matrix of %s holds a value that is no finite number, using the identity",
            element.name.c_str());
    RenderStats flags(0);
    element.renderStats.applyTo(flags);
    auto* instance = new Instance(element.name, element.objectToWorld, shape, material, flags);
    // The options are attached only when the element carried them, so an instance without them
    // gets no record here and can be told apart from one that repeats default values.
    if (element.hasVertexBakeSamplingOptions) {
        const VertexBakeSamplingOptionsCompact& o = element.vertexBakeSamplingOptions;
        auto* options = new ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase>;
        options->Type.setValue(o.type);
        options->MinSamples.value = o.minSamples;
        options->MaxSamples.value = o.maxSamples;
        options->SubDivStepSize.value = o.subDivStepSize;
        options->FootPrintScale.value = o.footPrintScale;
        replaceNamedObject<ZRCTypeBase>(instance->namedObjects, options);
    }
    return instance;
}

} // namespace zr
