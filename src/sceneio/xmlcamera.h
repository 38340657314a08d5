// The "Camera" element of scene files: its record, the camera enums and the
// compact record the loader makes the camera from.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "platform/mtx4.h"
#include "platform/vec.h"
#include "xml/scenefactory.h"

#include <cstdint>
#include <string>

namespace zr {

// The "XMLCamera" record.
class XMLCameraBase : public ZRCComplexType {
public:
    struct CameraType {
        enum Value : uint32_t {
            PERSPECTIVE = 0,
            ORTHO = 1,
            ENVIRONMENT = 2,
        };
    };
    struct EnvironmentType {
        enum Value : uint32_t {
            CUBEMAP = 0,
            BALL = 1,
            LATLONG = 2,
        };
    };

    XMLCameraBase();

    // Identity with 10.0 in elements 3, 7 and 11 (the bottom row); no
    // camera reads them.
    static Mtx4<float> defaultObjectToWorld();

    ZRCType<std::string> name;
    ZRCType<Vec2<float>> fov;
    ZRCEnum<CameraType> type;
    ZRCEnum<EnvironmentType> environmentType;
    ZRCType<Vec2<float>> imagePlaneShift;
    ZRCType<Vec2<float>> imagePlaneSize;
    ZRCType<Mtx4<float>> objectToWorld;
};

template <>
struct ZRCEnumBuilder<XMLCameraBase::CameraType> {
    static ZRCEnumValueTable build();
};
template <>
struct ZRCEnumBuilder<XMLCameraBase::EnvironmentType> {
    static ZRCEnumValueTable build();
};

// The values of one camera element. Defaults are the record's.
class XMLCameraCompact : public SceneCompactBase {
public:
    XMLCameraCompact() = default;
    explicit XMLCameraCompact(const ZRCComplexType& record);

    std::string name;
    Vec2<float> fov{1.0f, 1.0f};
    uint32_t type = XMLCameraBase::CameraType::PERSPECTIVE;
    uint32_t environmentType = XMLCameraBase::EnvironmentType::LATLONG;
    Vec2<float> imagePlaneShift{0.0f, 0.0f};
    Vec2<float> imagePlaneSize{10.0f, 10.0f};
    Mtx4<float> objectToWorld = XMLCameraBase::defaultObjectToWorld();
};

} // namespace zr
