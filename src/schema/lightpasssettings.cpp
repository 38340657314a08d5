#include "schema/lightpasssettings.h"

namespace zr {

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
LightPassSettingsBase::LightPassSettingsBase()
    : ZRCComplexType("LightPassSettings"),
      signedDistanceField("signedDistanceField", false, this),
      signedDistanceFieldPixelFilterSize("signedDistanceFieldPixelFilterSize", 20, this, 0),
      signedDistanceFieldMaxWorldDistance("signedDistanceFieldMaxWorldDistance", 1.0f, this)
{
}

std::map<std::string, std::string> LightPassSettingsBase::documentation() const
{
    return {
        {"signedDistanceField", "Convert the resulting image to a signed distance field"},
        {"signedDistanceFieldPixelFilterSize", "Sets the maximum search range in pixels in the image"},
        {"signedDistanceFieldMaxWorldDistance", "Set maximum world distance to be stored in the signed distance field image"},
    };
}

} // namespace zr
