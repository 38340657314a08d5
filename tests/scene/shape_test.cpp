/*
 * Checks what a shape derives from its vertex list, index list and materials: bounds, primitives,
 * the specular flag and owned metadata. Most tests build the same four-vertex list, whose
 * positions, uvs, tangents and colours are simple functions of the vertex number, and pass it to a
 * create function. Expected values can therefore be worked out from the vertex numbers alone.
 * Rejected input is checked through a null result or a false return, in some cases together with
 * the captured log.
 */
#include "scene/materialinterface.h"
#include "scene/shape.h"
#include "scenetest.h"

#include <memory>

using namespace zr;

namespace {

// Four vertices with two uv sets and colours; vertex v at (v, 2v, -v).
VertexList* fourVertices()
{
    // Vertex numbers scale each attribute, so a value read from the wrong vertex or uv set shows
    // up as a different number.
    VertexList* list = new VertexList(4, 2, 0, true);
    for (uint32_t v = 0; v < 4; ++v) {
        const float f = float(v);
        list->setVertex(v, Vec3<float>(f, 2 * f, -f), Vec3<float>(0, 0, 1));
        // Quarters are exact in binary, which lets the uv bounds be compared with plain equality.
        list->setUVFrame(v, 0, Vec2<float>(f / 4, 1 - f / 4), Vec3<float>(f, 0, 0), Vec3<float>(0, 1, 0));
        list->setUVFrame(v, 1, Vec2<float>(10 + f, 20 - f), Vec3<float>(0, f, 0), Vec3<float>(0, 1, 0));
        list->setColor(v, Color(f, 0, 0, 1));
    }
    return list;
}

} // namespace

TEST(Shape, BoundsOfPositionsAndEveryUVSet)
{
    std::unique_ptr<Shape> shape(createTriangleShape("quad", fourVertices(), {0, 1, 2, 0, 2, 3}, {nullptr, nullptr}));
    ASSERT_TRUE(shape);
    // Vertex 3 at (3, 6, -3) supplies the largest x and y but the smallest z; vertex 0 supplies
    // the rest.
    scenetest::expectVec(shape->bounds.min, 0, 0, -3, 0);
    scenetest::expectVec(shape->bounds.max, 3, 6, 0, 0);
    ASSERT_EQ(shape->uvBounds.size(), 2u);
    Vec2<float> lo, hi;
    shape->getUVBounds(0, lo, hi);
    // In set 0 u rises from 0 to 0.75 while v falls from 1 to 0.25, so each bound mixes components
    // of two vertices.
    EXPECT_EQ(lo, Vec2<float>(0.0f, 0.25f));
    EXPECT_EQ(hi, Vec2<float>(0.75f, 1.0f));
    shape->getUVBounds(1, lo, hi);
    EXPECT_EQ(lo, Vec2<float>(10.0f, 17.0f));
    EXPECT_EQ(hi, Vec2<float>(13.0f, 20.0f));
    EXPECT_FALSE(shape->hasVertexMotion());
    EXPECT_EQ(shape->extraData.getUVSlotCount(), 1);
    EXPECT_EQ(shape->extraData.getRecordSlotCount(), 1);
    ASSERT_EQ(shape->triangles.size(), 2u);
    // Triangle 1 takes index entries 3 to 5, which are 0, 2, 3, so its last corner is vertex 3.
    EXPECT_EQ(shape->triangles[1].getVertexIndex(2), 3u);
    EXPECT_EQ(shape->triangles[1].getShape(), shape.get());
}

TEST(Shape, BadIndicesBuildNoShape)
{
    struct Case {
        std::vector<uint32_t> indices;
        size_t materials;
        const char* log;
    };
    // Index 4 is the first one past four vertices. The other two cases break the rule of three
    // indices per material: 4 against 3, and 3 against 6.
    const Case cases[] = {
        {{0, 1, 4}, 1, "[ERROR]    Mesh bad refers to vertex 4 beyond its 4 vertices\n"},
        {{0, 1, 2, 3}, 1, "[ERROR]    Mesh bad has 4 indices for 1 materials\n"},
        {{0, 1, 2}, 2, "[ERROR]    Mesh bad has 3 indices for 2 materials\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case lets the whole log be compared, so an extra message fails
        // too.
        scenetest::LogCapture log;
        // The vector is built from a count alone and holds that many null materials; only their
        // number matters here.
        EXPECT_EQ(createTriangleShape("bad", fourVertices(), c.indices, std::vector<MaterialInterface*>(c.materials)),
            nullptr);
        EXPECT_EQ(log.text(), c.log);
    }
    scenetest::LogCapture log;
    EXPECT_EQ(createPointShape("bad", fourVertices(), {0, 9}, nullptr), nullptr);
}

TEST(Shape, PointsAndSegments)
{
    VertexList* list = new VertexList(2, 0, 0, false);
    list->setVertex(1, Vec3<float>(1, 2, 3), Vec3<float>(0, 1, 0));
    std::unique_ptr<Shape> shape(createPointShape("points", list, {1, 0}, nullptr));
    ASSERT_EQ(shape->points.size(), 2u);
    // Points follow the index list {1, 0}, so the first point is vertex 1, the one set above.
    const Point& p = shape->points[0];
    EXPECT_EQ(p.getUVSetCount(), 1); // even without uv sets
    EXPECT_EQ(p.getPosition()[2], 3.0f);
    Vec3<float> n, a, b, c;
    p.getNormal(n);
    EXPECT_EQ(n, Vec3<float>(0, 1, 0));
    // A point has no three corners and no uv gradient, so both queries report failure.
    EXPECT_FALSE(p.getVertices(a, b, c));
    Vec2<float> dx, dy;
    EXPECT_FALSE(p.getUVDifferentials(dx, dy, a, b, 0, nullptr));

    std::unique_ptr<Shape> quad(createTriangleShape("quad", fourVertices(), {0, 1, 2}, {nullptr}));
    // The segment runs from vertex 1 to vertex 3. It reads the shape's vertex list directly, so it
    // can use vertex 3 although the triangle does not.
    const LineSegment segment(1, 3, 0.5f, 1.5f, nullptr, quad.get());
    EXPECT_FLOAT_EQ(segment.interpolateSegmentRadius(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(segment.interpolateSegmentRadius(1.0f), 1.5f);
    Vec3<float> tangent;
    segment.interpolateSegmentTangent(tangent, 0.0f);
    // This is the tangent of uv set 0 at vertex 1; at the other end it is (3, 0, 0), so the length
    // is kept, not normalised.
    EXPECT_EQ(tangent, Vec3<float>(1, 0, 0));
    segment.interpolateSegmentTangent(tangent, 1.0f);
    EXPECT_EQ(tangent, Vec3<float>(3, 0, 0));
    scenetest::expectVec(segment.interpolateSegmentPosition(0.5f), 2, 4, -2);
    // Halfway between red 1 at vertex 1 and red 3 at vertex 3.
    EXPECT_EQ(segment.interpolateSegmentColor(0.5f), Color(2, 0, 0, 1));
    // End 1 is vertex 3 with u = 3/4, and end 0 is vertex 1 with v = 1 - 1/4.
    EXPECT_FLOAT_EQ(segment.getVertexU(1), 0.75f);
    EXPECT_FLOAT_EQ(segment.getVertexV(0), 0.75f);
}

// A photon shader that stores nothing; only its flag matters here.
class TestPhotonShader : public PhotonShaderInterface {
public:
    using PhotonShaderInterface::PhotonShaderInterface;
    uint32_t scatterPhoton(ShaderContext&, PhotonRay&, PhotonMap&) const override { return 0; }
};

TEST(Shape, SpecularMaterials)
{
    TestPhotonShader diffuse("diffuse"), mirror("mirror");
    mirror.specular = true;
    MaterialInterface plain("plain", nullptr, &diffuse, nullptr);
    MaterialInterface shiny("shiny", nullptr, &mirror, nullptr);
    MaterialInterface bare("bare", nullptr, nullptr, nullptr);
    struct Case {
        std::vector<MaterialInterface*> materials;
        bool specular;
    };
    // A null material and a material without a photon shader both count as not specular, while one
    // specular material among the triangles is enough to set the flag.
    const Case cases[] = {
        {{&plain, nullptr}, false}, {{&bare, &shiny}, true}, {{nullptr, nullptr}, false}};
    for (const Case& c : cases) {
        std::unique_ptr<Shape> shape(createTriangleShape("s", fourVertices(), {0, 1, 2, 0, 2, 3}, c.materials));
        EXPECT_EQ(shape->anyTriangleFlag(), c.specular);
    }
}

TEST(Shape, MetaDataIsOwned)
{
    // Counts its own destructions through a pointer to a counter that outlives the shape.
    struct Record : ZRCTypeBase {
        Record(int* d) : ZRCTypeBase("ShapeGIOverrides"), deleted(d) {}
        ~Record() override { ++*deleted; }
        std::string toString() const override { return std::string(); }
        void accept(ZRCTypeVisitor&) override {}
        void accept(ZRCTypeVisitorConst&) const override {}
        ZRCTypeBase* clone() const override { return nullptr; }
        int* deleted;
    };
    int deleted = 0;
    {
        // The inner scope ends the shape's life before the counter is read. A count of 1 rules out
        // both a leak and a second delete.
        Shape shape("s", nullptr);
        Record* record = new Record(&deleted);
        shape.setMetaData("ShapeGIOverrides", record);
        EXPECT_EQ(shape.getMetaData("ShapeGIOverrides"), record);
        EXPECT_EQ(shape.getMetaData("other"), nullptr);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(VertexList, ImpossibleSizesFailCleanly)
{
    VertexList list(2, 1, 0, false);
    scenetest::LogCapture log;
    // 2^62 elements of four bytes each would take 2^64 bytes, which no longer fits in 64 bits, so
    // a plain product of the sizes would wrap round.
    EXPECT_FALSE(list.build(uint64_t(1) << 62, 1, 0, false));
    // The failed build also drops the two vertices the list held before.
    EXPECT_EQ(list.getVertexCount(), 0u);
    EXPECT_EQ(list.getUVSetCount(), 0u);
    EXPECT_NE(log.text().find("[ERROR]"), std::string::npos);
}
