// Settings of the direct-plus-indirect and indirect illumination bake component.
#pragma once

#include "config/complextype.h"
#include "config/type.h"
#include "config/typevector.h"

#include <map>
#include <string>

namespace zr {

// The "FullAndIndirectIlluminationSettings" record.
class FullAndIndirectIlluminationSettingsBase : public ZRCComplexType {
public:
    FullAndIndirectIlluminationSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCTypedVector<std::string> fullyBakedLights;
};

} // namespace zr
