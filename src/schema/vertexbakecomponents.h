// What a vertex bake renders.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/lightpassentry.h"
#include "schema/luasettings.h"
#include "schema/rnmsettings.h"

#include <map>
#include <string>

namespace zr {

// The "VertexBakeComponents" record nested in the vertex bake settings.
class VertexBakeComponentsBase : public ZRCComplexType {
public:
    // Sets up the record; the members below are constructed in the order declared here, whatever
    // order the initialiser list uses.
    VertexBakeComponentsBase();

    // Returns the map by value, so a caller may keep or change its copy without touching the
    // record.
    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> fullShading;
    ZRCType<bool> illumination;
    ZRCType<bool> indirectIllumination;
    ZRCType<bool> fullAndIndirectIllumination;
    ZRCType<bool> rnm;
    ZRCType<bool> lua;
    ZRCComplexTypeInstantiator<RNMSettingsBase> rnmSettings;
    ZRCComplexTypeInstantiator<LuaSettingsBase> luaSettings;
    ZRCTypedVector<std::string> customPasses;
    ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase> fullAndIndirectIlluminationSettings;
    // A list of whole nested records, unlike customPasses, whose entries are plain strings.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<LightPassEntryBase>> lightPass;
};

} // namespace zr
