/*
 * Sets up a SAX reader with one factory for each of four element tags and lets it turn a scene
 * file into compact records.
 */
#include "sceneio/scenefile.h"

#include "sceneio/scenerecordcatalogue.h"
#include "sceneio/xmlgenericfactory.h"
#include "xml/saxdeserializer.h"

namespace zr {

bool readSceneFile(const std::string& path, std::vector<SceneCompactBase*>& elements)
{
    // Local to the call, so no parser state carries over between files. The factories must be
    // registered before parseFile, which needs them to build records.
    XMLSAXDeserializer reader;
    reader.registerFactory("LightSource",
        new XMLGenericFactory<ZRCComplexTypeInstantiator<XMLLightSourceBase>, XMLLightSourceCompact>);
    reader.registerFactory("Camera",
        new XMLGenericFactory<ZRCComplexTypeInstantiator<XMLCameraBase>, XMLCameraCompact>);
    reader.registerFactory("Material",
        new XMLGenericFactory<ZRCComplexTypeInstantiator<XMLMaterialBase>, XMLMaterialCompact>);
    reader.registerFactory("Instance",
        new XMLGenericFactory<ZRCComplexTypeInstantiator<XMLInstanceBase>, XMLInstanceCompact>);
    return reader.parseFile(path, elements);
}

} // namespace zr
