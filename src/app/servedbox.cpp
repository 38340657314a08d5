#include "app/servedbox.h"

#include "app/commandline.h"
#include "app/configcheck.h"
#include "photon/gridlayout.h"
#include "platform/log.h"
#include "platform/renderstats.h"
#include "scene/biasreach.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/scenelength.h"
#include "schema/gisettings.h"
#include "schema/pcbaketarget.h"
#include "schema/rendersettings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zr {

namespace {

// PrimaryVisibility | VisibleInReflections | VisibleInRefractions: the
// instances the scene's own warning measures.
constexpr uint32_t BIAS_FLAGS = 0x61;

// The share of the baked instances' diagonal a photon grid's cell may
// reach: the example room alone has cells a 60th of its diagonal; beside
// a box 24.5 across its cells were 0.27 across, 80 times the room's 0.0034,
// and its ceiling had 0.0006 of the map's light for 0.160.
constexpr double LARGE_CELL_SHARE = 0.1;

// An instance under this share of the scene's length scale is small
// against the lengths a camera render picks: their paddings are a
// hundredth of that scale.
constexpr double SMALL_INSTANCE_SHARE = 0.01;

// A target is a small model where it is under this share of the scene's
// diagonal: it spans fewer than ten of the path tracer cache's default
// spacings, which are a hundredth of the scene's diagonal. A box 0.97
// across in the example room, 3.6 across, spans 27 and bakes as it did.
constexpr double SMALL_MODEL_SHARE = 0.1;

// How many instances a line names before it counts the rest.
constexpr size_t NAMED = 3;

bool readsPointFiles(uint32_t action, const ZRConfigBase& configuration)
{
    if (action != POINTCLOUD_BAKE) {
        return false;
    }
    const ZRCTypeVector& targets = configuration.pointCloudBakeSettings.targets;
    for (unsigned t = 0; t < targets.size(); ++t) {
        const auto* target = dynamic_cast<const PCBakeTargetBase*>(targets.at(int(t)));
        if (target && target->sourceType.getValue() != PCSourceEnum::Shape) {
            return true;
        }
    }
    return false;
}

// "a, b, c and 2 more", or "a, b and c".
std::string nameList(const std::vector<std::string>& names)
{
    std::string text;
    const size_t shown = names.size() > NAMED ? NAMED : names.size();
    for (size_t i = 0; i < shown; ++i) {
        text += i == 0 ? "" : (i + 1 == shown && names.size() <= NAMED ? " and " : ", ");
        text += names[i];
    }
    if (names.size() > NAMED) {
        text += " and " + std::to_string(names.size() - NAMED) + " more";
    }
    return text;
}

// Warns once where the global photon map is a grid whose cells, laid over
// the whole scene, are large against the instances baked: a cell's
// photons are spread over its whole area, so a model far smaller than a
// cell gets almost none of their light. The kd-tree's radius follows the
// photons' power instead, which follows the lights drawn with the model.
void warnCoarsePhotonGrid(const ZRConfigBase& configuration, const Scene& scene, const BoundingBox& served,
    const std::vector<std::string>& baked)
{
    const GISettingsBase& gi = configuration.giSettings;
    const bool globalMap = gi.primaryIntegrator.getValue() == LightIntegratorType::GlobalPhotonMap
        || gi.secondaryIntegrator.getValue() == LightIntegratorType::GlobalPhotonMap;
    if (!gi.enableGI.value || !globalMap || gi.globalPhotonMapAlgorithm.getValue() != PhotonMapType::Grid) {
        return;
    }
    GridLayout layout;
    layout.setUp(photonGridBounds(scene), int64_t(gi.globalPhotonMapGridCells.value));
    const Vec3<float> cell = layout.cellSize();
    const double edge = std::max(double(cell.x), std::max(double(cell.y), double(cell.z)));
    const double across = boxDiagonal(served);
    if (edge > LARGE_CELL_SHARE * across) {
        logMessage(LOG_WARNING, 6,
            "The photon grid's cells, %g across, are large against the instances baked, %s, %g across: the "
            "global photon map gives them almost none of its light; set globalPhotonMapAlgorithm to Standard "
            "(see docs/scenes.md)",
            edge, nameList(baked).c_str(), across);
    }
}

// How many pixels across a visible instance must cover in a camera's
// image before its smallness is said: a detail of a few pixels (a screw on
// a floor) is within the image's noise whatever lengths GI picks.
constexpr double SMALL_INSTANCE_PIXELS = 8.0;

// The pixels across `box` covers in the view of `camera` at `width` pixels
// across: its diagonal over the width of the view at its nearest point.
// Unbounded where the camera stands inside it.
double pixelsAcross(const BoundingBox& box, const Camera& camera, int width)
{
    const float* at = camera.getPosition();
    double outside = 0.0;
    const double lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
    for (int k = 0; k < 3; ++k) {
        const double d = at[k] < lo[k] ? lo[k] - at[k] : at[k] > hi[k] ? at[k] - hi[k] : 0.0;
        outside += d * d;
    }
    const double view = 2.0 * std::sqrt(outside) * std::tan(0.5 * double(camera.getHorizontalFieldOfView()));
    return view > 0.0 ? boxDiagonal(box) / view * double(width) : HUGE_VAL;
}

// Warns once where a camera render with GI, which serves the whole scene,
// holds visible instances small against the lengths it picks from the
// scene's size that cover more than a few pixels of its image: nothing set
// changes those lengths.
void warnSmallForCamera(const ZRConfigBase& configuration, const Scene& scene)
{
    if (!configuration.giSettings.enableGI.value) {
        return;
    }
    const Camera* camera = scene.findCamera(configuration.frameSettings.cameraName.value);
    if (!camera && scene.getCameraCount() > 0) {
        camera = scene.getCamera(0);
    }
    const int width = configuration.frameSettings.resolution.value.x;
    BoundingBox whole;
    scene.getInstanceBounds(RenderStats(0xFFFFFFFFu), whole);
    const double most = SMALL_INSTANCE_SHARE * double(lengthScale(whole));
    std::vector<std::string> small;
    double largest = 0.0;
    for (const Instance* instance : scene.instances) {
        const double across = boxDiagonal(instance->worldBox);
        if (instance->renderStats.test(RenderStats(BIAS_FLAGS)) && across < most
            && !(camera && pixelsAcross(instance->worldBox, *camera, width) < SMALL_INSTANCE_PIXELS)) {
            small.push_back(instance->getName());
            largest = std::max(largest, across);
        }
    }
    if (!small.empty()) {
        logMessage(LOG_WARNING, 6,
            "The instances %s, at most %g across, are small against the lengths a camera render with GI picks "
            "for the scene, %g across: no setting makes those follow them; render them alone or draw them larger "
            "(see docs/scenes.md)",
            nameList(small).c_str(), largest, boxDiagonal(whole));
    }
}

// Warns once, where the bias was set by hand and the scene's own warning
// said nothing, of the instances baked that the bias is large against and
// whose points it changes what they see for (biasreach.h): each is named,
// and the figure given is the least of theirs. A bias that changes
// nothing they see is not named, however large it is against what is
// baked.
void warnBiasPasses(const Scene& scene, const std::vector<const Instance*>& targets, float bias, double sceneAcross)
{
    if (scene.biasChosen || scene.biasWarned) {
        return;
    }
    const std::vector<BiasReach> passed = instancesTheBiasPasses(scene, targets, bias);
    if (passed.empty()) {
        return;
    }
    std::vector<std::string> names;
    double smallest = 0.0, advised = 0.0;
    for (const BiasReach& reach : passed) {
        names.push_back(reach.instance->getName());
        const double across = boxDiagonal(reach.instance->worldBox);
        smallest = names.size() == 1 ? across : std::min(smallest, across);
        advised = names.size() == 1 ? reach.advised : std::min(advised, reach.advised);
    }
    logMessage(LOG_WARNING, 6,
        "The render bias %g is large against the instances baked, %s, %g across in a scene %g across: rays "
        "leave surfaces that far and pass what stands beside them; set bias to at most %g (see docs/scenes.md)",
        double(bias), nameList(names).c_str(), smallest, sceneAcross, advised);
}

} // namespace

void serveTargets(uint32_t action, ZRConfigBase& configuration, Scene& scene)
{
    scene.setServedModels(ServedModels());
    if (action == RENDER) {
        warnSmallForCamera(configuration, scene);
        return;
    }
    if (readsPointFiles(action, configuration)) {
        return;
    }
    BoundingBox served;
    std::vector<std::string> baked;
    std::vector<const Instance*> targets;
    for (const std::string& name : targetInstanceNames(action, configuration)) {
        const Instance* instance = scene.findInstance(name);
        if (!instance || std::find(targets.begin(), targets.end(), instance) != targets.end()) {
            continue;
        }
        served.extend(instance->worldBox);
        baked.push_back(name);
        targets.push_back(instance);
    }
    if (!served.isValid()) {
        return;
    }
    // The models: each instance baked that is small against the scene, where
    // the lengths it is given change. A lone model, one a metre or more
    // across, or one the scene's lengths already resolve bakes as it did.
    BoundingBox whole;
    scene.getInstanceBounds(RenderStats(0xFFFFFFFFu), whole);
    const float wholeScale = lengthScale(whole);
    const double wholeAcross = boxDiagonal(whole);
    ServedModels models;
    for (const Instance* instance : targets) {
        const ServedModels::Model model = ServedModels::modelOf(instance->worldBox);
        if (instance->worldBox.isValid() && model.lengthScale < wholeScale
            && model.across < SMALL_MODEL_SHARE * wholeAcross) {
            models.add(instance->worldBox);
        }
    }
    float& bias = configuration.renderSettings.bias.value;
    if (scene.biasChosen) {
        // A bias chosen from the whole scene follows what is baked, its
        // smallest model, where that is smaller; rays anywhere still need
        // the farthest spacing.
        BoundingBox reach;
        scene.getInstanceBounds(RenderStats(BIAS_FLAGS), reach);
        const BoundingBox sized = models.empty() ? ServedModels::modelOf(served).box : models.finest()->box;
        const float chosen = chosenBias(sized, reach);
        if (chosen < bias) {
            bias = chosen;
            logMessage(LOG_INFO, 6, "Ray tracing bias: %g", double(bias));
        }
    }
    scene.setServedModels(models);
    const double across = boxDiagonal(served);
    // The instances the scene's own warning measures, unpadded.
    BoundingBox visible;
    for (const Instance* instance : scene.instances) {
        if (instance->renderStats.test(RenderStats(BIAS_FLAGS))) {
            visible.extend(instance->worldBox);
        }
    }
    const double sceneAcross = boxDiagonal(visible);
    warnBiasPasses(scene, targets, bias, sceneAcross);
    if (across < sceneAcross) {
        warnCoarsePhotonGrid(configuration, scene, served, baked);
    }
}

} // namespace zr
