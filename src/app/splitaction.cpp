#include "app/splitaction.h"

#include "platform/log.h"
#include "schema/configsplit.h"
#include "xml/xmlserializer.h"

namespace zr {

uint32_t runSplitAction(const ZRConfigBase& configuration, const std::string& baseName, int count,
    const RunInputs& inputs)
{
    ZRConfigList parts;
    switch (configuration.frameSettings.renderType.getValue()) {
    case RenderType::TextureBake:
        splitConfigurationPerBakeTextureTarget(parts, configuration, count);
        break;
    case RenderType::VertexTransfer:
        splitVertexTransferConfiguration(parts, configuration, count);
        break;
    case RenderType::SurfaceTransfer:
        splitConfigurationPerSurfaceTransferTexture(parts, configuration, count);
        break;
    default:
        logMessage(LOG_ERROR, 6, "ERROR: Splitting is not supported for modes other than Vertex Transfer.");
        return 0x20000004;
    }
    if (parts.empty()) {
        // Nothing is written then; say so, or a farm sees no part and no reason.
        logMessage(LOG_WARNING, 6, "Nothing to split: the configuration has no bake targets");
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < parts.size(); ++i) {
        names.push_back(baseName + "." + std::to_string(i));
    }
    // A part name may lead to the configuration, the scene or a list.
    if (const OutputsCheck check = inputs.allowsOutputs(names, "split configuration"); !check) {
        return check.code(0x2000000c);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        // A part that is missing would make the whole split useless, so the
        // failure is reported rather than passed over.
        if (!writeConfigXML(names[i], parts[i])) {
            return 0x2000000c;
        }
    }
    return 0;
}

} // namespace zr
