#include "app/uvpackaction.h"

#include "app/commandline.h"
#include "app/configcheck.h"
#include "platform/log.h"
#include "scene/scene.h"
#include "sceneio/qmxloader.h"
#include "shading/gathereventhandler.h"
#include "texture/texturefactory.h"
#include "uvpack/packuvatlases.h"
#include "xml/xmlserializer.h"

#include <cctype>
#include <memory>

namespace zr {

namespace {

// `name` without a trailing `extension` compared regardless of case, so
// that "packed.XML" and "packed" both name packed.xml.
std::string withoutExtension(const std::string& name, const std::string& extension)
{
    if (name.size() < extension.size()) {
        return name;
    }
    const size_t start = name.size() - extension.size();
    for (size_t i = 0; i < extension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[start + i])) !=
            std::tolower(static_cast<unsigned char>(extension[i]))) {
            return name;
        }
    }
    return name.substr(0, start);
}

} // namespace

uint32_t runUVPackAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, RenderIOInterface& reporter,
    const RunInputs& inputs)
{
    const std::string path = outputDirectory + withoutExtension(outputBase, ".xml") + ".xml";
    if (const OutputsCheck check = inputs.allowsOutputs({path}, "packed configuration"); !check) {
        return check.code(0x2000000c);
    }
    // Released in reverse: the scene before the loader whose material
    // converter it points to, the loader before the texture factory.
    GatherEventHandler gatherEvents;
    TextureFactory textures;
    QMXLoader loader(configuration.aoSettings, configuration.vertexBakeSettings, &textures,
        configuration.pointCloudBakeSettings, &gatherEvents);
    std::unique_ptr<Scene> scene(new Scene());
    std::string errorText;
    if (!loader.load(sceneFiles, *scene, configuration.renderSettings, configuration.frameSettings,
            configuration.giSettings, configuration.environmentSettings, configuration.aaSettings,
            configuration.adsSettings, configuration.textureBakeSettings, configuration.vertexBakeSettings,
            configuration.surfaceTransferSettings, configuration.pointCloudBakeSettings, &reporter, errorText)) {
        logMessage(LOG_ERROR, 6, "%s: %s", errorText.c_str(), sceneFiles.empty() ? "" : sceneFiles[0].c_str());
        return 0x20000000;
    }
    warnSharedNames(UV_PACK, configuration, *scene);
    // The textures the scene names are known only now that it is loaded.
    if (const OutputsCheck check =
            inputs.allowsOutputsOfScene(textures.getFileNames(), {{path, "packed configuration"}});
        !check) {
        return check.code(0x2000000c);
    }

    // Every root is an instantiated record, so its clone is a full copy.
    std::unique_ptr<ZRConfigBase> workingCopy(static_cast<ZRConfigBase*>(configuration.clone()));
    bool packed = false;
    if (!packUVAtlases(*scene, configuration, *workingCopy, packed, reporter, errorText)) {
        logMessage(LOG_ERROR, 6, "%s", errorText.c_str());
        return 0x2000000d;
    }
    // Written also when nothing was packed: the file is what the next step
    // of a pipeline reads.
    if (!writeConfigXML(path, *workingCopy)) {
        return 0x2000000c;
    }
    return 0;
}

} // namespace zr
