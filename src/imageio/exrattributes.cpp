#include "imageio/exrattributes.h"

#include <vector>

#include <OpenEXR/ImfStringVectorAttribute.h>

#include "imageio/exrwriter.h"

namespace zr {

std::set<std::string> normalizedLayersOf(const Imf::Header& header) {
    const auto* names = header.findTypedAttribute<Imf::StringVectorAttribute>(NORMALIZED_LAYERS_ATTRIBUTE);
    return names ? std::set<std::string>(names->value().begin(), names->value().end()) : std::set<std::string>();
}

void addNormalizedLayers(Imf::Header& header, const std::set<std::string>& names) {
    if (!names.empty())
        header.insert(NORMALIZED_LAYERS_ATTRIBUTE,
                      Imf::StringVectorAttribute(std::vector<std::string>(names.begin(), names.end())));
}

} // namespace zr
