/*
 * Checks a vertex list from construction to reading back: what its arrays hold, how precisely, and
 * what the getters return for data the list was built without. The constructor's arguments are the
 * vertex count, the UV set count, the size of the source vertex map and whether there are colours.
 * A count of zero vertices overrides the other three. Where messages matter, a LogCapture is
 * created just before the getters under test, and its whole text is compared.
 */
#include "scene/vertexlist.h"
#include "scenetest.h"

using namespace zr;

TEST(VertexList, EmptyListHasNoArraysWhateverItAskedFor)
{
    VertexList list(0, 2, 5, true);
    EXPECT_EQ(list.getVertexCount(), 0u);
    EXPECT_EQ(list.getUVSetCount(), 0u);
    EXPECT_EQ(list.getSourceVertexMap(), nullptr);
    scenetest::LogCapture log;
    const Vec2<float>& uv = list.getUV(0, 3);
    EXPECT_EQ(uv, Vec2<float>(0.0f, 0.0f));
    EXPECT_EQ(list.getTangent(0, 1), Vec3<float>(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(log.text(), "");
}

TEST(VertexList, NormalsAndFramesAreStoredAsHalfFloats)
{
    VertexList list(2, 1, 0, false);
    list.setVertex(1, Vec3<float>(0.1f, 0.2f, 0.3f), Vec3<float>(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(list.getPosition(1), Vec3<float>(0.1f, 0.2f, 0.3f)); // positions stay floats
    // A half float keeps 11 significant bits, so each value lands on the nearest step of its
    // range: 0.1 lies between 1/16 and 1/8, where the step is 1/16384, and 0.1 * 16384 = 1638.4
    // becomes 1638 / 16384 = 0.0999755859375. The decimals here are exact, so plain equality
    // works.
    EXPECT_EQ(list.getNormal(1), Vec3<float>(0.0999755859375f, 0.199951171875f, 0.300048828125f));
    list.setUVFrame(1, 0, Vec2<float>(0.1f, 0.7f), Vec3<float>(0.1f, 0, 0), Vec3<float>(0, 0.3f, 0));
    EXPECT_EQ(list.getUV(1, 0), Vec2<float>(0.1f, 0.7f));
    EXPECT_EQ(list.getTangent(1, 0), Vec3<float>(0.0999755859375f, 0, 0));
    EXPECT_EQ(list.getBitangent(1, 0), Vec3<float>(0, 0.300048828125f, 0));
    EXPECT_EQ(list.getPosition(0), Vec3<float>(0, 0, 0));
}

TEST(VertexList, MissingSetsFallBackWithDebugMessages)
{
    VertexList list(3, 2, 0, false);
    list.setUVFrame(2, 0, Vec2<float>(0.25f, 0.5f), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
    scenetest::LogCapture log;
    // Set 2 is one past the end, and the UV comes from set 0 instead, while tangents and
    // bitangents fall back to zero.
    EXPECT_EQ(list.getUV(2, 2), Vec2<float>(0.25f, 0.5f));
    EXPECT_EQ(list.getTangent(2, 5), Vec3<float>(0, 0, 0));
    EXPECT_EQ(list.getBitangent(2, uint64_t(-1)), Vec3<float>(0, 0, 0));
    EXPECT_EQ(log.text(),
        "[DEBUG]    Accessing uvset 2 on vertexlist with only 2 sets!\n"
        "[DEBUG]    Accessing tangentset 5 on vertexlist with only 2 sets!\n"
        "[DEBUG]    Accessing bitangentset -1 on vertexlist with only 2 sets!\n");
}

TEST(VertexList, ColoursOnlyWhenBuiltWithThem)
{
    VertexList list(2, 0, 0, true);
    list.setColor(1, Color(0.5f, 0.25f, 1.0f, 0.75f));
    EXPECT_EQ(list.getColor(1), Color(0.5f, 0.25f, 1.0f, 0.75f));
    // Building again frees everything; without colours they read as zero.
    list.build(4, 1, 0, false);
    EXPECT_EQ(list.getVertexCount(), 4u);
    EXPECT_EQ(list.getUVSetCount(), 1u);
    EXPECT_EQ(list.getColor(1), Color(0, 0, 0, 0));
}

TEST(VertexList, UVSetNames)
{
    VertexList list(1, 3, 0, false);
    EXPECT_EQ(list.findUVSet("map1"), VertexList::NO_UV_SET);
    list.setUVSetName(1, "map1");
    ASSERT_EQ(list.getUVSetNames().size(), 3u);
    EXPECT_EQ(list.getUVSetNames()[0], "");
    EXPECT_EQ(list.getUVSetNames()[1], "map1");
    EXPECT_EQ(list.getUVSetNames()[2], "");
    list.setUVSetName(2, "map1");
    EXPECT_EQ(list.findUVSet("map1"), 1u); // the lower of two equal names
    EXPECT_EQ(list.findUVSet("map"), VertexList::NO_UV_SET); // no prefix match
    EXPECT_EQ(list.findUVSet("Map1"), VertexList::NO_UV_SET);
}

TEST(VertexList, SourceVertexMap)
{
    VertexList without(2, 0, 0, false);
    without.setSourceVertex(0, 1);
    EXPECT_EQ(without.getSourceVertexMap(), nullptr);

    VertexList list(2, 0, 3, false);
    ASSERT_NE(list.getSourceVertexMap(), nullptr);
    list.setSourceVertex(2, 1);
    list.setSourceVertex(7, 0); // beyond the map: ignored
    // The map is indexed by source vertex and holds list vertices; entries that were not set stay
    // NO_VERTEX.
    const std::vector<uint32_t> expected = {VertexList::NO_VERTEX, VertexList::NO_VERTEX, 1};
    EXPECT_EQ(*list.getSourceVertexMap(), expected);
}
