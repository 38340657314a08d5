// Face normals of cache samples after a round trip through an XML point
// cloud file, which does not keep them.
#include "gi/facenormals.h"

#include "platform/log.h"
#include "platform/vecops.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zr;

Vec3<float> unit(float x, float y, float z)
{
    return vecops::normalized(Vec3<float>(x, y, z));
}

// A tolerance of 0 demands equal components.
void expectNear(const Vec3<float>& a, const Vec3<float>& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(FaceNormals, IrradianceSamplesOnFlatFacesSurviveAnXmlRoundTrip)
{
    zrtest::TempDir dir;
    KindPointCloud<IrradianceSampleFactory> written(nullptr);
    const Vec3<float> normals[] = {unit(0, 0, 1), unit(1, 2, 3), unit(-1, 0.5f, 0), unit(0, -1, -1)};
    for (int i = 0; i < 4; ++i) {
        auto* s = static_cast<IrradianceSample*>(written.getFactory().createSample());
        s->position = Vec3<float>(float(i), 0.5f * float(i), 1.0f);
        s->normal = normals[i];
        // Normal and face normal agree, as on a flat face, so the normal that the file keeps is
        // enough to recover the face normal that it does not.
        s->facenormal = normals[i];
        s->irradiance = Vec3<float>(1.0f, 2.0f, 3.0f);
        s->radius = 0.5f;
        written.addSample(s);
    }
    const std::string file = dir.file("cache.xml");
    ASSERT_TRUE(savePointCloud(file, written));
    KindPointCloud<IrradianceSampleFactory> read(nullptr);
    ASSERT_TRUE(loadPointCloud(file, read));
    // The loop below pairs samples by index, which needs the same count and the order in which
    // they were written.
    ASSERT_EQ(read.samples.size(), 4u);
    rebuildFaceNormals(read);
    for (int i = 0; i < 4; ++i) {
        const auto& s = static_cast<const IrradianceSample&>(*read.samples[size_t(i)]);
        expectNear(s.facenormal, normals[i], 1e-5f);
    }
}

TEST(FaceNormals, RadianceSamplesTakeTheNormalOfTheirFrame)
{
    zrtest::TempDir dir;
    KindPointCloud<RadianceSampleFactory> written(nullptr);
    struct Frame {
        Vec3<float> u, v;
    };
    const Frame frames[] = {
        {unit(1, 0, 0), unit(0, 1, 0)},
        {unit(0, 0, 1), unit(1, 0, 0)},
        {unit(1, 1, 0), unit(-1, 1, 0.5f)},
    };
    for (const Frame& f : frames) {
        auto* s = static_cast<RadianceSample*>(written.getFactory().createSample());
        s->ugrad = f.u;
        // (u x v) x u is v with its part along u removed, so the stored frame is perpendicular
        // even for a slanted v. The three frames here are perpendicular already and keep their v.
        s->vgrad = vecops::normalized(vecops::cross(vecops::cross(f.u, f.v), f.u));
        // The order of the factors sets the sign: the first frame gives x cross y = +z, the second
        // z cross x = +y. Swapped factors would turn every face normal round.
        s->facenormal = vecops::normalized(vecops::cross(s->ugrad, s->vgrad));
        s->normal = s->facenormal;
        written.addSample(s);
    }
    const std::string file = dir.file("radiance.xml");
    ASSERT_TRUE(savePointCloud(file, written));
    KindPointCloud<RadianceSampleFactory> read(nullptr);
    ASSERT_TRUE(loadPointCloud(file, read));
    ASSERT_EQ(read.samples.size(), 3u);
    rebuildFaceNormals(read);
    for (size_t i = 0; i < 3; ++i) {
        const auto& a = static_cast<const RadianceSample&>(*written.samples[i]);
        const auto& b = static_cast<const RadianceSample&>(*read.samples[i]);
        // The expected normal comes from the written cloud, which still holds it in memory, and
        // not from the file.
        expectNear(b.facenormal, a.facenormal, 1e-5f);
    }
}

TEST(FaceNormals, PresentNormalsAndDegenerateSamplesStayAsTheyAre)
{
    KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
    auto* kept = static_cast<IrradianceSample*>(cloud.getFactory().createSample());
    kept->normal = unit(0, 0, 1);
    // Unlike the shading normal, so a rebuild that overwrote a present face normal would turn this
    // (0, 1, 0) into (0, 0, 1) and fail.
    kept->facenormal = unit(0, 1, 0);
    auto* empty = static_cast<IrradianceSample*>(cloud.getFactory().createSample());
    cloud.addSample(kept);
    cloud.addSample(empty);
    rebuildFaceNormals(cloud);
    expectNear(kept->facenormal, unit(0, 1, 0), 0.0f);
    expectNear(empty->facenormal, Vec3<float>(0.0f, 0.0f, 0.0f), 0.0f);
    // A zero vector divided by its length is 0 / 0, not a number, so a degenerate sample has to be
    // left out of any normalising.
    for (float c : {empty->facenormal.x, empty->facenormal.y, empty->facenormal.z}) {
        EXPECT_TRUE(std::isfinite(c));
    }
}

} // namespace
