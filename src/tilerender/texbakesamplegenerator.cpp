/*
 * Finds the triangle whose UVs cover a texel and turns that spot into a full surface sample.
 * sampleTexel looks the texel up in the mesh search, converts its position to barycentric weights,
 * interpolates position and frames with them, settles which side faces the viewer and builds a ray
 * that ends at the point. The constructor defines the extra-data entries and builds the search, so
 * it has to finish before the first texel. Sampling changes none of the generator's own fields;
 * its results go out through the arguments.
 */
#include "tilerender/texbakesamplegenerator.h"

#include "intersect/intersectdisplacetriangle.h"
#include "intersect/intersection.h"
#include "platform/log.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/camera.h"
#include "scene/displacementshaderinterface.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/meshificator.h"
#include "scene/pntriangle.h"
#include "scene/shape.h"
#include "scene/triangle.h"
#include "scene/uvtransform.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "schema/texturebakesettings.h"
#include "shading/environmentshaders.h"
#include "shading/passthreaddata.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/uvtests2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace zr {

using namespace vecops;

namespace {

float length(const Vec3<float>& a)
{
    return std::sqrt(lengthSquared(a));
}

Vec3<float> corner(const Triangle& triangle, int k)
{
    const float* p = triangle.getVertexPosition(k);
    return Vec3<float>(p[0], p[1], p[2]);
}

// Written so that NaN and infinity fail as well as zero and negative lengths, since callers divide
// by the value.
bool finitePositive(float x)
{
    return std::isfinite(x) && x > 0.0f;
}

// The nearest point of the triangle's outline to p.
Vec2<float> nearestOnOutline(const Vec2<float>& p, const Vec2<float> c[3])
{
    Vec2<float> points[3];
    float distances[3];
    for (int e = 0; e < 3; ++e) {
        const Vec2<float>& a = c[e];
        const Vec2<float>& b = c[(e + 1) % 3];
        const Vec2<float> ab = sub(b, a);
        const float lengthSq = dot(ab, ab);
        // An edge whose two ends coincide has no direction, so t stays 0 and the edge counts as
        // its first corner.
        float t = lengthSq > 0.0f ? dot(sub(p, a), ab) / lengthSq : 0.0f;
        t = std::min(std::max(t, 0.0f), 1.0f);
        points[e] = add(a, mul(ab, t));
        const Vec2<float> d = sub(p, points[e]);
        distances[e] = dot(d, d);
    }
    if (distances[0] < distances[1] && distances[0] < distances[2]) {
        return points[0];
    }
    return distances[1] < distances[2] ? points[1] : points[2];
}

// Writes `bytes` into named entry `slot` of the frame when it has one; the
// frame's memory is only 4-byte aligned.
void writeEntry(const IntersectionExtraData* frame, int32_t slot, const void* bytes, size_t size)
{
    if (!frame) {
        return;
    }
    if (unsigned char* entry = frame->getEntry(slot)) {
        std::memcpy(entry, bytes, size);
    }
}

} // namespace

TexBakeSampleGenerator::TexBakeSampleGenerator(const Camera* camera_,
    const TextureBakeSettingsBase& textureBakeSettings, const RenderSettingsBase& renderSettings,
    const FrameSettingsBase& frameSettings, const Vec2<int>& resolution_,
    const std::vector<BakeInstanceEntry>& instances, uint32_t windingOrder, const UVRange& uvRange_,
    const UVRange& regionUVRange, IntersectionExtraDataRegistry& extraDataRegistry)
    : camera(camera_), resolution(resolution_), uvRange(uvRange_)
{
    settings.conservativeRasterization = textureBakeSettings.conservativeRasterization.value;
    settings.edgeBias = textureBakeSettings.edgeBias.value;
    settings.normalDirection = textureBakeSettings.normalDirection.getValue();
    settings.viewDependent = textureBakeSettings.viewDependent.value;
    settings.orthoRefl = textureBakeSettings.orthoRefl.value;
    settings.tsOddUVFlipping = renderSettings.tsOddUVFlipping.value;
    settings.tsIntersectionOrthogonalization = renderSettings.tsIntersectionOrthogonalization.value;
    settings.tsIntersectionNormalization = renderSettings.tsIntersectionNormalization.value;
    settings.bias = renderSettings.bias.value;

    bakeUVSetIndexSlot = extraDataRegistry.define(BAKE_UV_SET_INDEX, 4);
    // Eight bytes for a pointer: sampleTexel stores the address of the UV transform's name here,
    // not its text.
    targetBakeShapeSlot = extraDataRegistry.define(TARGET_BAKE_SHAPE, 8);
    targetIntersectionSlot = extraDataRegistry.define(TARGET_INTERSECTION, int32_t(sizeof(ShadingIntersection)));

    meshSearch.reset(new MeshSearch());
    meshSearch->build(instances, windingOrder, uvRange, regionUVRange, frameSettings.renderThreads.value);
    bakeEnvironment.reset(new ConstantEnvironmentShader(textureBakeSettings.bgColor.value,
        frameSettings.inputGamma.value, BAKE_ENVIRONMENT));
}

TexBakeSampleGenerator::~TexBakeSampleGenerator()
{
    meshSearch->clear();
}

bool TexBakeSampleGenerator::generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point,
    Intersection& hit, PassThreadData& threadData)
{
    MeshSearchElement element{};
    return sampleTexel(request, ray, point, element, hit, threadData);
}

// Returns false itself so that a caller can leave in one statement. The misses in sampleTexel all
// come before point is assigned, so point keeps its former content.
bool TexBakeSampleGenerator::miss(Ray& ray, Intersection& hit) const
{
    ray.environmentShader = bakeEnvironment.get();
    hit.t = -1.0f;
    return false;
}

bool TexBakeSampleGenerator::computeBarycentrics(const MeshSearchElement& element, const Vec2<float>& sample,
    Vec2<float>& out) const
{
    const float w = float(resolution.x);
    const float h = float(resolution.y);
    const float rangeW = uvRange.uMax - uvRange.uMin;
    const float rangeH = uvRange.vMax - uvRange.vMin;
    // A range without width or height maps nothing.
    if (!(rangeW != 0.0f) || !(rangeH != 0.0f)) {
        return false;
    }
    Vec2<float> c[3];
    transformedCornerUVs(element, c);
    for (Vec2<float>& k : c) {
        // Corners go to texel space with texel centres on whole numbers, hence the half
        // subtracted. With a range of 0 to 1 and a width of 512, u = 0.5 becomes 255.5, midway
        // between the centres of texels 255 and 256.
        k = Vec2<float>((k.x - uvRange.uMin) / rangeW * w - 0.5f, (k.y - uvRange.vMin) / rangeH * h - 0.5f);
        if (!std::isfinite(k.x) || !std::isfinite(k.y)) {
            return false;
        }
    }
    // A triangle that only touches the texel's square need not contain the sample, so the closest
    // point of its outline stands in for it.
    const Vec2<float> p = element.foundByTexelBox ? nearestOnOutline(sample, c) : sample;
    const float x0 = c[0].x, y0 = c[0].y, x1 = c[1].x, y1 = c[1].y, x2 = c[2].x, y2 = c[2].y;
    // Twice the signed area in texel space. Its sign cancels in the divisions below, so either
    // winding works, and a value near zero is refused because the weights would blow up.
    const float d = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    if (std::fabs(d) < 1e-6f) {
        return false;
    }
    // l0, l1 and l2 are the weights of corners 0, 1 and 2. For corners (0,0), (4,0), (0,4) and p =
    // (1,1), d is 16, l1 and l2 are 4/16 = 0.25 and l0 is 8/16 = 0.5.
    const float l1 = ((y2 - y0) * p.x - (x2 - x0) * p.y + x2 * y0 - x0 * y2) / d;
    const float l2 = ((y0 - y1) * p.x + (x1 - x0) * p.y + x0 * y1 - x1 * y0) / d;
    const float l0 = ((y1 - y2) * p.x + (x2 - x1) * p.y + x1 * y2 - x2 * y1) / d;
    // Spread the rounding error over the three weights.
    const float e = (1.0f - l2 - l0 - l1) / 3.0f;
    float u = l1 + e;
    float v = l2 + e;
    // A texel found by its square alone is pulled 1% inside the triangle.
    const float lo = element.foundByTexelBox ? 0.01f : 0.0f;
    const float hi = 1.0f - lo;
    u = std::min(std::max(u, lo), hi);
    // v is limited by what u leaves, which keeps the third weight, 1 - u - v, from falling below
    // lo. With lo = 0.01, u = 0.7 and v = 0.4, v is cut to 0.29 and the third weight is 0.01.
    v = std::min(std::max(v, lo), hi - u);
    out = Vec2<float>(u, v);
    return true;
}

// Moves the position away from the nearest triangle edge towards the inside. All lengths are taken
// after the instance transform, so the bias follows the size of the texel on the placed surface.
void TexBakeSampleGenerator::applyEdgeBias(const Triangle& triangle, const Instance& instance, float u, float v,
    const Vec3<float>& dPdx, const Vec3<float>& dPdy, Vec3<float>& position) const
{
    // The root of the footprint's area is the side of a square as large as the texel, so edgeBias
    // counts in texels. Perpendicular differentials of length 2 and 8 give an area of 16, a side
    // of 4 and, with edgeBias 0.5, a bias of 2.
    const float bias = std::sqrt(length(cross(dPdx, dPdy))) * settings.edgeBias;
    const float w = 1.0f - u - v;
    // The edge opposite the corner of smallest weight.
    int first = 1, second = 2;
    if (u < v && u < w) {
        first = 0;
        second = 2;
    } else if (v < u && v < w) {
        first = 0;
        second = 1;
    }
    const Vec3<float> e0 = instance.transformPoint(corner(triangle, first));
    const Vec3<float> d = instance.transformVector(sub(corner(triangle, second), corner(triangle, first)));
    const float l = length(d);
    if (!finitePositive(l)) {
        return;
    }
    const Vec3<float> dHat = mul(d, 1.0f / l);
    const Vec3<float> g = instance.transformPoint(triangle.interpolatePosition(0.33333334f, 0.33333334f));
    const Vec3<float> toP = sub(position, e0);
    const Vec3<float> toG = sub(g, e0);
    // From here the work is in two coordinates: t runs along the edge from its first corner and h
    // is the height above it, for the point (P) and the centroid (G).
    const float tP = dot(dHat, toP);
    const float tG = dot(dHat, toG);
    const float hP = length(sub(toP, mul(dHat, tP)));
    const Vec3<float> hGVector = sub(toG, mul(dHat, tG));
    const float hG = length(hGVector);
    // Without a finite height of the centroid over the edge there is no
    // direction to move in.
    if (!finitePositive(hG)) {
        return;
    }
    // Fades the move with height: 1 for a point on the edge, 0 at the height of the centroid. A
    // point at height 1 under a centroid at height 3 gets 2/3.
    const float s = (hG - hP) / hG;
    float room;
    // The room is how far the point can rise before it meets the line from the nearer end of the
    // edge to the centroid. With tG = 4, hG = 2, tP = 2 and hP = 0.5, that line is 1 high above
    // the point and the room is 0.5.
    if (tG > tP && tG != 0.0f) {
        room = (tP / tG) * hG - hP;
    } else if (l - tG != 0.0f) {
        room = ((l - tP) / (l - tG)) * hG - hP;
    } else {
        room = hG;
    }
    const Vec3<float> n = normalized(hGVector);
    // The rise stops at that line, and what is left of the bias is spent towards the centroid.
    // With bias 0.8, room 0.5 and s = 0.75 the point rises 0.375 and then moves 0.3 towards g.
    const float m = room <= bias ? room : bias;
    position = add(position, mul(n, m * s));
    if (room < bias) {
        position = add(position, mul(normalized(sub(g, position)), bias - room));
    }
}

bool TexBakeSampleGenerator::sampleTexel(const SampleRequest& request, Ray& ray, ShadingIntersection& point,
    MeshSearchElement& element, Intersection& hit, PassThreadData& threadData) const
{
    const float w = float(resolution.x);
    const float h = float(resolution.y);
    const float px = request.x + 0.5f;
    const float py = request.y + 0.5f;
    const Vec2<float> query(px / w, py / h);
    Vec2<float> boxMin, boxMax;
    const bool withBox = settings.conservativeRasterization;
    if (withBox) {
        // The box is the whole texel square wherever the sample lies in it: request.x = 10.2 gives
        // px = 10.7 and a box from 10/w to 11/w.
        const float fx = std::floor(px);
        const float fy = std::floor(py);
        boxMin = Vec2<float>(fx / w, fy / h);
        boxMax = Vec2<float>((fx + 1.0f) / w, (fy + 1.0f) / h);
    }
    // Cleared before the lookup because element belongs to the caller and computeBarycentrics
    // decides by this flag.
    element.foundByTexelBox = false;
    MeshSearchCache uncached{};
    // Without thread scratch the search gets an empty cache that lasts for this call only.
    MeshSearchCache& cache = threadData.scratch ? *threadData.scratch : uncached;
    if (!meshSearch->lookup(query, element, cache, withBox ? &boxMin : nullptr, withBox ? &boxMax : nullptr)) {
        return miss(ray, hit);
    }
    Vec2<float> bary;
    // The request goes in without the half texel that the lookup needed, because
    // computeBarycentrics has already shifted the corners by that half.
    if (!computeBarycentrics(element, Vec2<float>(request.x, request.y), bary)) {
        return miss(ray, hit);
    }
    const float u = bary.x;
    const float v = bary.y;
    const Triangle& triangle = *element.triangle;
    const Instance& instance = *element.instance;
    const Shape* shape = triangle.getShape();
    // A material set on the instance takes precedence over the triangle's own.
    MaterialInterface* material = instance.material ? instance.material : triangle.getMaterial();

    // The texel's footprint on the surface.
    Vec2<float> duvdx(1.0f / w, 0.0f);
    Vec2<float> duvdy(0.0f, 1.0f / h);
    // The footprint steps are differences between UVs, so they are transformed as vectors, not as
    // points.
    if (element.uvTransform) {
        duvdx = element.uvTransform->applyToVector(duvdx);
        duvdy = element.uvTransform->applyToVector(duvdy);
    }
    Vec3<float> dPdx(0.0f, 0.0f, 0.0f), dPdy(0.0f, 0.0f, 0.0f);
    if (!triangle.computePositionDifferentials(dPdx, dPdy, duvdx, duvdy, int(element.uvSetIndex), instance.matrix)) {
        // A failed computation leaves a zero footprint, which also brings the edge bias length to
        // zero.
        dPdx = dPdy = Vec3<float>(0.0f, 0.0f, 0.0f);
    }
    ray.differential.dPdx = dPdx;
    ray.differential.dPdy = dPdy;
    ray.differential.dDdx = Vec3<float>(0.0f, 0.0f, 0.0f);
    ray.differential.dDdy = Vec3<float>(0.0f, 0.0f, 0.0f);

    Vec3<float> position = instance.transformPoint(triangle.interpolatePosition(u, v));
    if (settings.edgeBias > 0.0f) {
        applyEdgeBias(triangle, instance, u, v, dPdx, dPdy, position);
    }
    // Displaced elements are left out, as their position is taken from the micro triangle further
    // down.
    if (!element.displacement && surfaceOffsetFloor(position) > settings.bias) {
        // Where the rays' least distance off a surface exceeds the bias,
        // the point is put back onto its triangle, which the blend of the
        // corners misses there by more than that distance.
        Vec3<float> c0, c1, c2;
        triangle.getVertices(c0, c1, c2);
        // The geometric normal is used because the interpolated one may tilt away from the
        // triangle's plane.
        position = ontoPlane(position, instance.transformPoint(c0),
            normalized(instance.transformNormal(triangle.getGeometricNormal())));
    }

    Vec3<float> normal = normalized(instance.transformNormal(triangle.interpolateNormal(u, v)));
    Vec3<float> tangent = normalized(instance.transformVector(triangle.interpolateTangent(element.tangentSetIndex, u, v)));
    Vec3<float> bitangent =
        normalized(instance.transformVector(triangle.interpolateBitangent(element.tangentSetIndex, u, v)));

    Vec3<float> geometric;
    float curvedOffset = 0.0f;
    if (element.displacement) {
        // The ray looks down on the surface from one unit along the normal. It serves the micro
        // triangle lookup only; its origin and direction are set again once the facing is known.
        ray.origin = add(position, normal);
        ray.direction = neg(normal);
        const float uv[2] = {u, v};
        IntersectDisplaceTriangle::getMicroTrianglePointNormal(ray, element.displacement, &instance, &triangle, uv,
            position, normal);
        // Read after the lookup, so that it is the micro triangle's normal and not the
        // interpolated one.
        geometric = normal;
    } else {
        geometric = instance.transformNormal(triangle.getGeometricNormal());
        // Only instances with this flag pay for the curved patch; for the others the offset stays
        // 0. It measures how far the smooth surface through the corner normals lies from the
        // point.
        if (instance.renderStats.mask & RF_SHADOW_BIAS) {
            PNTriangle patch;
            patch.setup(corner(triangle, 0), corner(triangle, 1), corner(triangle, 2), triangle.getVertexNormal(0),
                triangle.getVertexNormal(1), triangle.getVertexNormal(2));
            const float barycentric[2] = {u, v};
            const float offset = patch.evaluateOffset(barycentric);
            const Vec3<float> curved =
                instance.transformPoint(add(triangle.interpolatePosition(u, v), mul(normal, offset)));
            curvedOffset = length(sub(curved, position));
        }
    }

    Vec3<float> uvTangent, uvBitangent;
    triangle.computeUVTangents(uvTangent, uvBitangent, element.tangentSetIndex, settings.tsOddUVFlipping);
    uvTangent = normalized(instance.transformVector(uvTangent));
    uvBitangent = normalized(instance.transformVector(uvBitangent));
    geometric = normalized(geometric);
    meshificator::repairTangentFrame(normal, tangent, bitangent, settings.tsIntersectionOrthogonalization,
        settings.tsIntersectionNormalization);

    // Facing.
    Vec3<float> eye(0.0f, 0.0f, 0.0f);
    // Without a camera the eye stays at the origin, and facing and ray are worked out from there.
    if (camera) {
        const float* c = camera->getPosition();
        eye = Vec3<float>(c[0], c[1], c[2]);
    }
    const Vec3<float> view = sub(position, eye);
    // Positive when the normal points towards the eye. The view vector is not normalized, so the
    // value grows with distance: an eye at the origin, a point at (0,0,5) and a normal of (0,0,-1)
    // give 5.
    float facing = -dot(normal, view);
    if (settings.normalDirection == NormalDirectionType::Back ||
        (settings.normalDirection == NormalDirectionType::Camera && facing < 0.0f)) {
        // Both normals turn together so that they stay on the same side, and facing changes sign
        // with them for the test below.
        normal = neg(normal);
        geometric = neg(geometric);
        facing = -facing;
    }
    // The small margin keeps surfaces seen edge-on. In Camera mode the flip above has already made
    // facing non-negative, so this rejects texels only in the other modes.
    if (settings.viewDependent && facing < -0.001f) {
        return miss(ray, hit);
    }

    ray.type = RAY_PRIMARY;
    float rayLength;
    // Either way origin + direction * rayLength lands on position. The first form views each point
    // straight along its normal from one unit away, the second views it from the eye.
    if (settings.orthoRefl) {
        ray.origin = add(position, normal);
        ray.direction = neg(normal);
        rayLength = 1.0f;
    } else {
        ray.origin = eye;
        ray.direction = normalized(view);
        rayLength = length(view);
    }

    hit.t = rayLength;
    hit.u = u;
    hit.v = v;
    hit.primitive = &triangle;
    hit.instance = &instance;
    hit.intersectable = nullptr;
    hit.hasNormal = 0;

    IntersectionExtraData* frame = threadData.extraDataManager ? threadData.extraDataManager->allocate(&instance)
                                                               : nullptr;
    if (frame) {
        const uint32_t sets = shape && shape->vertexList ? std::min(4u, shape->vertexList->getUVSetCount()) : 0u;
        // A negative slot count is raised to 0 before the cast, as -1 would turn into over four
        // billion slots.
        const uint32_t slots = uint32_t(std::max(frame->layout->getUVSlotCount(), 0));
        unsigned char* block = frame->getBlock();
        // UV set 0 travels in the point itself, so set k is stored in slot k - 1. Three sets and
        // two slots put set 1 in slot 0 and set 2 in slot 1.
        for (uint32_t k = 1; k < sets && k - 1 < slots; ++k) {
            const Vec2<float> uvk = triangle.interpolateUV(k, u, v);
            std::memcpy(block + (k - 1) * IntersectionExtraDataLayout::UV_SLOT_BYTES, &uvk, sizeof(uvk));
        }
        const uint32_t uvSet = element.uvSetIndex;
        writeEntry(frame, bakeUVSetIndexSlot, &uvSet, sizeof(uvSet));
        // Null when the element has no UV transform. The string stays owned by the transform, so a
        // reader may use the pointer only while that lives.
        const std::string* name = element.uvTransform ? &element.uvTransform->name : nullptr;
        writeEntry(frame, targetBakeShapeSlot, &name, sizeof(name));
    }

    // Only this point's copy of the flags loses the two side bits; the instance keeps its mask.
    const uint32_t renderFlags = instance.renderStats.mask & ~uint32_t(RF_DOUBLE_SIDED | RF_OPPOSITE);
    const uint8_t shaderFlag = (material && material->surfaceShader && material->surfaceShader->opaque) ? 1 : 0;
    point = ShadingIntersection(true, rayLength, position, normal, triangle.interpolateUV(0, u, v), geometric,
        material, &triangle, nullptr, &instance, Vec2<float>(u, v), &renderFlags, tangent, bitangent, uvTangent,
        uvBitangent, frame, curvedOffset, shaderFlag);
    point.rasterPosition = Vec2<float>(request.x, request.y);
    point.color = triangle.interpolateColor(u, v);
    // Written last because the entry is a byte copy: a field of point set after this would be
    // missing from the record the passes read.
    writeEntry(frame, targetIntersectionSlot, &point, sizeof(point));

    ray.seedWord = request.sequenceIndex;
    return true;
}

} // namespace zr
