// The light links of one point cloud bake target.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Whether the listed lights are the only ones used or the ones left out.
struct LightLinkMode {
    enum Value : uint32_t {
        Including = 0,
        Excluding = 1,
    };
};

template <>
struct ZRCEnumBuilder<LightLinkMode> {
    static ZRCEnumValueTable build();
};

// The "LightLinks" record nested in a point cloud bake target.
class LightLinksBase : public ZRCComplexType {
public:
    LightLinksBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> enabled;
    ZRCTypedVector<std::string> lights;
    ZRCEnum<LightLinkMode> mode;
};

} // namespace zr
