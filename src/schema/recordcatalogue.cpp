#include "schema/recordcatalogue.h"

namespace zr {

// The configuration root and its groups.
template class ZRCComplexTypeInstantiator<ZRConfigBase>;
template class ZRCComplexTypeInstantiator<FrameSettingsBase>;
template class ZRCComplexTypeInstantiator<AASettingsBase>;
template class ZRCComplexTypeInstantiator<ADSSettingsBase>;
template class ZRCComplexTypeInstantiator<GISettingsBase>;
template class ZRCComplexTypeInstantiator<RenderSettingsBase>;
template class ZRCComplexTypeInstantiator<AOSettingsBase>;
template class ZRCComplexTypeInstantiator<TextureBakeSettingsBase>;
template class ZRCComplexTypeInstantiator<EnvironmentSettingsBase>;
template class ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase>;
template class ZRCComplexTypeInstantiator<VertexBakeSettingsBase>;
template class ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase>;

// Records nested in the groups or held in their lists.
template class ZRCComplexTypeInstantiator<BakeTextureTargetBase>;
template class ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
template class ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;
template class ZRCComplexTypeInstantiator<UVPackTextureSettingsBase>;

} // namespace zr
