#include "sceneio/scenerecordcatalogue.h"

namespace zr {

// Each element record followed by the records nested in it or held in its
// lists.
template class ZRCComplexTypeInstantiator<XMLLightSourceBase>;
template class ZRCComplexTypeInstantiator<RampColorBase>;
template class ZRCComplexTypeInstantiator<XMLCameraBase>;
template class ZRCComplexTypeInstantiator<XMLMaterialBase>;
template class ZRCComplexTypeInstantiator<XMLTextureBlockBase>;
template class ZRCComplexTypeInstantiator<XMLInstanceBase>;
template class ZRCComplexTypeInstantiator<XMLRenderStatsBase>;

} // namespace zr
