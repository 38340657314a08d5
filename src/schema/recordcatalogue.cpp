/*
 * Makes the compiler generate the complete record wrapper for each class named below, in one place
 * of the build. Nothing here is meant to be called; a class that does not meet the wrapper's needs
 * shows up as a compile error. The header brings in the class definitions, which must be complete
 * at this point. A new record class needs its include there and a line here.
 */
#include "schema/recordcatalogue.h"

namespace zr {

// In the order of the configuration tree: the root, then each group followed
// by the records nested in it or held in its lists.
template class ZRCComplexTypeInstantiator<ZRConfigBase>;
template class ZRCComplexTypeInstantiator<FrameSettingsBase>;
template class ZRCComplexTypeInstantiator<ColorCorrectionSettingsBase>;
template class ZRCComplexTypeInstantiator<OutputVerbosityBase>;
template class ZRCComplexTypeInstantiator<AASettingsBase>;
template class ZRCComplexTypeInstantiator<ADSSettingsBase>;
template class ZRCComplexTypeInstantiator<GISettingsBase>;
template class ZRCComplexTypeInstantiator<RenderSettingsBase>;
template class ZRCComplexTypeInstantiator<AOSettingsBase>;
template class ZRCComplexTypeInstantiator<TextureBakeSettingsBase>;
template class ZRCComplexTypeInstantiator<NormalizationBase>;
template class ZRCComplexTypeInstantiator<RenderComponentsBase>;
template class ZRCComplexTypeInstantiator<RNMSettingsBase>;
// PCLuaSettingsBase further down derives from this class but still needs its own line, because the
// wrappers of a base and of a derived class are separate instantiations.
template class ZRCComplexTypeInstantiator<LuaSettingsBase>;
template class ZRCComplexTypeInstantiator<LightPassSettingsBase>;
// Both the texture and the point cloud components hold this record, yet it is listed once: a
// program may contain only one explicit instantiation definition of a given specialisation.
template class ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase>;
template class ZRCComplexTypeInstantiator<LightPassEntryBase>;
template class ZRCComplexTypeInstantiator<BakeTextureTargetBase>;
template class ZRCComplexTypeInstantiator<BakeShapeBase>;
template class ZRCComplexTypeInstantiator<EnvironmentSettingsBase>;
template class ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase>;
template class ZRCComplexTypeInstantiator<RangeRemapSettingsBase>;
template class ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
template class ZRCComplexTypeInstantiator<UVPackTextureSettingsBase>;
template class ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;
template class ZRCComplexTypeInstantiator<UVPackTargetSettingsBase>;
template class ZRCComplexTypeInstantiator<VertexBakeSettingsBase>;
template class ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase>;
template class ZRCComplexTypeInstantiator<VertexBakeComponentsBase>;
template class ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase>;
template class ZRCComplexTypeInstantiator<PCBakeTargetBase>;
template class ZRCComplexTypeInstantiator<LightLinksBase>;
template class ZRCComplexTypeInstantiator<PointCloudBakeComponentsBase>;
template class ZRCComplexTypeInstantiator<PCLuaSettingsBase>;

} // namespace zr
