/*
 * Finds the source surface that a target point takes its shading from. findSource() sends one
 * probe along the target's normal and one against it, through traceProbe(), which steps past hits
 * that acceptHit() rejects. chooseProbe() picks between the two results, and acceptProbe() writes
 * the winner into the shading record or applies the rule for a miss. With envelopes the probes run
 * twice, first to find a starting point on the envelope and then to find the source from there. A
 * negative hit distance means a miss throughout.
 */
#include "tilerender/transferprobesearch.h"

#include "intersect/completegrid.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/materialinterface.h"
#include "schema/rendersettings.h"
#include "schema/surfacetransfersettings.h"
#include "shading/colorops.h"
#include "shading/environmentshaders.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/normalinterpolater.h"

namespace zr {

using namespace vecops;

namespace {

// Valid for a real hit only: a miss has a negative t and would give a point behind the origin.
Vec3<float> hitPoint(const Ray& ray, const Intersection& hit)
{
    return add(ray.origin, mul(ray.direction, hit.t));
}

} // namespace

TransferProbeSearch::TransferProbeSearch(const SurfaceTransferSettingsBase& transferSettings_,
    const RenderSettingsBase& renderSettings_, const ConstantEnvironmentShader* background_)
    : transferSettings(&transferSettings_), renderSettings(&renderSettings_), background(background_)
{
}

// Null tells findSource() to search from the target point directly; a target without an entry in
// the map is treated the same way. Otherwise the pointer leads into the caller's map, which must
// outlive its use.
const std::set<const Instance*>* TransferProbeSearch::envelopesOf(const TransferInstanceMap* envelopes,
    const Instance* target) const
{
    if (!transferSettings->usingEnvelopes.value || !envelopes) {
        return nullptr;
    }
    const auto found = envelopes->find(target);
    return found == envelopes->end() ? nullptr : &found->second;
}

void TransferProbeSearch::initProbe(Probe& probe, const Ray& sampleRay) const
{
    probe.ray.seedWord = 0;
    probe.ray.differential = sampleRay.differential;
    probe.hit.clear();
}

// Returns true when there is something to shade, which can be the target itself after a miss.
// `hit` receives the chosen probe's hit in either case, so its t is negative after a miss.
bool TransferProbeSearch::findSource(Ray& ray, ShadingIntersection& point, Intersection& hit,
    const std::set<const Instance*>& sources, const std::set<const Instance*>* envelopes,
    PassThreadData& threadData) const
{
    const SurfaceTransferSettingsBase& s = *transferSettings;
    // Position and normal are copied because acceptProbe() overwrites the point with the source
    // surface while the target's normal is still needed.
    const Vec3<float> p = point.position;
    const Vec3<float> n = point.normal;
    const Vec3<float> back = neg(n);
    const float frontRange = s.frontRange.value;
    const float backRange = s.backRange.value;
    // With both biases at 0.01 and a lengthScale of 10, the forward bias below becomes 0.01 -
    // 0.001 = 0.009.
    const float backBias = s.backBias.value;
    // Equal biases would start both probes at the same distance; the
    // forward one starts a little closer so that a surface there is found
    // (by a margin that follows the scene's size).
    const float frontBias =
        s.frontBias.value + (s.frontBias.value == s.backBias.value ? -0.0001f * threadData.lengthScale : 0.0f);

    Probe forward, backward;
    initProbe(forward, ray);
    initProbe(backward, ray);
    Probe* accepted = nullptr;
    if (!envelopes) {
        traceProbe(forward, p, n, frontRange, frontBias, n, sources, threadData);
        traceProbe(backward, p, back, backRange, backBias, n, sources, threadData);
        // When both probes miss, chooseProbe() returns false and the missed backward probe goes on
        // to acceptProbe(), which handles the miss.
        accepted = chooseProbe(backward.hit, forward.hit, n) ? &forward : &backward;
    } else {
        // The envelope stage runs under its own ray type; both probes must be set back to primary
        // before they look for the source.
        forward.ray.type = RAY_ENVELOPE;
        backward.ray.type = RAY_ENVELOPE;
        traceProbe(forward, p, n, frontRange, frontBias, n, *envelopes, threadData);
        traceProbe(backward, p, back, backRange, backBias, n, *envelopes, threadData);
        const Probe& chosen = chooseProbe(backward.hit, forward.hit, n) ? forward : backward;
        // Computed before the second stage, because `chosen` refers to one of the two probes that
        // are about to be traced again. If neither probe met the envelope, the search starts at
        // the target point.
        const Vec3<float> start = chosen.missed() ? p : hitPoint(chosen.ray, chosen.hit);
        forward.ray.type = RAY_PRIMARY;
        backward.ray.type = RAY_PRIMARY;
        // Both second-stage traces leave from the same start and apply their bias again;
        // traceProbe() clears the envelope hit first, so it cannot pass for a source hit.
        const auto traceBack = [&] {
            traceProbe(backward, start, back, backRange, backBias, n, sources, threadData);
            return &backward;
        };
        const auto traceFront = [&] {
            traceProbe(forward, start, n, frontRange, frontBias, n, sources, threadData);
            return &forward;
        };
        // Inside means against the target's normal, outside along it. The two "first" modes trace
        // the other side only after a miss, so a hit on the preferred side wins even if the other
        // side has a nearer one. Other values trace both sides and leave the choice to the
        // selection mode.
        switch (s.envelopeMode.getValue()) {
        case SurfTransEnvelopeMode::InsideOnly:
            accepted = traceBack();
            break;
        case SurfTransEnvelopeMode::OutsideOnly:
            accepted = traceFront();
            break;
        case SurfTransEnvelopeMode::InsideFirst:
            accepted = traceBack();
            if (backward.missed()) {
                accepted = traceFront();
            }
            break;
        case SurfTransEnvelopeMode::OutsideFirst:
            accepted = traceFront();
            if (forward.missed()) {
                accepted = traceBack();
            }
            break;
        default:
            traceFront();
            traceBack();
            accepted = chooseProbe(backward.hit, forward.hit, n) ? &forward : &backward;
            break;
        }
    }
    hit = accepted->hit;
    const bool result = acceptProbe(*accepted, point, n, threadData);
    // Nothing to shade: the sample shows the bake's background, with or
    // without envelopes, never the camera's environment.
    if (!result) {
        ray.environmentShader = background;
    }
    return result;
}

// The tests run from cheap to costly: membership in the searched set, then the normal, then a full
// conversion and shader call for transparency.
bool TransferProbeSearch::acceptHit(const Intersection& hit, Ray& probeRay, const Vec3<float>& targetNormal,
    const std::set<const Instance*>& instances, PassThreadData& threadData) const
{
    if (!instances.count(hit.instance)) {
        return false;
    }
    const SurfaceTransferSettingsBase& s = *transferSettings;
    // Compared with the target's normal for both probes, not with the probe's direction. A hit at
    // exactly 90 degrees gives 0 and is kept.
    if (s.ignoreInconsistentNormals.value && dot(targetNormal, interpolatedHitNormal(hit)) < 0.0f) {
        return false;
    }
    if (s.considerTransparency.value) {
        // The conversion works on a scratch record and a copy of the ray, so testing a hit changes
        // neither the probe nor the caller's point.
        ShadingIntersection record;
        Ray converted = probeRay;
        IntersectionConverter converter(hit, converted, record, threadData);
        hit.primitive->accept(converter);
        if (record.material && record.material->surfaceShader) {
            ShaderContext context(&record, &converted, &threadData);
            Color transparency;
            record.material->surfaceShader->getTransparency(context, transparency);
            // Strictly above the threshold is see-through; a luminance equal to it still counts as
            // a source. A hit without a material or surface shader passes this test.
            if (colorops::luminance(transparency) > s.transparencyThreshold.value) {
                return false;
            }
        }
    }
    return true;
}

void TransferProbeSearch::traceProbe(Probe& probe, const Vec3<float>& start, const Vec3<float>& direction,
    float range, float bias, const Vec3<float>& targetNormal, const std::set<const Instance*>& instances,
    PassThreadData& threadData) const
{
    // Cleared before the early return, so a range of zero, below zero or NaN reads as a miss and
    // not as the previous trace's hit.
    probe.hit.clear();
    if (!(range > 0.0f) || !threadData.ads) {
        return;
    }
    Ray& ray = probe.ray;
    // The range counts from this shifted origin: a bias of 0.1 with a range of 2 reaches 2.1 from
    // the start.
    ray.origin = add(start, mul(direction, bias));
    ray.direction = direction;
    const uint32_t maxDepth = renderSettings->maxRayDepth.value;
    const float step = renderSettings->bias.value + 0.0001f * threadData.lengthScale;
    // Stops after maxDepth steps past rejected hits: with maxDepth 3 up to four rays are traced,
    // with 0 just one.
    for (uint32_t attempt = 1;; ++attempt) {
        assignRayId(ray);
        Intersection found;
        found.clear();
        if (!threadData.ads->intersect(ray, found, range, threadData.rayCounter) || found.t < 0.0f) {
            probe.hit.clear();
            return;
        }
        if (acceptHit(found, ray, targetNormal, instances, threadData)) {
            // The distance in this hit belongs to ray.origin as it now stands, which earlier steps
            // may have moved, so ray and hit must be used together.
            probe.hit = found;
            return;
        }
        // Past the rejected surface, the probe's end where it was.
        const float moved = stepPastSurface(ray.origin, direction, found.t, step + found.t);
        ray.origin = add(ray.origin, mul(direction, moved));
        // Shortened by the distance the origin moved: with 2 left and a move of 0.501, 1.499
        // remain and the end point stays put.
        range -= moved;
        if (attempt > maxDepth || !(range > 0.0f)) {
            probe.hit.clear();
            return;
        }
    }
}

// A forward miss gives false, even if the backward probe missed too. In the distance modes the
// smaller t wins and a tie goes to the backward probe: 0.2 forward against 0.5 backward picks
// forward.
bool TransferProbeSearch::chooseProbe(const Intersection& backward, const Intersection& forward,
    const Vec3<float>& targetNormal) const
{
    switch (transferSettings->selectionMode.getValue()) {
    case SurfTransSelectionMode::Distance:
    case SurfTransSelectionMode::FlippedNormal:
        if (forward.t < 0.0f) {
            return false;
        }
        return backward.t < 0.0f || forward.t < backward.t;
    case SurfTransSelectionMode::Normal: {
        if (forward.t < 0.0f) {
            return false;
        }
        if (backward.t < 0.0f) {
            return true;
        }
        // Facing the same way as the target beats distance. With a = 0.9 and f = -0.3 the backward
        // hit wins even if the forward one is nearer; if both or neither face that way, the
        // smaller t decides.
        const float a = dot(interpolatedHitNormal(backward), targetNormal);
        const float f = dot(interpolatedHitNormal(forward), targetNormal);
        if (f > 0.0f && a <= 0.0f) {
            return true;
        }
        if (a > 0.0f && f <= 0.0f) {
            return false;
        }
        return forward.t < backward.t;
    }
    default:
        return false;
    }
}

bool TransferProbeSearch::acceptProbe(Probe& probe, ShadingIntersection& point, const Vec3<float>& targetNormal,
    PassThreadData& threadData) const
{
    const SurfaceTransferSettingsBase& s = *transferSettings;
    // A miss ends in one of three ways, tested in this order. A stencil bake marks the point and
    // still shades it, the Target mode shades the target surface left in the record, and otherwise
    // the point loses its surface flag and is marked as an empty texel.
    if (probe.missed()) {
        if (s.stencilBake.value) {
            point.flags |= ShadingIntersection::FLAG_NO_SOURCE;
            return true;
        }
        if (s.mismatchMode.getValue() == SurfTransMismatchMode::Target) {
            return true;
        }
        point.flags &= uint8_t(~ShadingIntersection::FLAG_SURFACE);
        point.flags |= ShadingIntersection::FLAG_EMPTY_TEXEL;
        return false;
    }
    // The conversion replaces the target's data in the record with the source surface's, so
    // nothing may read the target from `point` after this.
    IntersectionConverter converter(probe.hit, probe.ray, point, threadData);
    probe.hit.primitive->accept(converter);
    // In this mode the hit was chosen by distance alone, so it may face away. A source normal of
    // (0, 0, -1) under a target normal of (0, 0, 1) gives -1 and is turned to (0, 0, 1).
    if (s.selectionMode.getValue() == SurfTransSelectionMode::FlippedNormal && dot(point.normal, targetNormal) < 0.0f) {
        point.normal = neg(point.normal);
    }
    return true;
}

} // namespace zr
