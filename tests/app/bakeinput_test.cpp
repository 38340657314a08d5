/*
 * Checks how point clouds used as bake input are loaded, from an instance's shape or from a file,
 * and kept in a map that the caller owns. Each test passes one map to loadBakeInputPointCloud,
 * which returns 0 and sets the cloud pointer on success. Asking again with the same name and
 * source must give the same pointer, while a failed load must return a nonzero code and add no
 * entry. The tests that fill a map end by calling clearBakeInputClouds on it.
 */
#include "app/bakeinput.h"

#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/pcbaketarget.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

constexpr uint32_t FILE_SOURCE = PCSourceEnum::PointCloudFile;
constexpr uint32_t SHAPE_SOURCE = PCSourceEnum::Shape;

// A scene with the instance "points" of a 100-vertex point shape, moved by
// (1, 2, 3).
void addPointInstance(Scene& scene)
{
    auto* vertices = new VertexList(100);
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 100; ++i) {
        // The x coordinate equals the vertex index, so a reordered or dropped vertex shows up in
        // the position as well as in the index.
        vertices->setVertex(i, Vec3<float>(float(i), 0.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
        indices.push_back(i);
    }
    Shape* shape = createPointShape("pointShape", vertices, indices, nullptr);
    // A failed ASSERT returns from this helper only; the calling test would carry on with a scene
    // that has no instance.
    ASSERT_NE(shape, nullptr);
    scene.addShape(shape);
    Mtx4<float> moved = Mtx4<float>::identity();
    moved.m[12] = 1.0f;
    moved.m[13] = 2.0f;
    moved.m[14] = 3.0f;
    scene.addInstance(new Instance("points", moved, shape, nullptr, RenderStats()), {}, 0);
}

TEST(BakeInput, ShapeInputsCarryTheVerticesInOrder)
{
    Scene scene;
    addPointInstance(scene);
    BakeInputCloudMap clouds;
    PointCloud* cloud = nullptr;
    ASSERT_EQ(loadBakeInputPointCloud(clouds, scene, "points", SHAPE_SOURCE, cloud), 0u);
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->sampleCount(), 100u);
    for (uint32_t i = 0; i < 100; ++i) {
        const auto* sample = dynamic_cast<const WexelPointSample*>(cloud->samples[i]);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->index, i);
        // Positions stay in object space: vertex 5 is expected at x = 5, not at 6, although the
        // instance is moved by 1 along x. The move is carried by objectToWorld instead.
        EXPECT_EQ(sample->position.x, float(i));
        EXPECT_EQ(sample->normal.z, 1.0f);
    }
    EXPECT_EQ(cloud->objectToWorld.m[13], 2.0f);
    // The same input again is the same cloud.
    PointCloud* again = nullptr;
    EXPECT_EQ(loadBakeInputPointCloud(clouds, scene, "points", SHAPE_SOURCE, again), 0u);
    EXPECT_EQ(again, cloud);
    clearBakeInputClouds(clouds);
    EXPECT_TRUE(clouds.empty());
}

TEST(BakeInput, FileInputsAreReadOnce)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("points.pc");
    WexelPointCloud written;
    written.addSample(Vec3<float>(1.0f, 2.0f, 3.0f), 7, Vec3<float>(0.0f, 1.0f, 0.0f));
    ASSERT_TRUE(savePointCloud(path, written));

    Scene scene;
    addPointInstance(scene);
    BakeInputCloudMap clouds;
    PointCloud* first = nullptr;
    ASSERT_EQ(loadBakeInputPointCloud(clouds, scene, path, FILE_SOURCE, first), 0u);
    ASSERT_EQ(first->sampleCount(), 1u);
    // Removed: a second read would fail.
    std::remove(path.c_str());
    PointCloud* second = nullptr;
    EXPECT_EQ(loadBakeInputPointCloud(clouds, scene, path, FILE_SOURCE, second), 0u);
    EXPECT_EQ(second, first);
    // The same name as a shape is another cloud.
    PointCloud* shape = nullptr;
    // The path names no instance, so this lookup must fail even though the map already holds a
    // cloud under that name for the file source.
    EXPECT_EQ(loadBakeInputPointCloud(clouds, scene, path, SHAPE_SOURCE, shape), 0x20000000u);
    EXPECT_EQ(clouds.size(), 1u);
    clearBakeInputClouds(clouds);
}

TEST(BakeInput, UnreadableInputsFailWithoutEntry)
{
    zrtest::TempDir dir;
    PhotonPointCloud photons;
    const std::string photonPath = dir.file("photons.pc");
    // This is a well-formed file of the wrong cloud type, so it gets past the header check that
    // stops the garbage file.
    ASSERT_TRUE(savePointCloud(photonPath, photons));
    const std::string garbage = dir.write("garbage.pc", "not a point cloud");
    const struct {
        std::string input;
        uint32_t source;
        std::string line;
    } cases[] = {
        {"nowhere", SHAPE_SOURCE, "[ERROR]    Instance nowhere not found, make sure it exists in the scene\n"},
        {garbage, FILE_SOURCE, "[ERROR]    Error reading header in file " + garbage + "\n"},
        {photonPath, FILE_SOURCE,
         "[ERROR]    Unsupported point cloud type for bake action (input must be Wexel Point Cloud), in file "
             + photonPath + "\n"},
    };
    Scene scene;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // A fresh map for each case keeps the emptiness check below independent of the other
        // cases.
        BakeInputCloudMap clouds;
        PointCloud* cloud = nullptr;
        zrtest::StdoutCapture out;
        EXPECT_EQ(loadBakeInputPointCloud(clouds, scene, c.input, c.source, cloud), 0x20000000u);
        const std::string& text = out.text();
        // A substring search lets other output surround the expected line.
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_TRUE(clouds.empty());
    }
}

} // namespace
} // namespace zr
