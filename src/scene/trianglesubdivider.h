// Displacement baked into the geometry: a triangle is split recursively into
// four at its edge midpoints, new vertices are displaced along the
// interpolated normal, and splits whose displaced surface stays flat are
// undone again.
#pragma once

#include "platform/vec.h"

#include <memory>
#include <vector>

namespace zr {

class DisplacementShaderInterface;
class PNTriangle;
class Transform;

// Three positions, normals and uvs, corner by corner.
struct SubdivisionInput {
    Vec3<float> positions[3];
    Vec3<float> normals[3];
    Vec2<float> uvs[3];
};

// One triangle of the subdivision tree. Children, with corners 0, 1, 2 and
// midpoints m01, m12, m20: (0, m01, m20), (m01, 1, m12), (m20, m12, 2),
// (m01, m12, m20).
struct SubdivisionNode {
    Vec3<float> positions[3];
    Vec3<float> normals[3];
    Vec2<float> uvs[3];
    std::unique_ptr<SubdivisionNode[]> children;

    bool isLeaf() const { return !children; }
};

class TriangleSubdivider {
public:
    explicit TriangleSubdivider(const DisplacementShaderInterface& shader);
    ~TriangleSubdivider();
    TriangleSubdivider(const TriangleSubdivider&) = delete;
    TriangleSubdivider& operator=(const TriangleSubdivider&) = delete;

    // Subdivides one triangle and appends its leaves, which stay owned by
    // the subdivider until the next call. With a transform the work is done
    // in its world space, and the leaves are carried back when transformBack
    // is set.
    void subdivide(const SubdivisionInput& triangle, std::vector<const SubdivisionNode*>& leaves,
        bool transformBack, const Transform* transform);

private:
    struct Tag {
        float u, v;
    };

    float displacementAt(const Vec2<float>& uv, const Vec3<float>& position, const Tag& tag) const;
    void split(SubdivisionNode& node, const SubdivisionInput& input, const Tag tags[3], int depth);
    void computeMidpoint(const SubdivisionNode& node, const SubdivisionInput& input, int i, int j, const Tag& tag,
        Vec3<float>& position, Vec3<float>& normal, Vec2<float>& uv) const;
    void flatten(SubdivisionNode& node);
    void collectLeaves(SubdivisionNode& node, std::vector<const SubdivisionNode*>& leaves);

    const DisplacementShaderInterface& shader;
    std::unique_ptr<PNTriangle> pnTriangle;
    std::unique_ptr<SubdivisionNode> root;
    int maxDepth;
    float minEdgeLength;
    float flatness;
};

} // namespace zr
