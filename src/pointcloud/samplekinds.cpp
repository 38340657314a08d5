/*
 * Ties four sample kinds to the visitor scheme and describes three of them to their factories.
 * Each accept calls the visitor method for its own class, so a reader or writer that holds only a
 * PointSample reaches the right code. The factory constructors list a kind's variables by name,
 * scalar type and component count.
 */
#include "pointcloud/samplekinds.h"

#include "pointcloud/pointcloudvisitor.h"

namespace zr {

void RadianceSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitRadianceSample(*this);
}

void PhotonPointSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitPhotonSample(*this);
}

void WexelPointSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitWexelSample(*this);
}

void MotionVectorSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitMotionVectorSample(*this);
}

RadianceSampleFactory::RadianceSampleFactory() : FixedKindFactory(POINT_SAMPLE_RADIANCE)
{
    // Counts are scalars, not fields: a Vec3 gives 3 and a coefficient array 9, so the eleven
    // entries come to 59 floats.
    addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"facenormal", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"radius", POINT_DATA_FLOAT, 1});
    addVariableDefinition({"ugrad", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"vgrad", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"rvalues", POINT_DATA_FLOAT, 9});
    addVariableDefinition({"gvalues", POINT_DATA_FLOAT, 9});
    addVariableDefinition({"bvalues", POINT_DATA_FLOAT, 9});
    addVariableDefinition({"ugradvalues", POINT_DATA_FLOAT, 9});
    addVariableDefinition({"vgradvalues", POINT_DATA_FLOAT, 9});
    addVariableDefinition({"occlusion", POINT_DATA_FLOAT, 1});
}

PhotonPointSampleFactory::PhotonPointSampleFactory() : FixedKindFactory(POINT_SAMPLE_PHOTON)
{
    addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"incident", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"flux", POINT_DATA_FLOAT, 3});
}

WexelPointSampleFactory::WexelPointSampleFactory() : FixedKindFactory(POINT_SAMPLE_WEXEL)
{
    addVariableDefinition({"index", POINT_DATA_INT, 1});
    addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
}

void WexelPointCloud::addSample(const Vec3<float>& position, uint32_t index, const Vec3<float>& normal)
{
    // The cast relies on this cloud's factory making WexelPointSample objects. The fields are
    // filled before the base class takes the sample, so it never gets a half-set one.
    WexelPointSample* sample = static_cast<WexelPointSample*>(kindFactory.createSample());
    sample->position = position;
    sample->index = index;
    sample->normal = normal;
    PointCloud::addSample(sample);
}

} // namespace zr
