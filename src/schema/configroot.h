// The configuration root "ZRConfig": the eleven settings groups of a run. The
// rest of the system reads its settings straight from these public groups;
// lookup by key and visiting serve the generic machinery (reading, writing,
// copying, splitting).
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/aosettings.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/rendersettings.h"
#include "schema/surfacetransfersettings.h"
#include "schema/texturebakesettings.h"
#include "schema/vertexbakesettings.h"

namespace zr {

// Abstract like every record class: every root object is a
// ZRCComplexTypeInstantiator<ZRConfigBase>, whose copy constructor and clone
// give a complete, independent copy. The root documents none of its groups.
class ZRConfigBase : public ZRCComplexType {
public:
    // Every setting at its default.
    ZRConfigBase();
    ~ZRConfigBase() override;

    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<AOSettingsBase> aoSettings;
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBakeSettings;
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> environmentSettings;
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> surfaceTransferSettings;
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vertexBakeSettings;
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> pointCloudBakeSettings;
};

} // namespace zr
