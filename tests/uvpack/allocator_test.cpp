#include "uvpacktest.h"

#include "uvpack/allocator.h"
#include "uvpack/binpacker.h"

using namespace uvpacktest;

namespace {

// Places the first `perAtlas` shapes of each call (all with 0) and records
// the names it was given.
class RecordingPacker : public PackerBase {
public:
    explicit RecordingPacker(size_t perAtlas_) : perAtlas(perAtlas_) {}

    std::unique_ptr<PackedAtlas> pack(const std::vector<PackerShape*>& shapes,
        std::vector<PackerShape*>& rejected) override
    {
        std::vector<std::string> names;
        std::unique_ptr<PackedAtlas> atlas(new PackedAtlas);
        atlas->width = atlas->height = 16;
        for (size_t i = 0; i < shapes.size(); ++i) {
            names.push_back(shapes[i]->getName());
            if (perAtlas == 0 || i < perAtlas) {
                atlas->shapes.push_back(shapes[i]);
            } else {
                rejected.push_back(shapes[i]);
            }
        }
        groups.push_back(names);
        return atlas;
    }
    void reset() override { ++resets; }

    size_t perAtlas;
    std::vector<std::vector<std::string>> groups;
    int resets = 0;
};

// A unit chart whose world box is centred on (x, y, 0).
Instance* chartAt(ChartScene& charts, const std::string& name, float x, float y)
{
    return charts.square(name, 1.0f, Vec3<float>(x - 0.5f, y - 0.5f, 0.0f));
}

BoundingBox boundsOf(const ChartScene& charts)
{
    BoundingBox box;
    for (const Instance* i : charts.scene.instances) {
        box.extend(i->worldBox.min);
        box.extend(i->worldBox.max);
    }
    return box;
}

// Three 40 x 40 charts take an atlas each; an 80 x 4 one is wider than any
// empty atlas: both allocators fail once it is all that is left, after the
// other atlases were made, and keep none of them.
TEST(Allocators, AShapeNoEmptyAtlasTakesFailsThePacking)
{
    for (const bool spatial : {false, true}) {
        SCOPED_TRACE(spatial ? "spatial" : "simple");
        ChartScene charts;
        std::vector<std::unique_ptr<PackerShape>> shapes;
        for (int i = 0; i < 3; ++i) {
            shapes.push_back(sizedShape(chartAt(charts, "s" + std::to_string(i), float(i), 0.0f), 40, 40, i));
        }
        shapes.push_back(sizedShape(chartAt(charts, "wide", 0.0f, 1.0f), 80, 4, 3));
        BinPacker2 packer(Vec2<int>(64, 64), Vec2<int>(1, 1), Vec2<int>(16, 16), true);
        std::unique_ptr<AllocatorBase> allocator;
        if (spatial) {
            allocator.reset(new UVSpatialAllocator(packer, Vec2<int>(64, 64), boundsOf(charts)));
        } else {
            allocator.reset(new UVSimpleAllocator(packer));
        }
        FakeProgress progress;
        PackedAtlasList atlases;
        std::string error;
        EXPECT_FALSE(allocator->pack(pointers(shapes), atlases, 0, 4, progress, error));
        EXPECT_EQ(error, "Critical error in UV-packing. No blocks could be packed!");
        EXPECT_TRUE(atlases.empty());
        EXPECT_EQ(progress.fractions.size(), 3u);
    }
}

TEST(UVSimpleAllocator, FeedsThePackerWhatIsLeftUntilNothingIs)
{
    ChartScene charts;
    std::vector<std::unique_ptr<PackerShape>> shapes;
    for (int i = 0; i < 5; ++i) {
        shapes.push_back(sizedShape(charts.square("s" + std::to_string(i)), 8, 8, i));
    }
    RecordingPacker packer(2);
    UVSimpleAllocator allocator(packer);
    FakeProgress progress;
    PackedAtlasList atlases;
    std::string error;
    ASSERT_TRUE(allocator.pack(pointers(shapes), atlases, 3, 10, progress, error));
    ASSERT_EQ(atlases.size(), 3u);
    EXPECT_EQ(packer.groups,
        (std::vector<std::vector<std::string>>{{"s0", "s1", "s2", "s3", "s4"}, {"s2", "s3", "s4"}, {"s4"}}));
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.5f, 0.7f, 0.8f}));
    EXPECT_EQ(packer.resets, 3);
}

// A packer that places only the first shape of a group: the seeds come in
// the block order, largest area first, and every rejected shape is
// unassigned again and seeds a later group.
TEST(UVSpatialAllocator, SeedsComeLargestFirstAndRejectedShapesSeedAgain)
{
    ChartScene charts;
    std::vector<std::unique_ptr<PackerShape>> shapes;
    const std::pair<const char*, Vec2<int>> spec[] = {
        {"small", {4, 4}}, {"large", {20, 20}}, {"tall", {4, 30}}, {"medium", {10, 10}}};
    for (int i = 0; i < 4; ++i) {
        shapes.push_back(sizedShape(chartAt(charts, spec[i].first, float(i), 0.0f), spec[i].second.x,
            spec[i].second.y, i));
    }
    RecordingPacker packer(1);
    UVSpatialAllocator allocator(packer, Vec2<int>(64, 64), boundsOf(charts));
    FakeProgress progress;
    PackedAtlasList atlases;
    std::string error;
    ASSERT_TRUE(allocator.pack(pointers(shapes), atlases, 0, 4, progress, error));
    ASSERT_EQ(packer.groups.size(), 4u);
    const char* seeds[] = {"large", "tall", "medium", "small"};
    for (size_t g = 0; g < 4; ++g) {
        EXPECT_EQ(packer.groups[g].front(), seeds[g]);
        EXPECT_EQ(packer.groups[g].size(), 4 - g);
    }
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

// Budget 1.5 x 16 x 16 = 384 texels. The seed (256) and "c" at distance 2
// (144) go over it; "b" at distance 1 then replaces "c" and the radius
// shrinks to 1, so "a", at exactly that distance, is never offered.
TEST(UVSpatialAllocator, GroupsTheNearestChartsWithinTheBudget)
{
    ChartScene charts;
    std::vector<std::unique_ptr<PackerShape>> shapes;
    shapes.push_back(sizedShape(chartAt(charts, "seed", 0.0f, 0.0f), 16, 16, 0));
    shapes.push_back(sizedShape(chartAt(charts, "a", 0.0f, 1.0f), 12, 12, 1));
    shapes.push_back(sizedShape(chartAt(charts, "b", 1.0f, 0.0f), 12, 12, 2));
    shapes.push_back(sizedShape(chartAt(charts, "c", 2.0f, 0.0f), 12, 12, 3));
    RecordingPacker packer(0);
    UVSpatialAllocator allocator(packer, Vec2<int>(16, 16), boundsOf(charts));
    FakeProgress progress;
    PackedAtlasList atlases;
    std::string error;
    ASSERT_TRUE(allocator.pack(pointers(shapes), atlases, 0, 4, progress, error));
    ASSERT_GE(packer.groups.size(), 1u);
    EXPECT_EQ(packer.groups[0], (std::vector<std::string>{"seed", "b"}));
}

TEST(UVSpatialAllocator, AllChartsWithinTheBudgetMakeOneGroup)
{
    ChartScene charts;
    std::vector<std::unique_ptr<PackerShape>> shapes;
    for (int i = 0; i < 6; ++i) {
        shapes.push_back(sizedShape(chartAt(charts, "s" + std::to_string(i), float(5 * i), 0.0f), 8, 8, i));
    }
    RecordingPacker packer(0);
    UVSpatialAllocator allocator(packer, Vec2<int>(16, 16), boundsOf(charts));
    FakeProgress progress;
    PackedAtlasList atlases;
    std::string error;
    ASSERT_TRUE(allocator.pack(pointers(shapes), atlases, 0, 6, progress, error));
    ASSERT_EQ(packer.groups.size(), 1u);
    // Nearest first from the seed, the greatest name at x = 25.
    EXPECT_EQ(packer.groups[0], (std::vector<std::string>{"s5", "s4", "s3", "s2", "s1", "s0"}));
}

} // namespace
