// Materials whose surface shader reads other UV sets on some meshes.
#pragma once

#include <string>
#include <vector>

namespace zr {

class MaterialConverterInterface;
class MaterialInterface;

// The material to use on a mesh with these UV set names: the material
// itself when its surface shader needs no binding, else the variant bound
// to the names, registered once under the variant's own name (a variant
// made again is deleted in favour of the registered one). Callers on
// several threads hold the converter's lock around the call.
MaterialInterface* bindMaterialToUVSets(MaterialInterface* material, const std::vector<std::string>& uvSetNames,
    MaterialConverterInterface& converter);

} // namespace zr
