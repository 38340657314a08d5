// One point cloud bake target.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "schema/lightlinks.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Where the points of a target come from.
struct PCSourceEnum {
    enum Value : uint32_t {
        PointCloudFile = 0,
        Shape = 1,
    };
};

template <>
struct ZRCEnumBuilder<PCSourceEnum> {
    static ZRCEnumValueTable build();
};

// The "PCBakeTarget" record, element of the point cloud bake targets list.
class PCBakeTargetBase : public ZRCComplexType {
public:
    PCBakeTargetBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> input;
    ZRCType<std::string> outputFile;
    ZRCEnum<PCSourceEnum> sourceType;
    ZRCComplexTypeInstantiator<LightLinksBase> lightLinks;
};

} // namespace zr
