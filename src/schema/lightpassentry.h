// One light pass: its lights, the instances it affects and the map it bakes.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Kinds of light pass map.
struct LightPassType {
    enum Value : uint32_t {
        LightMap = 0,
        ShadowMap = 1,
        FullShading = 2,
    };
};

template <>
struct ZRCEnumBuilder<LightPassType> {
    static ZRCEnumValueTable build();
};

// The "LightPassEntry" record, element of the lightPass lists.
class LightPassEntryBase : public ZRCComplexType {
public:
    LightPassEntryBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCTypedVector<std::string> lights;
    ZRCTypedVector<std::string> affectedTargets;
    ZRCEnum<LightPassType> bakeType;
};

} // namespace zr
