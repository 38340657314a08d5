/*
 * Stores a set of layer names as one string-vector attribute of an OpenEXR header and turns that
 * attribute back into a set.
 */
#include "imageio/exrattributes.h"

#include <vector>

#include <OpenEXR/ImfStringVectorAttribute.h>

#include "imageio/exrwriter.h"

namespace zr {

std::set<std::string> normalizedLayersOf(const Imf::Header& header) {
    const auto* names = header.findTypedAttribute<Imf::StringVectorAttribute>(NORMALIZED_LAYERS_ATTRIBUTE);
    // Also null when the attribute exists with another type, so such a header counts as having no
    // list.
    if (!names)
        return std::set<std::string>();
    return std::set<std::string>(names->value().begin(), names->value().end());
}

void addNormalizedLayers(Imf::Header& header, const std::set<std::string>& names) {
    if (!names.empty())
        header.insert(NORMALIZED_LAYERS_ATTRIBUTE,
                      Imf::StringVectorAttribute(std::vector<std::string>(names.begin(), names.end())));
}

} // namespace zr
