/*
 * Defines the camera record with its enum name tables and defaults, and copies a filled record
 * into its compact form through string keys that both constructors must spell alike.
 */
#include "sceneio/xmlcamera.h"

#include "sceneio/variablevalue.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<XMLCameraBase::CameraType>::build()
{
    using T = XMLCameraBase::CameraType;
    ZRCEnumValueTable table("CameraType", true);
    table.addValue("PERSPECTIVE", T::PERSPECTIVE);
    table.addValue("ORTHO", T::ORTHO);
    table.addValue("ENVIRONMENT", T::ENVIRONMENT);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<XMLCameraBase::EnvironmentType>::build()
{
    using T = XMLCameraBase::EnvironmentType;
    ZRCEnumValueTable table("EnvironmentType", true);
    table.addValue("CUBEMAP", T::CUBEMAP);
    table.addValue("BALL", T::BALL);
    table.addValue("LATLONG", T::LATLONG);
    return table;
}

Mtx4<float> XMLCameraBase::defaultObjectToWorld()
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[3] = 10.0f;
    m.m[7] = 10.0f;
    m.m[11] = 10.0f;
    return m;
}

XMLCameraBase::XMLCameraBase()
    : ZRCComplexType("XMLCamera"),
      name("Name", std::string(), this),
      fov("Fov", Vec2<float>(1.0f, 1.0f), this),
      type("Type", CameraType::PERSPECTIVE, this),
      environmentType("EnvironmentType", EnvironmentType::LATLONG, this),
      imagePlaneShift("ImagePlaneShift", Vec2<float>(0.0f, 0.0f), this),
      imagePlaneSize("ImagePlaneSize", Vec2<float>(10.0f, 10.0f), this),
      objectToWorld("ObjectToWorld", defaultObjectToWorld(), this)
{
}

// A key that finds no member, or one of another type, leaves the in-class default standing without
// a message, so a misspelt key here goes unnoticed.
XMLCameraCompact::XMLCameraCompact(const ZRCComplexType& record)
{
    getVariableValue(record, "Name", name);
    getVariableValue(record, "Fov", fov);
    // The two enum fields are plain uint32_t, so getVariableValue takes its enumeration branch and
    // stores the number: a record set to ORTHO gives 1, and one left at its default environment
    // type gives 2.
    getVariableValue(record, "Type", type);
    getVariableValue(record, "EnvironmentType", environmentType);
    getVariableValue(record, "ImagePlaneShift", imagePlaneShift);
    getVariableValue(record, "ImagePlaneSize", imagePlaneSize);
    getVariableValue(record, "ObjectToWorld", objectToWorld);
}

} // namespace zr
