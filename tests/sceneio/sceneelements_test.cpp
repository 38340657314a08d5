/*
 * Checks that scene elements turn into a bounding box and into cameras. Instances built by hand
 * are placed over a table of named mesh boxes, and the union is compared with hand-worked corners,
 * including a shape the table lacks and a list with no instance. Camera elements pass through
 * createCamera one kind at a time, with the same element altered between calls, and the concrete
 * class and copied fields are checked.
 */
#include "scene/camera.h"
#include "sceneio/sceneelements.h"
#include "sceneio/xmlcamera.h"
#include "sceneio/xmlinstance.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;

// Returns a raw pointer that the caller must own; the tests hand it straight to a unique_ptr.
XMLInstanceCompact* instanceOf(const std::string& name, const std::string& shape, const Mtx4<float>& m)
{
    auto* instance = new XMLInstanceCompact;
    instance->name = name;
    instance->shape = shape;
    instance->objectToWorld = m;
    return instance;
}

TEST(SceneElements, SceneBoxPlacesTheMeshBoxes)
{
    // A turn about y and a shift by 5 in x: x' = z + 5, z' = -x.
    Mtx4<float> turned = Mtx4<float>::identity();
    turned(0, 0) = 0.0f;
    turned(0, 2) = 1.0f;
    turned(2, 0) = -1.0f;
    turned(2, 2) = 0.0f;
    turned(0, 3) = 5.0f;
    Mtx4<float> shifted = Mtx4<float>::identity();
    shifted(1, 3) = -2.0f;
    const std::map<std::string, BoundingBox> meshes = {
        {"unit", BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1))}};

    std::vector<std::unique_ptr<SceneCompactBase>> owned;
    owned.emplace_back(instanceOf("a", "unit", turned));
    // The camera has no shape, so the box expected below comes from the instance alone.
    owned.emplace_back(new XMLCameraCompact);
    std::vector<SceneCompactBase*> elements = {owned[0].get(), owned[1].get()};
    BoundingBox box = computeSceneBox(elements, meshes);
    // The unit box has z from 0 to 1, giving x' from 5 to 6, and x from 0 to 1, giving z' from -1
    // to 0; y is unchanged.
    EXPECT_EQ(box.min.x, 5.0f);
    EXPECT_EQ(box.min.y, 0.0f);
    EXPECT_EQ(box.min.z, -1.0f);
    EXPECT_EQ(box.max.x, 6.0f);
    EXPECT_EQ(box.max.y, 1.0f);
    EXPECT_EQ(box.max.z, 0.0f);

    owned.emplace_back(instanceOf("b", "unit", shifted));
    owned.emplace_back(instanceOf("c", "gone", Mtx4<float>::identity()));
    elements.push_back(owned[2].get());
    elements.push_back(owned[3].get());
    zrtest::StdoutCapture out;
    box = computeSceneBox(elements, meshes);
    EXPECT_EQ(out.text(), "[WARNING]  Base shape gone not found for instance c\n");
    // Instance b covers x 0 to 1 and y -2 to -1, so the union with a spans x 0 to 6 and y -2 to 1.
    // Instance c adds only the warning.
    EXPECT_EQ(box.min.x, 0.0f);
    EXPECT_EQ(box.min.y, -2.0f);
    EXPECT_EQ(box.max.x, 6.0f);
    EXPECT_EQ(box.max.y, 1.0f);

    // With no instance in the list nothing extends the box, and it stays invalid.
    const BoundingBox empty = computeSceneBox({owned[1].get()}, meshes);
    EXPECT_FALSE(empty.isValid());
}

TEST(SceneElements, CamerasOfEachKind)
{
    CameraEnvironment environment;
    environment.weights.assign(12, 0.5f);
    XMLCameraCompact element;
    element.name = "cam";
    element.fov = Vec2<float>(0.5f, 0.25f);
    element.objectToWorld = Mtx4<float>::identity();
    element.objectToWorld(1, 3) = 2.0f;

    zrtest::StdoutCapture out;
    std::unique_ptr<Camera> perspective(createCamera(element, environment));
    EXPECT_EQ(out.text(), "[INFO]     Creating camera: cam\n");
    auto* p = dynamic_cast<PerspectiveCamera*>(perspective.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getHorizontalFieldOfView(), 0.5f);
    EXPECT_EQ(p->getVerticalFieldOfView(), 0.25f);
    EXPECT_EQ(p->getPosition()[1], 2.0f);
    EXPECT_EQ(p->getLensSetting(), 0);
    EXPECT_EQ(p->environment.weights, environment.weights);

    element.type = XMLCameraBase::CameraType::ORTHO;
    std::unique_ptr<Camera> ortho(createCamera(element, environment));
    EXPECT_NE(dynamic_cast<OrthoCamera*>(ortho.get()), nullptr);

    element.type = XMLCameraBase::CameraType::ENVIRONMENT;
    element.environmentType = XMLCameraBase::EnvironmentType::BALL;
    std::unique_ptr<Camera> env(createCamera(element, environment));
    auto* e = dynamic_cast<EnvCamera*>(env.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->environmentType, 1u);

    // A type value that matches no camera kind gives null instead of a default camera.
    element.type = 7;
    EXPECT_EQ(createCamera(element, environment), nullptr);
}

} // namespace
