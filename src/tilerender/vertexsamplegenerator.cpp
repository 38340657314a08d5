/*
 * Makes a shading record and a ray for a given point of a triangle by filling in an intersection
 * by hand and running it through the converter, with no ray traced to reach the point. The plain
 * variant then picks the side of the normal, shifts the position and lays the ray. The transfer
 * variant runs the plain one first and starts its source search from that ray and record. Both
 * write the target's record to the same extra-data slot, so it stays available when the hit
 * becomes a source surface.
 */
#include "tilerender/vertexsamplegenerator.h"

#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "schema/rendersettings.h"
#include "schema/vertexbakesettings.h"
#include "shading/environmentshaders.h"
#include "shading/intersectionconverter.h"
#include "shading/orthonormalbasis.h"
#include "shading/passthreaddata.h"
#include "tilerender/samplegenerator.h"
#include "tilerender/texbakesamplegenerator.h"

#include <cmath>

namespace zr {

using namespace vecops;

VertexBakeSampleGenerator::VertexBakeSampleGenerator(const VertexBakeSettingsBase& settings_,
    IntersectionExtraDataRegistry& registry)
    : settings(&settings_),
      targetIntersectionSlot(
          registry.define(TexBakeSampleGenerator::TARGET_INTERSECTION, int32_t(sizeof(ShadingIntersection))))
{
}

void VertexBakeSampleGenerator::generate(PassThreadData& threadData, const Instance& instance,
    const Triangle& triangle, const Vec2<float>& uv, float footprint, ShadingIntersection& hit, Ray& ray) const
{
    // Work goes into local records, since a rejected point must leave the caller's hit and ray
    // untouched.
    Ray probe;
    ShadingIntersection point;
    Intersection intersection;
    preparePrimarySample(probe, point, intersection);
    intersection.primitive = &triangle;
    intersection.instance = &instance;
    intersection.t = 1.0f;
    intersection.u = uv.x;
    intersection.v = uv.y;
    IntersectionConverter converter(intersection, probe, point, threadData);
    triangle.accept(converter);
    // Undoes a flip reported by the converter, so that the side chosen below depends only on the
    // setting and the camera.
    if (point.flags & ShadingIntersection::FLAG_FLIPPED) {
        point.normal = neg(point.normal);
        point.geometricNormal = neg(point.geometricNormal);
    }

    const float* eye = threadData.camera ? threadData.camera->getPosition() : nullptr;
    const Vec3<float> camera = eye ? Vec3<float>(eye[0], eye[1], eye[2]) : Vec3<float>(0.0f, 0.0f, 0.0f);
    // Positive when the camera is in front of the surface. With the point at the origin, normal
    // (0, 0, 1) and camera (0, 0, -5), d is -5; Back and Camera both turn it into 5 with s = -1.
    float d = dot(sub(camera, point.position), point.normal);
    float s = 1.0f;
    switch (settings->normalDirection.getValue()) {
    case NormalDirectionType::Back:
        s = -1.0f;
        d = -d;
        break;
    case NormalDirectionType::Camera:
        if (d < 0.0f) {
            s = -1.0f;
            d = -d;
        }
        break;
    default:
        break;
    }
    // Camera mode has already made d non-negative, so this rejects only points facing away under
    // the other directions. The small tolerance keeps points seen edge-on.
    if (settings->viewDependent.value && d < -0.001f) {
        return;
    }
    point.normal = mul(point.normal, s);
    if (dot(point.normal, point.geometricNormal) < 0.0f) {
        point.geometricNormal = neg(point.geometricNormal);
    }

    // Only the position moves toward the centroid: the frames stay those
    // of (u, v).
    Vec3<float> centroid;
    triangle.getCentroid(centroid);
    // The centroid is in object space and must be transformed before mixing. A bias of 0 keeps the
    // point; 0.1 moves (0, 0, 0) with centroid (3, 3, 0) to (0.3, 0.3, 0).
    const Vec3<float> q = instance.transformPoint(centroid);
    point.position = add(point.position, mul(sub(q, point.position), settings->vertexBias.value));

    Vec3<float> t, b;
    if (!settings->orthoRefl.value) {
        probe.origin = camera;
        probe.direction = normalized(sub(point.position, camera));
    } else {
        const float bias = threadData.renderSettings ? threadData.renderSettings->bias.value : 0.0f;
        // Starts slightly off the surface on the normal's side and looks straight back at it,
        // which makes the view independent of the camera.
        probe.origin = add(point.position, mul(point.normal, 2.0f * surfaceOffset(point.position, bias)));
        probe.direction = neg(point.normal);
    }
    buildOrthonormalBasis(probe.direction, t, b);
    probe.differential = RayDifferential{};
    probe.differential.dPdx = mul(t, footprint);
    probe.differential.dPdy = mul(b, footprint);

    // The converter has taken this frame's block for the instance.
    if (!point.extraData && threadData.extraDataManager) {
        point.extraData = threadData.extraDataManager->allocate(&instance);
    }
    writeTargetIntersection(point, targetIntersectionSlot, point);

    if (threadData.renderSettings && threadData.renderSettings->defaultLight.value) {
        probe.seedWord = 0xFFFFFFFFu;
    } else {
        // A draw of 0.25 gives 256. The default-light branch draws nothing from the thread's
        // random sequence.
        probe.seedWord = uint32_t(std::floor(threadData.getRandom().nextFloat() * 1024.0f + 0.5f));
    }
    hit = point;
    ray = probe;
}

// The environment is declared before the probe search, so it exists when the search receives its
// pointer; keep that member order.
VertexTransferSampleGenerator::VertexTransferSampleGenerator(const TransferInstanceMap* sources_,
    const TransferInstanceMap* envelopes_, const RenderSettingsBase& renderSettings,
    const VertexBakeSettingsBase& settings_, const SurfaceTransferSettingsBase& transferSettings,
    IntersectionExtraDataRegistry& registry)
    : VertexBakeSampleGenerator(settings_, registry),
      bakeEnv(new ConstantEnvironmentShader(settings_.bgColor.value, 1.0f, TexBakeSampleGenerator::BAKE_ENVIRONMENT)),
      probes(transferSettings, renderSettings, bakeEnv.get()), sources(sources_), envelopes(envelopes_)
{
}

// Defined here because the header only forward-declares the environment shader that the unique_ptr
// deletes.
VertexTransferSampleGenerator::~VertexTransferSampleGenerator() = default;

void VertexTransferSampleGenerator::generate(PassThreadData& threadData, const Instance& instance,
    const Triangle& triangle, const Vec2<float>& uv, float footprint, ShadingIntersection& hit, Ray& ray) const
{
    VertexBakeSampleGenerator::generate(threadData, instance, triangle, uv, footprint, hit, ray);
    if (!hit.isSurface()) {
        return;
    }
    // The default-constructed iterator is never compared, as the null test below comes first.
    const auto found = sources ? sources->find(&instance) : TransferInstanceMap::const_iterator();
    if (!sources || found == sources->end()) {
        writeTargetIntersection(hit, targetIntersectionSlot, hit);
        return;
    }
    // Copied before the search, which overwrites the hit.
    const ShadingIntersection target = hit;
    Intersection source;
    source.clear();
    if (probes.findSource(ray, hit, source, found->second, probes.envelopesOf(envelopes, &instance), threadData)) {
        writeTargetIntersection(hit, targetIntersectionSlot, target);
    }
    // Reached whether or not a source was found; targets without a source entry have returned
    // above.
    hit.faceForward(ray.direction);
}

} // namespace zr
