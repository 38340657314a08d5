/*
 * Loads scene and mesh files into a Scene, in an order the steps depend on. All inputs are read
 * first, and their box goes into a new material converter; then come the environment, cameras,
 * materials, shapes, instances and lights. Materials are registered before anything can ask the
 * converter for them, and shapes are added before the instances that name them. Light links are
 * resolved once instances and lights are all in place, and the ray bias is settled last, from the
 * instances' box. A failed load returns false with an error text and may leave the scene partly
 * filled.
 */
#include "sceneio/qmxloader.h"

#include "config/assignvisitor.h"
#include "config/instantiator.h"
#include "imageio/readerutil.h"
#include "platform/log.h"
#include "platform/surfaceoffset.h"
#include "platform/timer.h"
#include "platform/vecops.h"
#include "platform/workserver.h"
#include "scene/biasreach.h"
#include "scene/camera.h"
#include "scene/floatreach.h"
#include "scene/scenelength.h"
#include "scene/instance.h"
#include "scene/lightdigest.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/triangle.h"
#include "sceneio/materialconverter.h"
#include "sceneio/sceneelements.h"
#include "sceneio/sceneenvironment.h"
#include "sceneio/sceneinputs.h"
#include "sceneio/scenelights.h"
#include "sceneio/tempshape.h"
#include "sceneio/xmlcamera.h"
#include "sceneio/xmlinstance.h"
#include "sceneio/xmllightsource.h"
#include "sceneio/xmlmaterial.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "schema/texturebakesettings.h"
#include "schema/vertexbakesettings.h"
#include "shading/analyticlights.h"
#include "shading/defaultphotonshader.h"
#include "shading/lightprobe.h"
#include "shading/phongshader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zr {

namespace {

// Every render flag but Opposite, StaticGI, Envelop, IsImagePlane and
// ShadowBias: the instances the light set's tree covers.
constexpr uint32_t LIGHT_TREE_FLAGS = 0x4EDFF;
// PrimaryVisibility | VisibleInReflections | VisibleInRefractions.
constexpr uint32_t BIAS_FLAGS = 0x61;
constexpr double IBL_ENERGY_SCALE = 110000.0;

// Decides only whether the fallback camera is announced in the log; load adds that camera to a
// scene without cameras in any case. Bakes and transfers count as needing a camera unless their
// orthoRefl setting is on.
bool needsCamera(const FrameSettingsBase& frame, const TextureBakeSettingsBase& textureBake,
    const VertexBakeSettingsBase& vertexBake)
{
    switch (frame.renderType.getValue()) {
    case RenderType::Render:
        return true;
    case RenderType::TextureBake:
    case RenderType::SurfaceTransfer:
        return !textureBake.orthoRefl.value;
    case RenderType::VertexBake:
    case RenderType::VertexTransfer:
        return !vertexBake.orthoRefl.value;
    default:
        return false;
    }
}

// The new camera is handed to the scene by the caller. 1.0471976 is pi / 3, or 60 degrees.
Camera* fallbackCamera(const CameraEnvironment& environment)
{
    Mtx4<float> placement = Mtx4<float>::identity();
    placement.m[13] = 2.0f;
    placement.m[14] = 10.0f;
    const float shift[2] = {0.0f, 0.0f};
    return new PerspectiveCamera("camera1", placement, environment, 1.0471976f, 1.0471976f, shift, 0, 0, 0.0f, 0.0f);
}

// The visible instances' box, which the bias follows.
BoundingBox biasBox(const Scene& scene)
{
    BoundingBox box;
    scene.getInstanceBounds(RenderStats(BIAS_FLAGS), box);
    return box;
}

// Warns, naming what to change and the scene's size (the diagonal of the
// visible instances' box), when `bias` is large against the scene. The
// bias the scene would be given is judged first: where even that is large,
// the floats' spacing made it so, the scene lies too far from the origin
// for its size, and no bias helps (rays leave surfaces by at least a
// spacing): the scene is to be moved. Otherwise a set bias that is large
// against the scene, and passes something from a visible instance's
// surface (biasreach.h), is to be set to 0 or to at most a figure under the
// limit. True where it warned.
bool warnLargeBias(const Scene& scene, const BoundingBox& box, float bias)
{
    // Without a visible instance there is no size to measure the bias against.
    if (!box.isValid()) {
        return false;
    }
    const double size = boxDiagonal(box);
    const double most = LARGE_BIAS_SHARE * size;
    if (double(chosenBias(box, box)) > most) {
        logMessage(LOG_WARNING, 6,
            "The render bias %g is large against the scene, %g across, whose coordinates reach where floats lie "
            "%g apart: rays leave surfaces by that much and pass what stands beside them; move the scene towards "
            "the origin, to where floats lie at most %g apart (see docs/scenes.md)",
            double(bias), size, farSpacing(box), ADVISED_BIAS_SHARE * size / CHOSEN_BIAS_SPACINGS);
        return true;
    }
    // Written as a negated comparison so that a bias that is not a number also returns here. The
    // instances are examined only for a bias over the limit.
    if (!(double(bias) > most)) {
        return false;
    }
    std::vector<const Instance*> visible;
    for (const Instance* instance : scene.instances) {
        if (instance->renderStats.test(RenderStats(BIAS_FLAGS))) {
            visible.push_back(instance);
        }
    }
    const std::vector<BiasReach> passed = instancesTheBiasPasses(scene, visible, bias);
    // A bias over the limit that passes nothing stays quiet, and biasWarned is then false.
    if (passed.empty()) {
        return false;
    }
    // The smallest figure wins, so that the advice suits every instance passed: with 0.5 from the
    // scene's size and reaches advising 0.3 and 0.8, the warning says 0.3.
    double advised = advisedBias(size);
    for (const BiasReach& reach : passed) {
        advised = std::min(advised, reach.advised);
    }
    logMessage(LOG_WARNING, 6,
        "The render bias %g is large against the scene, %g across: rays leave surfaces that far and pass "
        "what stands beside them; set bias to 0 to have it follow the scene's size, or to at most %g (see "
        "docs/scenes.md)",
        double(bias), size, advised);
    return true;
}

// Warns of every instance whose triangles are smaller, on average, than
// the float spacing where it lies: its corners then fall on a grid coarser
// than its triangles, and nothing baked on it can be right. The triangles
// are walked only where their count across the instance's box brings them
// near the spacing.
void warnUnresolvedGeometry(const Scene& scene)
{
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
        const Instance* instance = scene.getInstance(i);
        if (!instance || !instance->shape || instance->shape->triangles.empty()) {
            continue;
        }
        const FloatReach reach = floatReach(*instance);
        // The square root estimates how many triangles lie side by side across the instance: 10000
        // triangles count as 100. It spares most of the work for instances far from the limit, as
        // meanTriangleSize has to walk the triangles.
        if (!floatsMayMatter(*instance, reach, std::sqrt(double(instance->shape->triangles.size())))) {
            continue;
        }
        const std::optional<double> size = meanTriangleSize(*instance);
        // No mean size means nothing to compare, so such an instance is passed over quietly.
        if (size && double(reach.spacing) > *size) {
            logMessage(LOG_WARNING, 6,
                "Instance %s reaches %g from the origin, where floats lie %g apart, more than its triangles of "
                "about %g: its geometry cannot be resolved and its bakes are not right (see docs/scenes.md)",
                instance->getName().c_str(), double(reach.extent), double(reach.spacing), *size);
        }
    }
}

// Two definitions of one material name: the first one loaded is the one
// every mesh gets, so one that differs from it is never used. Warns once
// for each name with a definition that differs from its first, naming the
// files; identical definitions are quiet.
void warnDifferingMaterials(const SceneInputs& inputs)
{
    // Holds indices into the elements, pushed in load order. The front of each list is therefore
    // the definition that createMaterial registers, and the one the others are compared with.
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t e = 0; e < inputs.elements.size(); ++e) {
        if (const auto* material = dynamic_cast<const XMLMaterialCompact*>(inputs.elements[e]))
            byName[material->name].push_back(e);
    }
    for (const auto& entry : byName) {
        const std::vector<size_t>& definitions = entry.second;
        const auto& first = static_cast<const XMLMaterialCompact&>(*inputs.elements[definitions.front()]);
        bool differ = false;
        std::string files;
        // The first definition is walked too, so that its file is listed. A file that defines the
        // name twice appears twice, which keeps the list in step with the count in the message.
        for (size_t e : definitions) {
            differ = differ || !(static_cast<const XMLMaterialCompact&>(*inputs.elements[e]) == first);
            files += (files.empty() ? "" : ", ") + inputs.elementFiles[e];
        }
        if (differ) {
            logMessage(LOG_WARNING, 6,
                "%zu materials are named \"%s\" (in %s) and differ: the scene uses the first, of %s; give each "
                "its own name to use another",
                definitions.size(), entry.first.c_str(), files.c_str(), inputs.elementFiles[definitions.front()].c_str());
        }
    }
}

// The shapes that instances name and no mesh file gave, and the scene
// files naming them, each once in load order.
struct MissingShapes {
    std::vector<std::string> shapes, files;

    // The two lists are checked separately, so a shape already listed can still add a file: shape
    // s named in files p and q gives one shape and two files. The message therefore does not say
    // which file names which shape.
    void add(const std::string& shape, const std::string& file)
    {
        if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end())
            shapes.push_back(shape);
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    }

    // The load's error: "Missing shapes: <shapes> (named by <files>; ...)".
    std::string describe() const
    {
        const auto join = [](const std::vector<std::string>& list) {
            std::string text;
            for (const std::string& item : list)
                text += (text.empty() ? "" : ", ") + item;
            return text;
        };
        return "Missing shapes: " + join(shapes) + " (named by " + join(files)
               + "; give their mesh files after the scene)";
    }
};

// The probe energy the light uses: the product saturated to 32 bits.
int32_t scaledProbeEnergy(int32_t energy)
{
    // Multiplied as doubles, which hold any such product exactly, because converting an
    // out-of-range double to int32_t is undefined. An energy of 19522 gives 2147420000 and fits;
    // 19523 gives 2147530000 and is cut to 2147483647. Negative energies are cut at the lower end
    // in the same way.
    const double product = double(energy) * IBL_ENERGY_SCALE;
    const double high = double(std::numeric_limits<int32_t>::max());
    const double low = double(std::numeric_limits<int32_t>::min());
    if (product <= high && product >= low)
        return int32_t(product);
    const int32_t saturated = product > high ? std::numeric_limits<int32_t>::max()
                                             : std::numeric_limits<int32_t>::min();
    logMessage(LOG_WARNING, 6, "iblPhotonEnergy %d is too large, using %d", energy, saturated);
    return saturated;
}

} // namespace

QMXLoader::QMXLoader(const AOSettingsBase& aoSettings_, const VertexBakeSettingsBase& vertexBakeSettings_,
    TextureFactory* textureFactory_, const PointCloudBakeSettingsBase& pointCloudBakeSettings_,
    GatherEventHandler* gatherEventHandler_)
    : aoSettings(aoSettings_), vertexBakeSettings(vertexBakeSettings_), textureFactory(textureFactory_),
      pointCloudBakeSettings(pointCloudBakeSettings_), gatherEventHandler(gatherEventHandler_)
{
}

// The converter takes its materials, shaders and textures with it, so nothing that still points to
// them may be used after the loader is gone.
QMXLoader::~QMXLoader()
{
    delete converter;
}

// Does nothing for null, which load passes for every element that is not a material, or for a name
// already bound, so the first definition wins. The surface shader carries the material's own name
// and the photon shader adds a suffix: "wall" gives "wall" and "wall_photon". registerMaterial
// takes over all three objects.
void QMXLoader::createMaterial(const XMLMaterialCompact* e, QMXMaterialConverter& materials, float inputGamma)
{
    if (!e || materials.findMaterial(e->name))
        return;
    // The arguments go by position, and their groups are not uniform: the reflection's texture
    // comes before the normal map's, and the rest of the reflection values follow it. Swapping two
    // of the same type would still compile.
    auto* phong = new PhongShader(e->name, e->twosided, e->primaryGIIntensity, e->primaryGISaturation,
        e->secondaryGIIntensity, e->secondaryGISaturation, e->diffuseGIBoost, e->emissiveGIScale, e->specularGIScale,
        e->diffuse.fileTexture, e->diffuse.color, e->diffuse.scale, e->diffuse.useVertexColor,
        e->diffuse.uvLayerOverride, e->ambient.fileTexture, e->ambient.color, e->ambient.scale,
        e->ambient.useVertexColor, e->ambient.uvLayerOverride, e->transparency.fileTexture, e->transparency.color,
        e->transparency.scale, e->transparency.useVertexColor, e->transparency.uvLayerOverride,
        e->emissive.fileTexture, e->emissive.color, e->emissive.scale, e->emissive.useVertexColor,
        e->emissive.uvLayerOverride, e->specular.fileTexture, e->specular.color, e->specular.scale,
        e->specular.useVertexColor, e->specular.uvLayerOverride, e->reflection.fileTexture, e->normal.fileTexture,
        e->normal.uvLayerOverride, e->reflection.color, e->reflection.scale, e->reflection.useVertexColor,
        e->reflection.uvLayerOverride, e->shininess, textureFactory, inputGamma, e->diffuseAlphaAsTransparency);
    auto* photon = new DefaultPhotonShader(phong, phong->getName() + "_photon");
    materials.registerMaterial(new MaterialInterface(phong->getName(), phong, photon, nullptr));
}

// Of the settings passed in, only renderSettings is written to: a bias of 0 is replaced by the
// chosen one. Each false return comes with an errorText, while warnings are only logged and do not
// stop the load.
bool QMXLoader::load(const std::vector<std::string>& files, Scene& scene, RenderSettingsBase& renderSettings,
    const FrameSettingsBase& frameSettings, const GISettingsBase&, const EnvironmentSettingsBase& environmentSettings,
    const AASettingsBase&, const ADSSettingsBase&, const TextureBakeSettingsBase& textureBakeSettings,
    const VertexBakeSettingsBase& vertexBakeSettings_, const SurfaceTransferSettingsBase&,
    const PointCloudBakeSettingsBase&, RenderIOInterface*, std::string& errorText)
{
    Timer loadingTimer;
    Timer triangulationTimer; // never started: the line shows zero
    loadingTimer.start(false);
    logMessage(LOG_PROGRESS, 6, "Loading Scene File");
    SceneInputs inputs;
    // A failure here leaves the scene and the previous converter untouched, as neither has been
    // used yet.
    if (!readSceneInputs(files, inputs, errorText))
        return false;
    loadingTimer.stop();
    logMessage(LOG_BENCH, 6, "QMX Loading time: %s", loadingTimer.format().c_str());
    logMessage(LOG_BENCH, 6, "QMX Triangulation time: %s", triangulationTimer.format().c_str());

    Timer boxTimer;
    boxTimer.start(false);
    // Worked out from the elements and mesh bounds, because the converter needs the box for its
    // occlusion shader before any shape or instance exists.
    const BoundingBox sceneBox = computeSceneBox(inputs.elements, inputs.meshBounds);
    boxTimer.stop();
    logMessage(LOG_BENCH, 6, "Scene bounding box time: %s", boxTimer.format().c_str());

    const float inputGamma = frameSettings.inputGamma.value;
    // Made before the old converter is deleted, so that if the constructor throws, the loader
    // still holds a valid one. Objects of the previous load's converter are gone after the delete.
    QMXMaterialConverter* fresh =
        new QMXMaterialConverter(sceneBox, aoSettings, gatherEventHandler, textureFactory, inputGamma);
    delete converter;
    converter = fresh;
    scene.setMaterialConverter(converter);

    CameraEnvironment environment;
    // Comes before the cameras because each of them, the fallback included, is made with this
    // environment.
    if (!createSceneEnvironment(environmentSettings, frameSettings, *converter, environment)) {
        errorText = "Unable to create environment";
        return false;
    }
    // Kept on the scene, and used again below for the image light.
    scene.environmentDigest = environmentLightDigest(environmentSettings, frameSettings);
    scene.earlierEnvironmentDigest = earlierEnvironmentLightDigest(environmentSettings, frameSettings);
    for (SceneCompactBase* element : inputs.elements) {
        if (const auto* camera = dynamic_cast<const XMLCameraCompact*>(element)) {
            if (Camera* made = createCamera(*camera, environment))
                scene.addCamera(made);
        }
    }
    // Counts the cameras the scene holds, not the camera elements: if no element yields a camera,
    // the fallback is added too.
    if (scene.getCameraCount() == 0) {
        if (needsCamera(frameSettings, textureBakeSettings, vertexBakeSettings_))
            logMessage(LOG_INFO, 6, "Adding fake camera");
        scene.addCamera(fallbackCamera(environment));
    }

    logMessage(LOG_PROGRESS, 6, "Loading meshes");
    warnDifferingMaterials(inputs);
    for (size_t e = 0; e < inputs.elements.size(); ++e) {
        // Its texture names are read from the current folder, not the
        // scene file's: a line of one that does not open says both.
        const ImageNamer namer("scene " + inputs.elementFiles[e]);
        createMaterial(dynamic_cast<const XMLMaterialCompact*>(inputs.elements[e]), *converter, inputGamma);
    }

    Timer meshTimer;
    meshTimer.start(false);
    {
        // Declared before the server, so it is destroyed after it: the work items refer to the
        // collector, which must outlive them on the early return as well.
        TempShapeCollector collector(converter, frameSettings.renderThreads.value);
        WorkServer server(frameSettings.renderThreads.value, false);
        for (const std::string& path : inputs.meshFiles)
            server.addWork(new CreateTempShapeWork(path, collector));
        // With no mesh files the threads are never started, and the collector has nothing from
        // them to add.
        if (!inputs.meshFiles.empty()) {
            logMessage(LOG_PROGRESS, 6, "Progress Title: Creating Temp Shapes");
            Timer shapeTimer;
            shapeTimer.start(false);
            server.start();
            server.waitWithProgress(0.05f, 0.1f);
            std::string error;
            // Worker errors are asked for only after the wait. Returning here means that no shape
            // of this load has reached the scene.
            if (server.getError(error)) {
                logMessage(LOG_ERROR, 6, "Error creating temp shapes: %s", error.c_str());
                errorText = error;
                return false;
            }
            shapeTimer.stop();
            logMessage(LOG_BENCH, 6, "Temp shape creation time: %s", shapeTimer.format().c_str());
        }
        logMessage(LOG_DEBUG, 6, "Adding shapes to scene");
        // The work items know only the collector, not the scene. The scene is filled here on the
        // loading thread, once the workers are done.
        collector.addToScene(scene);
    }
    meshTimer.stop();
    logMessage(LOG_BENCH, 6, "Mesh loading time: %s", meshTimer.format().c_str());

    // Missing shapes are gathered over the whole loop instead of ending it at the first, so that
    // one error names them all.
    MissingShapes missing;
    for (size_t e = 0; e < inputs.elements.size(); ++e) {
        const auto* instance = dynamic_cast<const XMLInstanceCompact*>(inputs.elements[e]);
        if (!instance)
            continue;
        Shape* shape = scene.findShape(instance->shape);
        if (!shape) {
            logMessage(LOG_ERROR, 6, "Instance refering to non existing shape %s", instance->shape.c_str());
            missing.add(instance->shape, inputs.elementFiles[e]);
            continue;
        }
        Instance* made = createInstance(*instance, shape, *converter, instance->materialOverrides);
        // Unlike a missing shape, an instance that cannot be made does not fail the load; the
        // scene goes on without it.
        if (!made) {
            logMessage(LOG_WARNING, 6, "Failed to create instance");
            continue;
        }
        scene.instanceSources.push_back({made->getName(), inputs.elementFiles[e]});
        scene.addInstance(made, instance->lightLinkedLights, int32_t(instance->lightLinkMode));
    }
    // By now the instances whose shapes were found are already in the scene, so a caller must not
    // take a failed load for an empty scene.
    if (!missing.shapes.empty()) {
        errorText = missing.describe();
        return false;
    }

    for (size_t e = 0; e < inputs.elements.size(); ++e) {
        const auto* light = dynamic_cast<const XMLLightSourceCompact*>(inputs.elements[e]);
        if (!light)
            continue;
        // Reset for every light; createLight sets it to choose between the two ways of adding the
        // light below.
        bool indexed = false;
        const ImageNamer namer("scene " + inputs.elementFiles[e]);
        LightSource* made = createLight(*light, indexed, textureFactory);
        if (!made)
            continue;
        scene.lightSources.push_back({made->getName(), inputs.elementFiles[e]});
        if (indexed)
            scene.addLightIndexed(made, light->lightLinkedInstances, int32_t(light->lightLinkMode));
        else
            scene.addLight(made, light->lightLinkedInstances, int32_t(light->lightLinkMode));
    }

    const Color& ambient = environmentSettings.globalAmbientColor.value;
    // The weighted sum is the colour's brightness, and a nearly black ambient colour gets no
    // light. A grey of 0.02 gives 0.02 and adds one; a pure blue of 0.05 gives only 0.0057 and
    // does not.
    if (0.299f * ambient.r + 0.587f * ambient.g + 0.114f * ambient.b > 0.01f) {
        LightScales scales;
        scales.fill(1.0f);
        auto* light = new SimpleAmbientLight(ambient, scales, "globalAmbientLight");
        // The colour alone goes into the digest, as the scales are 1 for every scene.
        light->lightDigest = light->earlierLightDigest = LightDigest().color(ambient).get();
        scene.addLight(light, {}, LIGHT_LINK_NONE);
    }

    BoundingBox lightBox;
    // Needs the instances in place, because the box is taken from them.
    scene.getInstanceBounds(RenderStats(LIGHT_TREE_FLAGS), lightBox);
    scene.getLightSet()->buildTree(lightBox);

    // The factory is tested here because the light below takes it by reference, so a null one must
    // not get that far.
    if (!environmentSettings.iblImageFile.value.empty() && environmentSettings.iblEmitLight.value &&
        textureFactory) {
        // The light takes the scaled energy from a copy: the configuration
        // keeps the value its file gave.
        ZRCComplexTypeInstantiator<EnvironmentSettingsBase> probeSettings;
        ZRCAssignVisitor assign(&environmentSettings);
        probeSettings.accept(assign);
        probeSettings.iblPhotonEnergy.value = scaledProbeEnergy(environmentSettings.iblPhotonEnergy.value);
        auto* probe = new KDHDRLight(probeSettings, *textureFactory);
        // These digests were computed from the settings as configured, not from the copy with the
        // scaled energy.
        probe->lightDigest = scene.environmentDigest;
        probe->earlierLightDigest = scene.earlierEnvironmentDigest;
        probe->photonDigest = scene.environmentDigest;
        scene.addLight(probe, {}, LIGHT_LINK_NONE);
        KDHDRLight::createSpecularSubLights(*probe, scene);
    }

    Timer linkTimer;
    linkTimer.start(false);
    // Instances can name lights and lights can name instances, so links are resolved only when
    // both are complete, including the ambient and image lights added just above.
    scene.resolveLightLinks();
    linkTimer.stop();
    logMessage(LOG_BENCH, 6, "Light Link generation time: %s", linkTimer.format().c_str());

    const BoundingBox box = biasBox(scene);
    // Exactly 0 asks for a bias that follows the scene's size. The choice is written back, so the
    // caller's settings hold the bias in use, and biasChosen records that it was not set by hand.
    if (renderSettings.bias.value == 0.0f) {
        renderSettings.bias.value = chosenBias(box, box);
        scene.biasChosen = true;
        // Six significant digits at any size: a scene drawn small has a
        // bias below 1e-6.
        logMessage(LOG_INFO, 6, "Ray tracing bias: %g", double(renderSettings.bias.value));
    }
    // Judges a chosen bias as well as a set one. A bias chosen just above equals the one
    // warnLargeBias tests first, so it can bring only the advice to move the scene, never the
    // advice to set bias to 0.
    scene.biasWarned = warnLargeBias(scene, box, renderSettings.bias.value);
    warnUnresolvedGeometry(scene);
    logMessage(LOG_PROGRESS, 6, "Successfully loaded QMX-File");
    return true;
}

} // namespace zr
