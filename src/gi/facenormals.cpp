/*
 * Fills in missing face normals on a loaded point cloud. rebuildFaceNormals walks the cloud's
 * samples and lets each one accept a FaceNormalBuilder, whose visit methods for radiance and
 * irradiance samples write a normal only where the stored one is exactly zero. A second run
 * therefore leaves filled normals as they are.
 */
#include "gi/facenormals.h"

#include "platform/vecops.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudvisitor.h"
#include "pointcloud/samplekinds.h"

#include <cmath>

namespace zr {

namespace {

bool isZero(const Vec3<float>& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Unit length, or zero when there is no direction.
Vec3<float> unitOrZero(const Vec3<float>& v)
{
    // The test avoids a division by zero: (0, 3, 4) has squared length 25 and becomes (0, 0.6,
    // 0.8), while parallel gradients give a zero cross product and the face normal stays zero.
    const float l2 = vecops::lengthSquared(v);
    return l2 > 0.0f ? vecops::mul(v, 1.0f / std::sqrt(l2)) : Vec3<float>(0.0f, 0.0f, 0.0f);
}

class FaceNormalBuilder : public PointCloudVisitor {
public:
    int32_t visitCloud(PointCloud&) override { return 0; }
    void visitRadianceSample(RadianceSample& s) override
    {
        if (isZero(s.facenormal)) {
            s.facenormal = unitOrZero(vecops::cross(s.ugrad, s.vgrad));
        }
    }
    void visitIrradianceSample(IrradianceSample& s) override
    {
        if (isZero(s.facenormal)) {
            s.facenormal = unitOrZero(s.normal);
        }
    }
    void visitRGBArraySample(RGBArrayPointSample&) override {}
    void visitFloatArraySample(FloatArrayPointSample&) override {}
    void visitWexelSample(WexelPointSample&) override {}
    void visitMotionVectorSample(MotionVectorSample&) override {}
    void visitPathTracerSample(PathTracerSample&) override {}
    void visitPhotonSample(PhotonPointSample&) override {}
    void visitPointSample(PointSample&) override {}
};

} // namespace

void rebuildFaceNormals(PointCloud& cloud)
{
    FaceNormalBuilder builder;
    for (PointSample* sample : cloud.samples) {
        sample->accept(builder);
    }
}

} // namespace zr
