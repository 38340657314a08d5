/*
 * Sets up UV packing options on two levels, one record for a whole texture and one for a single
 * target within it. The texture record supplies a texel ratio, and the target record can scale
 * that ratio or ask for a pixel resolution instead. Constructors give names and defaults, enum
 * tables pair spelled names with values, and the documentation maps hold help texts under the
 * setting names.
 */
#include "schema/uvpacksettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<UVPackSizeType>::build()
{
    ZRCEnumValueTable table("UVPackSizeType", false);
    table.addValue("Ratio", UVPackSizeType::Ratio);
    table.addValue("Resolution", UVPackSizeType::Resolution);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<UVPackAlignType>::build()
{
    ZRCEnumValueTable table("UVPackAlignType", false);
    table.addValue("Keep", UVPackAlignType::Keep);
    table.addValue("TexelLowerLeft", UVPackAlignType::TexelLowerLeft);
    table.addValue("TexelCenter", UVPackAlignType::TexelCenter);
    return table;
}

// Values begin at 1, unlike the other packing enums: Block is 1 and Texel is 2. A zero matches
// neither row, so a zeroed variable is not a valid algorithm.
ZRCEnumValueTable ZRCEnumBuilder<UVPackAlgorithmType>::build()
{
    ZRCEnumValueTable table("UVPackAlgorithmType", false);
    table.addValue("Block", UVPackAlgorithmType::Block);
    table.addValue("Texel", UVPackAlgorithmType::Texel);
    return table;
}

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
UVPackTextureSettingsBase::UVPackTextureSettingsBase()
    : ZRCComplexType("UVPackSettings"),
      enabled("enabled", false, this),
      resolution("resolution", Vec2<int>(1024, 1024), this),
      ratio("ratio", 1.0f, this),
      padding("padding", 0, this, 0),
      alignment("alignment", 1, this, 0),
      alignShape("alignShape", UVPackAlignType::TexelCenter, this),
      type("type", UVPackAlgorithmType::Texel, this),
      spatial("spatial", true, this),
      maxTextures("maxTextures", 0, this, 0)
{
}

// "resolution" and "type" are also keys in the target record's map, with other meanings: here they
// stand for a maximum texture size and a packing algorithm.
std::map<std::string, std::string> UVPackTextureSettingsBase::documentation() const
{
    return {
        {"enabled", "Enable UV-packing for this texture"},
        {"resolution", "Set a maximum target resolution for the UV-map. Resulting size may be smaller."},
        {"ratio", "Set texels per world unit ratio, can be scaled on target level, or you may specify exact texel resolutions."},
        {"padding", "Set padding between block in pixels"},
        {"alignment", "Align blocks at this interval"},
        {"alignShape", "Set how UV channel content aligns to texels. It lets you either keep existing UV coordinates, align to texel centers or align to lower left corner of texel."},
        {"type", "Type of UV-packing algorithm. Texel mode looks at the actual UV-space content to pack more efficiently."},
        {"spatial", "Pack spatially close objects into the same lightmap"},
    };
}

// With the defaults, a texture ratio of 1.0 times a ratioScale of 1.0 leaves one texel per world
// unit; a scale of 2.0 makes it two. The (0, 0) resolution goes with the Ratio type, so choosing
// Resolution calls for setting a size too.
UVPackTargetSettingsBase::UVPackTargetSettingsBase()
    : ZRCComplexType("UVPackSettings"),
      ratioScale("ratioScale", 1.0f, this),
      resolution("resolution", Vec2<int>(0, 0), this),
      type("type", UVPackSizeType::Ratio, this)
{
}

std::map<std::string, std::string> UVPackTargetSettingsBase::documentation() const
{
    return {
        {"ratioScale", "Scales the texel ratio for this target, a value of 2.0 doubles the resolution"},
        {"resolution", "Set a UV-packing pixel resolution"},
        {"type", "Set if UV-map size is set by pixel resolution or by texel per world unit ratio"},
    };
}

} // namespace zr
