// Splitting one configuration into partial configurations, each a complete,
// independent copy of the source in which one list of targets is replaced by
// a share of it. The source is only read; parts are appended to `result` in
// order, and the caller owns them.
#pragma once

#include "config/instantiator.h"
#include "schema/configroot.h"

#include <vector>

namespace zr {

using ZRConfigList = std::vector<ZRCComplexTypeInstantiator<ZRConfigBase>>;

// One part per texture bake target; the part count is not used.
void splitConfigurationPerBakeTextureTarget(ZRConfigList& result, const ZRConfigBase& configuration, int partCount);

// One part per surface transfer texture; the part count is not used.
void splitConfigurationPerSurfaceTransferTexture(ZRConfigList& result, const ZRConfigBase& configuration,
                                                 int partCount);

// The split of the "VertexTransfer" render type: splitConfigurationIntoParts.
void splitVertexTransferConfiguration(ZRConfigList& result, const ZRConfigBase& configuration, int partCount);

// Groups the T target surfaces of all surface transfer textures, in order,
// into groups of G and gives part k one new default texture named "split<k>"
// holding group k; the last group may be shorter. G is T / N (integer
// division), plus one when T is not a multiple of that, so the number of
// parts need not be N. A part count below 1 counts as 1, and when T / N is 0
// every group holds one surface; no surfaces give no part.
void splitConfigurationIntoParts(ZRConfigList& result, const ZRConfigBase& configuration, int partCount);

} // namespace zr
