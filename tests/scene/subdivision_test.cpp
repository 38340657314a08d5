/*
 * Checks how a displacement shader turns one triangle into many, from the smooth patch up to a
 * finished mesh. The tests feed a flat triangle and a constant displacement to the subdivider, so
 * the height, count and area of the leaves follow from simple arithmetic. Settings are written to
 * the shader's fields before the subdivider runs. The mesh builder test takes the same path
 * through addTriangle and then builds a shape from the result.
 */
#include "scene/displacementshaderinterface.h"
#include "scene/meshificator.h"
#include "scene/pntriangle.h"
#include "scene/shape.h"
#include "scene/transform.h"
#include "scene/trianglesubdivider.h"
#include "scenetest.h"

#include <memory>

using namespace zr;
using scenetest::expectVec;

namespace {

// A constant displacement d, counting its lookups.
struct ConstantDisplacement : DisplacementShaderInterface {
    explicit ConstantDisplacement(float d) : distance(d) {}
    float displacementAt(const Vec2<float>&, const Vec2<float>& dx, const Vec2<float>& dy,
        const Vec3<float>&) const override
    {
        ++lookups;
        // Records whether the uv steps passed in are exactly 0.01 along each axis. Each lookup
        // overwrites it, so a test sees the state of the last one.
        footprint = dx.x == 0.01f && dx.y == 0.0f && dy.x == 0.0f && dy.y == 0.01f;
        return distance;
    }
    float distance;
    // Mutable because displacementAt is const.
    mutable int lookups = 0;
    mutable bool footprint = false;
};

// A right triangle in the plane z = 0 with uvs equal to x and y and all normals along z. At the
// default size its area is 0.5, and any z in the output comes from displacement.
SubdivisionInput flatInput(float size = 1.0f)
{
    SubdivisionInput input;
    const Vec3<float> p[3] = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
    for (int k = 0; k < 3; ++k) {
        input.positions[k] = p[k];
        input.normals[k] = Vec3<float>(0, 0, 1);
        input.uvs[k] = Vec2<float>(p[k].x, p[k].y);
    }
    return input;
}

} // namespace

TEST(PNTriangle, Offsets)
{
    PNTriangle flat;
    const Vec3<float> up(0, 0, 1);
    // With all three normals perpendicular to the plane the patch coincides with the triangle, so
    // its offset is zero even at the centre.
    flat.setup({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, up, up, up);
    const float centre[2] = {1.0f / 3, 1.0f / 3};
    EXPECT_NEAR(flat.evaluateOffset(centre), 0.0f, 1e-6f);

    // Normals leaning outwards make the patch bulge along them; leaning
    // inwards puts it behind the triangle. Corners stay on the triangle.
    const float s = 0.5f;
    // The normals are not of unit length. This one leans away from the other two corners.
    const Vec3<float> n0(-s, -s, 1);
    PNTriangle bulge, dent;
    bulge.setup({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, n0, Vec3<float>(s, 0, 1), Vec3<float>(0, s, 1));
    dent.setup({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, Vec3<float>(s, s, 1), Vec3<float>(-s, 0, 1), Vec3<float>(0, -s, 1));
    // The margin of 0.01 makes the test ask for a real bulge with the right sign, not for rounding
    // noise.
    EXPECT_GT(bulge.evaluateOffset(centre), 0.01f);
    EXPECT_LT(dent.evaluateOffset(centre), -0.01f);
    // The parameter pairs of the three corners.
    const float corners[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& c : corners) {
        EXPECT_NEAR(bulge.evaluateOffset(c), 0.0f, 1e-6f);
    }
}

TEST(TriangleSubdivider, DepthAndEdgeLimits)
{
    struct Case {
        const char* what;
        uint32_t maxDepth;
        float minEdgeLength;
        float flatness;
        size_t leaves;
    };
    // Each level splits a triangle into four, so depth 1 gives 4 leaves and depth 2 gives 16. A
    // minimum edge of 10 exceeds the longest edge, about 1.41, and stops the split at once.
    // Flatness 1 folds the flat splits back into one leaf, while flatness 0 keeps them although
    // the surface is just as flat.
    const Case cases[] = {
        {"depth 0", 0, 0.0f, 0.0f, 1},
        {"all edges short", 4, 10.0f, 0.0f, 1},
        {"depth 1", 1, 0.0f, 0.0f, 4},
        {"depth 2", 2, 0.0f, 0.0f, 16},
        {"flat: every split collapses", 3, 0.0f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConstantDisplacement shader(0.5f);
        shader.maxDepth = c.maxDepth;
        shader.minEdgeLength = c.minEdgeLength;
        shader.flatness = c.flatness;
        TriangleSubdivider subdivider(shader);
        // The nodes are borrowed, not deleted here, and are read while the subdivider is still
        // alive.
        std::vector<const SubdivisionNode*> leaves;
        subdivider.subdivide(flatInput(), leaves, true, nullptr);
        ASSERT_EQ(leaves.size(), c.leaves);
        EXPECT_TRUE(shader.footprint);
        double area = 0.0;
        for (const SubdivisionNode* leaf : leaves) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_FLOAT_EQ(leaf->positions[k].z, 0.5f); // displaced along the normal
                expectVec(leaf->normals[k], 0, 0, 1);        // faceted
            }
            const Vec3<float>& a = leaf->positions[0];
            const Vec3<float>& b = leaf->positions[1];
            const Vec3<float>& d = leaf->positions[2];
            // Half the z component of the edges' cross product, a signed area. A leaf wound the
            // other way would subtract, so the sum catches flipped leaves as well as gaps: 16
            // leaves of 1/32 give 0.5.
            area += 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
        }
        EXPECT_NEAR(area, 0.5, 1e-6); // the leaves tile the triangle
    }
}

TEST(TriangleSubdivider, WorksInWorldSpaceAndComesBack)
{
    ConstantDisplacement shader(1.0f);
    shader.maxDepth = 1;
    Transform scale("doubled", scenetest::scaling(2, 2, 2));
    TriangleSubdivider subdivider(shader);
    std::vector<const SubdivisionNode*> leaves;
    // Input and leaves are in object space. A corner at z = 0 is moved to 1 in world space, and
    // halving on the way back gives 0.5.
    subdivider.subdivide(flatInput(), leaves, true, &scale);
    ASSERT_EQ(leaves.size(), 4u);
    // One world unit of displacement is half a unit in object space.
    for (const SubdivisionNode* leaf : leaves) {
        EXPECT_FLOAT_EQ(leaf->positions[0].z, 0.5f);
    }
}

TEST(Meshificator, SubdividesWithADisplacementShader)
{
    ConstantDisplacement shader(0.25f);
    shader.mode = 1;
    shader.maxDepth = 1;
    meshificator builder(false, false, true, true, true, 1, 0.001f, nullptr, &shader);
    SubdivisionInput input = flatInput();
    // Depth 1 turns the single input triangle into four, each with its own material entry.
    builder.addTriangle(input.positions, input.normals, input.uvs, nullptr, nullptr, nullptr);
    EXPECT_EQ(builder.triangleMaterials.size(), 4u);
    const Vec3<float> tangents[3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    builder.addTriangleWithTangents(input.positions, input.normals, tangents, tangents, input.uvs, nullptr, nullptr,
        nullptr);
    EXPECT_EQ(builder.triangleMaterials.size(), 4u); // dropped while subdividing
    std::vector<std::string> names;
    std::unique_ptr<Shape> shape(builder.build("displaced", names, 0));
    ASSERT_TRUE(shape);
    // Four triangles have 12 corners, but equal ones are shared: three original corners and three
    // edge midpoints.
    EXPECT_EQ(shape->vertexList->getVertexCount(), 6u);
    // The whole surface was lifted by 0.25, so even the lowest point is there.
    EXPECT_FLOAT_EQ(shape->bounds.min.z, 0.25f);
}

// The clamp applies only with the point-normal patch, and noClamp lifts it.
TEST(TriangleSubdivider, ClampOnlyWithThePatch)
{
    struct Case {
        uint8_t smooth, noClamp;
        float z;
    };
    // The displacement of 5 lies outside the clamp range of -1 to 1. The input is flat, so the
    // patch adds no offset of its own and z shows directly whether the clamp was applied.
    const Case cases[] = {{0, 0, 5.0f}, {1, 0, 1.0f}, {1, 1, 5.0f}};
    for (const Case& c : cases) {
        ConstantDisplacement shader(5.0f);
        shader.smooth = c.smooth;
        shader.noClamp = c.noClamp;
        shader.clampMin = -1.0f;
        shader.clampMax = 1.0f;
        TriangleSubdivider subdivider(shader);
        std::vector<const SubdivisionNode*> leaves;
        subdivider.subdivide(flatInput(), leaves, true, nullptr);
        ASSERT_EQ(leaves.size(), 1u);
        // On failure the two digits name the case, smooth first and noClamp second.
        EXPECT_FLOAT_EQ(leaves[0]->positions[1].z, c.z) << int(c.smooth) << int(c.noClamp);
    }
}

// One long edge: the node splits, the long edge's midpoint is displaced
// from the input triangle, the short edges' midpoints are plain averages.
TEST(TriangleSubdivider, ShortEdgesGetPlainMidpoints)
{
    ConstantDisplacement shader(0.5f);
    shader.maxDepth = 1;
    // Of the three edges only edge 01 reaches 1.5, and that one long edge is enough to split the
    // node into four.
    shader.minEdgeLength = 1.5f;
    SubdivisionInput input = flatInput();
    input.positions[1] = Vec3<float>(2, 0, 0); // edge 01 is 2 long, edge 20 is 1 long
    input.positions[2] = Vec3<float>(1, 1, 0); // edge 12 is about 1.41 long
    TriangleSubdivider subdivider(shader);
    std::vector<const SubdivisionNode*> leaves;
    subdivider.subdivide(input, leaves, true, nullptr);
    ASSERT_EQ(leaves.size(), 4u);
    // The test relies on the child order, in which the centre triangle comes last.
    const SubdivisionNode* centre = leaves[3]; // corners m01, m12, m20
    expectVec(centre->positions[0], 1, 0, 0.5f); // displaced from the flat input
    // The displaced corners (2, 0, 0.5) and (1, 1, 0.5) average to this point.
    expectVec(centre->positions[1], 1.5f, 0.5f, 0.5f); // average of displaced corners
    expectVec(centre->positions[2], 0.5f, 0.5f, 0.5f);
}
