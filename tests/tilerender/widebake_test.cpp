// What the bake threads store for passes with wide outputs, and the point
// cloud bake thread.
#include "schema/surfacetransfersettings.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/pointcloudbakethread.h"
#include "tilerender/vertexbakecommand.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"
#include "vertexbaketest.h"

#include "pointshape.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace vertexbaketest;

namespace {

using Values = std::vector<float>;

using zrtest::pointShape;

// Runs one point bake thread over `queue` to its end.
void runPointThread(BakeWorkQueue& queue, VertexBakeOperator& op, BakeRecords& records)
{
    PointCloudBakeThread thread(0, &queue, nullptr, &op, *records.threadData, &records.registry);
    EXPECT_EQ(thread.getName(), "Point Cloud Baking Thread");
    thread.start();
    // The join has to come before the merge, since the thread may still be adding to its ray
    // counter until it ends.
    thread.join();
    records.threadData->rayCounter.merge(thread.getPassThreadData().rayCounter);
}

// Cuts one vertex out of the flat array: with six channels, vertex 3 covers indices 18 to 23.
Values vertexValues(const VertexBakeBuffer& buffer, uint64_t v)
{
    return Values(buffer.values.begin() + ptrdiff_t(v * buffer.channelCount),
        buffer.values.begin() + ptrdiff_t((v + 1) * buffer.channelCount));
}

} // namespace

TEST(PointCloudBakeThread, EvaluatesEveryPointAndStoresWhenAsked)
{
    std::unique_ptr<Shape> shape = pointShape(3);
    Instance instance("points", translation(0, 0, 1), shape.get(), nullptr, RenderStats());
    const std::vector<const Instance*> none;
    const std::vector<const Instance*> sources = {&instance};
    BakeRecords records;

    struct Case {
        const std::vector<const Instance*>* sources;
        bool store;
        int evaluations;
    };
    // The store flag decides just whether a result is kept. The points are evaluated either way,
    // and an empty source list yields neither evaluations nor a result.
    const Case cases[] = {{&none, true, 0}, {&sources, false, 3}, {&sources, true, 3}};
    for (const Case& c : cases) {
        BakeWorkQueue queue;
        queue.init(*c.sources, c.store, 4);
        PositionOperator op;
        runPointThread(queue, op, records);
        EXPECT_EQ(op.evaluations.load(), c.evaluations);
        const BakeResult* result = queue.findResult(&instance);
        // Looking up an instance without a stored result gives null, so the values are compared
        // only when there is one.
        EXPECT_EQ(result != nullptr, c.store && c.evaluations > 0);
        if (result) {
            // Four values per point, with x running 0, 1, 2. The z of 1 comes from the instance's
            // translation, so the positions are evaluated in world space and not in the shape's
            // own space.
            EXPECT_EQ(result->values, (Values{0, 0, 1, 1, 1, 0, 1, 1, 2, 0, 1, 1}));
        }
    }
}

TEST(PointCloudBakeThread, StoresTheWideValuesOfAWidePass)
{
    std::unique_ptr<Shape> shape = pointShape(2);
    Instance instance("points", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats());
    const std::vector<const Instance*> sources = {&instance};
    WidePass pass(6);
    BakeRecords records(&pass);
    // The size is in bytes: six floats of 4 bytes each. It has to agree with the pass's six
    // values, or the operator and the thread would disagree about the entry.
    records.registry.define("wideWideOutput", 24);
    WideOperator op(records.registry, {1, 2, 3, 4, 5, 6});
    BakeWorkQueue queue;
    queue.init(sources, true, 6);
    runPointThread(queue, op, records);
    EXPECT_EQ(queue.findResult(&instance)->values, (Values{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
}

// A vertex bake of a pass with six wide values whose mapper holds sevens:
// what each kind of sample stores, on one thread, after a sample that
// wrote non-zero values.
class WideVertexBake : public ::testing::Test {
protected:
    WideVertexBake() : pass(6), records(&pass), camera(Vec3<float>(0.5f, 0.5f, 5.0f))
    {
        // Sevens differ from both the zeros of an unwritten entry and the 1 to 6 of the operator,
        // so a stored value tells which path it came from.
        std::fill(pass.mapper.getValues(), pass.mapper.getValues() + 6, 7.0f);
        records.camera = &camera;
        records.remake();
        records.registry.define("wideWideOutput", 24);
        Shape* quad = meshes.add(unitQuad());
        // Its normals point to -z, away from the camera at z = 5, so a view-dependent bake rejects
        // its vertices while those of `lit` pass.
        Shape* down = meshes.add(mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2}, {}, {{0, 0, -1}, {0, 0, -1},
            {0, 0, -1}}));
        lit = meshes.instance(quad);
        other = meshes.instance(down);
    }

    void bake(const VertexSampleGenerator& generator, VertexBakeOperator& op)
    {
        // `lit` is listed first, so on one thread its samples are baked before those of `other`.
        // Values left over from them would show up in the buffer of `other`. The 6 channels match
        // the size of the wide output.
        createVertexSampleSet(set, {lit, other}, false, 6, nullptr);
        VertexBakeCommand command(&set, &generator, &op, records.threadData.get(), &records.vertexBake,
            &records.registry, "Baking Vertices", "Vertex Bake");
        BakeIO io;
        ASSERT_TRUE(command.execute(io));
    }

    Meshes meshes;
    // Must stay declared before `records`, which is given its address in the constructor's
    // initialiser list.
    WidePass pass;
    BakeRecords records;
    EyeCamera camera;
    Instance* lit;
    Instance* other;
    VertexSampleSet set;
};

TEST_F(WideVertexBake, APassThatWritesNothingStoresZeros)
{
    VertexBakeSampleGenerator generator(records.vertexBake, records.registry);
    // An empty list makes the operator leave the wide entry untouched. The surface was hit, so the
    // result is the cleared entry and not the mapper's sevens.
    WideOperator silent(records.registry, {});
    bake(generator, silent);
    EXPECT_EQ(vertexValues(set.buffers.at(lit), 0), Values(6, 0.0f));
}

TEST_F(WideVertexBake, ARejectedVertexStoresTheMappersValues)
{
    records.vertexBake.viewDependent.value = true;
    VertexBakeSampleGenerator generator(records.vertexBake, records.registry);
    WideOperator writes(records.registry, {1, 2, 3, 4, 5, 6});
    bake(generator, writes);
    EXPECT_EQ(vertexValues(set.buffers.at(lit), 3), (Values{1, 2, 3, 4, 5, 6}));
    // There is no surface to shade here, so the mapper's own values are stored, neither zeros nor
    // what the samples of `lit` wrote before.
    EXPECT_EQ(vertexValues(set.buffers.at(other), 0), Values(6, 7.0f));
}

TEST_F(WideVertexBake, ATransferMismatchStoresTheMappersValues)
{
    using SurfaceTransferSettings = ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase>;
    SurfaceTransferSettings transfer;
    transfer.mismatchMode.setValue(SurfTransMismatchMode::Background);
    // Reuses the quad that the fixture added first, moved to z = 100, where the rays towards the
    // target do not reach it.
    const Instance* far = meshes.instance(meshes.shapes[0].get(), translation(0, 0, 100));
    // Just `other` has sources. `lit` is missing from the map, so it keeps its own surface and
    // stores the operator's values, which shows that the mismatch is decided per instance.
    const TransferInstanceMap sources = {{other, {far}}};
    VertexTransferSampleGenerator generator(&sources, nullptr, records.renderSettings, records.vertexBake, transfer,
        records.registry);
    WideOperator writes(records.registry, {1, 2, 3, 4, 5, 6});
    bake(generator, writes);
    EXPECT_EQ(vertexValues(set.buffers.at(lit), 1), (Values{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(vertexValues(set.buffers.at(other), 2), Values(6, 7.0f));
}
