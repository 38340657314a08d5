/*
 * Supplies the names of the colour correction modes and the defaults and help texts of the record
 * that selects one, which starts at None with a gamma of 1.0.
 */
#include "schema/colorcorrectionsettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<ColorCorrection>::build()
{
    ZRCEnumValueTable table("ColorCorrection", false);
    table.addValue("None", ColorCorrection::None);
    table.addValue("Gamma", ColorCorrection::Gamma);
    table.addValue("SRGB", ColorCorrection::SRGB);
    return table;
}

// The name given to the base is the key under which the frame settings file this record, and their
// help text uses it too.
ColorCorrectionSettingsBase::ColorCorrectionSettingsBase()
    : ZRCComplexType("outputCorrection"),
      colorCorrection("colorCorrection", ColorCorrection::None, this),
      gamma("gamma", 1.0f, this)
{
}

std::map<std::string, std::string> ColorCorrectionSettingsBase::documentation() const
{
    return {
        {"colorCorrection", "What type of color correction to do to outputs, None, Gamma and SRGB are the supported values"},
        {"gamma", "Sets output gamma correction. Only valid if outputCorrection is set to Gamma"},
    };
}

} // namespace zr
