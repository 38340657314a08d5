#include "sceneio/sceneinputs.h"

#include "platform/filesystem.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "sceneio/sceneelements.h"
#include "sceneio/scenefile.h"
#include "sceneio/xmlinstance.h"
#include "sceneio/tempmesh.h"

namespace zr {

namespace {

// Only the header is read here; the body waits for the mesh work items.
bool preopenMesh(const std::string& path, SceneInputs& inputs, std::string& errorText)
{
    qtm::TempMeshFile meshFile;
    if (!meshFile.open(path, false) || !qtm::openTempMesh(meshFile)) {
        logMessage(LOG_ERROR, 6, "Failed to preopen file %s", path.c_str());
        errorText = qtm::loadFailureText(meshFile);
        return false;
    }
    logMessage(LOG_DEBUG, 6, "Sucessfully preopened %s", path.c_str());
    const qtm::QuarnTempMeshBase& mesh = *meshFile.mesh;
    auto known = inputs.meshSources.find(mesh.name);
    if (known != inputs.meshSources.end()) {
        // Two shapes of one name would leave which one an instance finds to
        // the order the work items finish in.
        logMessage(LOG_WARNING, 6, "Mesh %s in %s already loaded from %s, skipping it", mesh.name.c_str(),
            path.c_str(), known->second.c_str());
        return true;
    }
    inputs.meshSources[mesh.name] = path;
    inputs.meshBounds[mesh.name] =
        BoundingBox(Vec3<float>(mesh.boundsMin[0], mesh.boundsMin[1], mesh.boundsMin[2]),
            Vec3<float>(mesh.boundsMax[0], mesh.boundsMax[1], mesh.boundsMax[2]));
    meshFile.close();
    inputs.meshFiles.push_back(path);
    return true;
}

} // namespace

SceneInputs::~SceneInputs()
{
    for (SceneCompactBase* element : elements)
        delete element;
}

std::string fileExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return extension;
}

bool readSceneInputs(const std::vector<std::string>& files, SceneInputs& inputs, std::string& errorText)
{
    for (const std::string& path : files) {
        const std::string extension = fileExtension(path);
        if (extension == "qtm") {
            if (!preopenMesh(path, inputs, errorText))
                return false;
        } else if (extension == "xml") {
            // A broken scene file would otherwise load as a scene without
            // its lights or instances.
            const size_t first = inputs.elements.size();
            if (!readSceneFile(path, inputs.elements)) {
                // A file that does not open as one says why; one that
                // does was refused for what it holds, said before.
                const std::string reason = describeReadFailure(path);
                if (!reason.empty()) {
                    logMessage(LOG_ERROR, 6, "Failed to read scene file %s: %s", path.c_str(), reason.c_str());
                } else {
                    logMessage(LOG_ERROR, 6, "Failed to read scene file %s", path.c_str());
                }
                errorText = "Unable to read scene file";
                return false;
            }
            inputs.elementFiles.resize(inputs.elements.size(), path);
            // Each refused instance is named before the load ends.
            bool placeable = true;
            for (size_t i = first; i < inputs.elements.size(); ++i) {
                const auto* instance = dynamic_cast<const XMLInstanceCompact*>(inputs.elements[i]);
                if (instance && !checkInstanceTransform(*instance, path))
                    placeable = false;
            }
            if (!placeable) {
                errorText = "Instance transforms that cannot be used";
                return false;
            }
        } else {
            logMessage(LOG_WARNING, 6, "Don't know what to do with file: %s", path.c_str());
        }
    }
    return true;
}

} // namespace zr
