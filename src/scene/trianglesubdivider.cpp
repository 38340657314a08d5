/*
 * Builds a tree of triangles for one input, then reads the result off its leaves. subdivide moves
 * the input to world space if asked, displaces the three corners, and lets split grow the tree,
 * flatten prune it and collectLeaves gather what remains. Interpolation starts from the
 * undisplaced input, located by a Tag that holds a vertex's barycentric position in the root
 * triangle, while edge lengths and flatness are measured on displaced positions. The order
 * matters: the smooth patch must be set up before a displacement is evaluated, and leaves may be
 * gathered only once pruning is over.
 */
#include "scene/trianglesubdivider.h"

#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/pntriangle.h"
#include "scene/transform.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zr {

using namespace vecops;

namespace {

// A zero vector is returned unchanged, which avoids a division by zero.
Vec3<float> unit(const Vec3<float>& v)
{
    const float s = dot(v, v);
    return s > 0.0f ? mul(v, 1.0f / std::sqrt(s)) : v;
}

float length(const Vec3<float>& v)
{
    return std::sqrt(dot(v, v));
}

// Declared without a general definition, so using it with a type other than the two specialised
// below fails at link time.
template <class T>
T barycentric(const T& a, const T& b, const T& c, float u, float v);

template <>
Vec3<float> barycentric(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c, float u, float v)
{
    return blend(a, b, c, u, v);
}

template <>
Vec2<float> barycentric(const Vec2<float>& a, const Vec2<float>& b, const Vec2<float>& c, float u, float v)
{
    const float w = 1.0f - u - v;
    return {a.x * w + b.x * u + c.x * v, a.y * w + b.y * u + c.y * v};
}

} // namespace

// The shader is held by reference and must outlive the subdivider. Its unsigned depth is capped at
// INT_MAX, because a larger value could turn negative as an int and split would stop at the root.
TriangleSubdivider::TriangleSubdivider(const DisplacementShaderInterface& shader_)
    : shader(shader_), maxDepth(int(std::min<uint32_t>(shader_.maxDepth, INT_MAX))),
      minEdgeLength(shader_.minEdgeLength), flatness(shader_.flatness)
{
    if (shader.smooth) {
        pnTriangle.reset(new PNTriangle());
    }
}

// Defined here because the header only forward-declares PNTriangle, and unique_ptr needs the
// complete type to delete it.
TriangleSubdivider::~TriangleSubdivider() = default;

// The clamp limits the sum of shader displacement and smooth offset, and applies only in smooth
// mode; otherwise the shader's value is returned as it is. If clampMin exceeds clampMax, clampMax
// wins.
float TriangleSubdivider::displacementAt(const Vec2<float>& uv, const Vec3<float>& position, const Tag& tag) const
{
    float d = shader.displacementAt(uv, Vec2<float>(0.01f, 0.0f), Vec2<float>(0.0f, 0.01f), position);
    if (pnTriangle) {
        const float b[2] = {tag.u, tag.v};
        d += pnTriangle->evaluateOffset(b);
        if (!shader.noClamp) {
            d = std::min(shader.clampMax, std::max(shader.clampMin, d));
        }
    }
    return d;
}

void TriangleSubdivider::subdivide(const SubdivisionInput& triangle, std::vector<const SubdivisionNode*>& leaves,
    bool transformBack, const Transform* transform)
{
    // Frees the previous tree, so leaf pointers handed out by an earlier call dangle from here on.
    root.reset();
    SubdivisionInput input = triangle;
    if (transform) {
        // Normals go through the inverse transpose, which keeps them perpendicular to the surface
        // under non-uniform scale. The way back below uses the plain transpose, the inverse
        // transpose of the inverse matrix.
        const Mtx4<float> normalToWorld = transposed(transform->inverseMatrix);
        for (int k = 0; k < 3; ++k) {
            input.positions[k] = applyPoint(transform->matrix, input.positions[k]);
            input.normals[k] = unit(applyVector(normalToWorld, input.normals[k]));
        }
    }
    if (pnTriangle) {
        pnTriangle->setup(input.positions[0], input.positions[1], input.positions[2], input.normals[0],
            input.normals[1], input.normals[2]);
    }
    const Tag tags[3] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    root.reset(new SubdivisionNode());
    for (int k = 0; k < 3; ++k) {
        const float d = displacementAt(input.uvs[k], input.positions[k], tags[k]);
        root->positions[k] = add(input.positions[k], mul(input.normals[k], d));
        root->normals[k] = input.normals[k];
        root->uvs[k] = input.uvs[k];
    }
    split(*root, input, tags, 0);
    if (flatness > 0.0f && !root->isLeaf()) {
        flatten(*root);
    }
    // The caller's vector may already hold other leaves; only those appended from this index on
    // are carried back.
    const size_t first = leaves.size();
    collectLeaves(*root, leaves);
    if (transform && transformBack) {
        const Mtx4<float> normalToObject = transposed(transform->matrix);
        for (size_t i = first; i < leaves.size(); ++i) {
            SubdivisionNode* leaf = const_cast<SubdivisionNode*>(leaves[i]);
            for (int k = 0; k < 3; ++k) {
                leaf->positions[k] = applyPoint(transform->inverseMatrix, leaf->positions[k]);
                leaf->normals[k] = unit(applyVector(normalToObject, leaf->normals[k]));
            }
        }
    }
}

// On a long edge the vertex is rebuilt from the undisplaced input, so displacement does not pile
// up from level to level. On an edge no longer than minEdgeLength it is the plain average of the
// displaced ends, with no shader call.
void TriangleSubdivider::computeMidpoint(const SubdivisionNode& node, const SubdivisionInput& input, int i, int j,
    const Tag& tag, Vec3<float>& position, Vec3<float>& normal, Vec2<float>& uv) const
{
    if (length(sub(node.positions[j], node.positions[i])) > minEdgeLength) {
        position = barycentric(input.positions[0], input.positions[1], input.positions[2], tag.u, tag.v);
        normal = unit(barycentric(input.normals[0], input.normals[1], input.normals[2], tag.u, tag.v));
        uv = barycentric(input.uvs[0], input.uvs[1], input.uvs[2], tag.u, tag.v);
        position = add(position, mul(normal, displacementAt(uv, position, tag)));
    } else {
        position = mul(add(node.positions[i], node.positions[j]), 0.5f);
        normal = unit(mul(add(node.normals[i], node.normals[j]), 0.5f));
        uv = Vec2<float>((node.uvs[i].x + node.uvs[j].x) / 2.0f, (node.uvs[i].y + node.uvs[j].y) / 2.0f);
    }
}

// Stops at maxDepth or when all three edges are short; one long edge is enough to split the whole
// node. A maxDepth of 2 gives at most 16 leaves.
void TriangleSubdivider::split(SubdivisionNode& node, const SubdivisionInput& input, const Tag tags[3], int depth)
{
    if (depth >= maxDepth) {
        return;
    }
    const float l01 = length(sub(node.positions[1], node.positions[0]));
    const float l12 = length(sub(node.positions[2], node.positions[1]));
    const float l20 = length(sub(node.positions[0], node.positions[2]));
    if (l01 < minEdgeLength && l12 < minEdgeLength && l20 < minEdgeLength) {
        return;
    }
    const Tag mid[3] = {{(tags[0].u + tags[1].u) / 2.0f, (tags[0].v + tags[1].v) / 2.0f},
        {(tags[1].u + tags[2].u) / 2.0f, (tags[1].v + tags[2].v) / 2.0f},
        {(tags[2].u + tags[0].u) / 2.0f, (tags[2].v + tags[0].v) / 2.0f}};
    Vec3<float> mp[3], mn[3];
    Vec2<float> muv[3];
    computeMidpoint(node, input, 0, 1, mid[0], mp[0], mn[0], muv[0]);
    computeMidpoint(node, input, 1, 2, mid[1], mp[1], mn[1], muv[1]);
    computeMidpoint(node, input, 2, 0, mid[2], mp[2], mn[2], muv[2]);

    node.children.reset(new SubdivisionNode[4]);
    // Corner sources: 0..2 the node's corners, 3..5 the midpoints 01, 12, 20.
    const int layout[4][3] = {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}};
    const Tag allTags[6] = {tags[0], tags[1], tags[2], mid[0], mid[1], mid[2]};
    // Shared vertices are copied from one source, so siblings meet exactly. Each layout row keeps
    // the parent's winding, on which the face normals of collectLeaves depend.
    for (int c = 0; c < 4; ++c) {
        SubdivisionNode& child = node.children[c];
        Tag childTags[3];
        for (int k = 0; k < 3; ++k) {
            const int s = layout[c][k];
            child.positions[k] = s < 3 ? node.positions[s] : mp[s - 3];
            child.normals[k] = s < 3 ? node.normals[s] : mn[s - 3];
            child.uvs[k] = s < 3 ? node.uvs[s] : muv[s - 3];
            childTags[k] = allTags[s];
        }
        split(child, input, childTags, depth + 1);
    }
}

// Works bottom-up, so children that collapse into leaves can let their parent collapse too. The
// node must have children.
void TriangleSubdivider::flatten(SubdivisionNode& node)
{
    for (int c = 0; c < 4; ++c) {
        if (!node.children[c].isLeaf()) {
            flatten(node.children[c]);
        }
    }
    const SubdivisionNode& centre = node.children[3];
    // The centre child's corners are the midpoints m01, m12, m20.
    const auto distance = [](const Vec3<float>& m, const Vec3<float>& a, const Vec3<float>& b) {
        const Vec3<float> edge = sub(b, a);
        // Distance of m from the line through a and b: for a = (0,0,0), b = (2,0,0), m = (1,0.1,0)
        // it is 0.2 / 2 = 0.1. A zero-length edge gives NaN, which fails the tests against
        // flatness and so counts as not flat.
        return length(cross(sub(m, a), edge)) / length(edge);
    };
    const float d[3] = {distance(centre.positions[0], node.positions[0], node.positions[1]),
        distance(centre.positions[1], node.positions[1], node.positions[2]),
        distance(centre.positions[2], node.positions[2], node.positions[0])};
    bool allLeaves = true;
    for (int c = 0; c < 4; ++c) {
        allLeaves = allLeaves && node.children[c].isLeaf();
    }
    if (allLeaves && flatness > d[0] && flatness > d[1] && flatness > d[2]) {
        node.children.reset();
        return;
    }
    // Per edge: the children holding its midpoint, and the corner slot of
    // the midpoint in each of them.
    const int holders[3][3][2] = {{{0, 1}, {1, 0}, {3, 0}}, {{1, 2}, {2, 1}, {3, 1}}, {{0, 2}, {2, 0}, {3, 2}}};
    const int ends[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        if (!(flatness > d[e])) {
            continue;
        }
        // A split child has descendants with their own copies of the midpoint. Moving it only here
        // would open a crack, so the edge is straightened only when all three holders are leaves.
        bool leaves = true;
        for (const auto& h : holders[e]) {
            leaves = leaves && node.children[h[0]].isLeaf();
        }
        if (!leaves) {
            continue;
        }
        const Vec3<float> straight = mul(add(node.positions[ends[e][0]], node.positions[ends[e][1]]), 0.5f);
        for (const auto& h : holders[e]) {
            node.children[h[0]].positions[h[1]] = straight;
        }
    }
}

void TriangleSubdivider::collectLeaves(SubdivisionNode& node, std::vector<const SubdivisionNode*>& leaves)
{
    if (!node.isLeaf()) {
        for (int c = 0; c < 4; ++c) {
            collectLeaves(node.children[c], leaves);
        }
        return;
    }
    // Replaces the interpolated normals by the face normal, so leaves are flat shaded. This has to
    // wait until now, as split still averages the interpolated ones on short edges.
    const Vec3<float> face = unit(cross(sub(node.positions[1], node.positions[0]), sub(node.positions[2],
        node.positions[0])));
    for (Vec3<float>& n : node.normals) {
        n = face;
    }
    leaves.push_back(&node);
}

} // namespace zr
