#include "schema/configroot.h"

namespace zr {

ZRConfigBase::ZRConfigBase() : ZRCComplexType("ZRConfig")
{
    // Each group is filed under its own name, its XML type name. The names
    // are distinct, so none is refused.
    registerVariable(&aaSettings, std::string());
    registerVariable(&adsSettings, std::string());
    registerVariable(&aoSettings, std::string());
    registerVariable(&frameSettings, std::string());
    registerVariable(&giSettings, std::string());
    registerVariable(&environmentSettings, std::string());
    registerVariable(&renderSettings, std::string());
    registerVariable(&surfaceTransferSettings, std::string());
    registerVariable(&textureBakeSettings, std::string());
    registerVariable(&vertexBakeSettings, std::string());
    registerVariable(&pointCloudBakeSettings, std::string());
}

ZRConfigBase::~ZRConfigBase() = default;

} // namespace zr
