// What a texture bake renders.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/lightpassentry.h"
#include "schema/lightpasssettings.h"
#include "schema/luasettings.h"
#include "schema/rnmsettings.h"

#include <map>
#include <string>

namespace zr {

// The "RenderComponents" record nested in the texture bake settings.
class RenderComponentsBase : public ZRCComplexType {
public:
    RenderComponentsBase();

    std::map<std::string, std::string> documentation() const override;

    // The switches are independent values, so several passes can be on in one record.
    ZRCType<bool> fullShading;
    ZRCType<bool> illumination;
    ZRCType<bool> indirectIllumination;
    // A switch of its own, not derived from illumination and indirectIllumination.
    ZRCType<bool> fullAndIndirectIllumination;
    ZRCType<bool> albedo;
    ZRCType<bool> diffuse;
    ZRCType<bool> specular;
    ZRCType<bool> ambient;
    ZRCType<bool> incandescence;
    ZRCType<bool> sss;
    ZRCType<bool> reflections;
    ZRCType<bool> refractions;
    ZRCType<bool> rnm;
    ZRCType<bool> lua;
    ZRCType<bool> normals;
    // These settings count only while rnm is on; the record is present either way.
    ZRCComplexTypeInstantiator<RNMSettingsBase> rnmSettings;
    ZRCComplexTypeInstantiator<LuaSettingsBase> luaSettings;
    // Holds plain strings, so unlike lightPass it is constructed without an element object.
    ZRCTypedVector<std::string> customPasses;
    // A list of whole records; the constructor passes it a default-built LightPassEntryBase.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<LightPassEntryBase>> lightPass;
    ZRCComplexTypeInstantiator<LightPassSettingsBase> lightPassSettings;
    // The same record class also serves the point cloud components.
    ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase> fullAndIndirectIlluminationSettings;
};

} // namespace zr
