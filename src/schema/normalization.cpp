/*
 * Describes how baked values are remapped to the range 0 to 1: the three tables name the choices,
 * the constructor sets the defaults and documentation() explains them. The code here holds
 * settings and does no remapping itself.
 */
#include "schema/normalization.h"

namespace zr {

// For values from 2 to 10, a linear remap takes 4 to 4 / 10 = 0.4 under Max and to (4 - 2) / (10 -
// 2) = 0.25 under MinMax.
ZRCEnumValueTable ZRCEnumBuilder<NormalizeRange>::build()
{
    ZRCEnumValueTable table("NormalizeRange", false);
    table.addValue("Max", NormalizeRange::Max);
    table.addValue("MinMax", NormalizeRange::MinMax);
    return table;
}

// With Max and channel peaks of 2 and 4, PerChannel brings both peaks to 1, while Linked divides
// both by 4 and leaves the first at 0.5.
ZRCEnumValueTable ZRCEnumBuilder<NormalizeOutput>::build()
{
    ZRCEnumValueTable table("NormalizeOutput", false);
    table.addValue("PerChannel", NormalizeOutput::PerChannel);
    table.addValue("Linked", NormalizeOutput::Linked);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<NormalizeComponent>::build()
{
    ZRCEnumValueTable table("NormalizeComponent", false);
    table.addValue("Shape", NormalizeComponent::Shape);
    table.addValue("Image", NormalizeComponent::Image);
    return table;
}

// The range, output and component choices have defaults even though normalizeValues starts false,
// so turning that on alone selects Max, PerChannel and Shape, with alpha left out.
NormalizationBase::NormalizationBase()
    : ZRCComplexType("Normalize"),
      normalizeValues("normalizeValues", false, this),
      normalizeRange("normalizeRange", NormalizeRange::Max, this),
      normalizeOutput("normalizeOutput", NormalizeOutput::PerChannel, this),
      normalizeComponent("normalizeComponent", NormalizeComponent::Shape, this),
      normalizeAlpha("normalizeAlpha", false, this)
{
}

std::map<std::string, std::string> NormalizationBase::documentation() const
{
    return {
        {"normalizeValues", "Normalizes the color values to between 1 and 0 per shape and outputs an xml file with the min and max values"},
        {"normalizeRange", "Defines which range in the output is remapped to 0.0 - 1.0. 'Max' remaps [0, max] -> [0, 1], 'MinMax' remaps [min, max] -> [0, 1]"},
        {"normalizeOutput", "Defines on which part of the image data the normalization is done. PerChannel will remap each channel in the output, Linked will remap the complete output"},
        {"normalizeComponent", "Defines on which part of the content in the image the normalization is done. Shape will normalize each shape separately, Image will remap all shapes together"},
        {"normalizeAlpha", "Defines if the alpha channel is to be included in the normalization."},
    };
}

} // namespace zr
