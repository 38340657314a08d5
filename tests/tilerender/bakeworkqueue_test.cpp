/*
 * Tests the queue that hands out the points of a list of instances for baking, stores their
 * results and exports them as a point cloud. Work flows from init through repeated nextPoint calls
 * to storeResult, while getProgress and the polling loop watch how many points have been handed
 * out. The polling tests replace the reporter with ones that move the queue on from inside the
 * abort check, which makes the loop's timing repeatable. Two further groups check ownership in a
 * keyed store and the ray built for a point sample.
 */
#include "tilerender/bakeworkqueue.h"
#include "tilerender/convertpointsample.h"
#include "tilerender/renderextradata.h"

#include "bake/baketest.h"
#include "config/instantiator.h"
#include "pointcloud/arraysamples.h"
#include "scene/shape.h"
#include "tilerender/bakeprogress.h"

#include "pointshape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zr;

namespace {

using zrtest::pointShape;

// Element 12 is the x offset, as the world positions in the export test confirm.
Mtx4<float> translation(float x)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[12] = x;
    return m;
}

// Three sources with 3, 0 and 2 points, five in all. The empty one sits in the middle so that the
// queue has to step over it between two real ones. The list holds addresses of the scene's own
// members, so a scene must stay where it was built.
struct QueueScene {
    QueueScene()
        : three(pointShape(3)), none(pointShape(0)), two(pointShape(2)),
          a("a", translation(10.0f), three.get(), nullptr, RenderStats()),
          empty("empty", Mtx4<float>::identity(), none.get(), nullptr, RenderStats()),
          b("b", Mtx4<float>::identity(), two.get(), nullptr, RenderStats()), sources{&a, &empty, &b}
    {
    }
    // Declared ahead of the instances because those are built from raw pointers to these shapes;
    // the order also makes the shapes outlive them.
    std::unique_ptr<Shape> three, none, two;
    Instance a, empty, b;
    std::vector<const Instance*> sources;
};

// Takes points until the queue refuses, which leaves it exhausted. A point is named by its
// instance and its first vertex index, so the result shows both the order and any repeat.
std::vector<std::pair<const Instance*, uint32_t>> drain(BakeWorkQueue& queue)
{
    std::vector<std::pair<const Instance*, uint32_t>> items;
    BakeWorkItem item;
    while (queue.nextPoint(item)) {
        items.emplace_back(item.instance, item.point->getVertexIndex(0));
    }
    return items;
}

} // namespace

TEST(BakeWorkQueue, HandsOutEveryPointInSourceOrderAndAgainAfterReset)
{
    QueueScene scene;
    BakeWorkQueue queue;
    queue.init(scene.sources, true, 4);
    EXPECT_EQ(queue.sourceCount(), 3u);
    // A value that progress cannot have shows whether the call wrote anything.
    float fraction = -1.0f;
    EXPECT_TRUE(queue.getProgress(fraction));
    EXPECT_FLOAT_EQ(fraction, 0.0f);

    BakeWorkItem item;
    ASSERT_TRUE(queue.nextPoint(item));
    ASSERT_TRUE(queue.nextPoint(item));
    EXPECT_TRUE(queue.getProgress(fraction));
    // Two of five points are out, and the empty source adds nothing to the total.
    EXPECT_FLOAT_EQ(fraction, 0.4f);

    // Resetting halfway must start over at the first point, not go on with the third.
    queue.reset();
    const std::vector<std::pair<const Instance*, uint32_t>> expected = {
        {&scene.a, 0}, {&scene.a, 1}, {&scene.a, 2}, {&scene.b, 0}, {&scene.b, 1}};
    EXPECT_EQ(drain(queue), expected);
    // False means that nothing is left to hand out, yet the fraction is still written. An abort
    // also gives false but leaves the fraction as it was.
    EXPECT_FALSE(queue.getProgress(fraction));
    EXPECT_FLOAT_EQ(fraction, 1.0f);
    EXPECT_FALSE(queue.nextPoint(item));
    queue.reset();
    EXPECT_EQ(drain(queue), expected);
}

// Each item tells its place, from which the thread that takes it seeds its
// draws: the source's index in the list and the point's in the source.
TEST(BakeWorkQueue, ItemsCarryTheirPlace)
{
    QueueScene scene;
    BakeWorkQueue queue;
    // Handing out needs no result record: the flag turns storage off and the last argument, the
    // number of values per point, is then 0.
    queue.init(scene.sources, false, 0);
    std::vector<std::pair<uint32_t, uint32_t>> places;
    BakeWorkItem item;
    while (queue.nextPoint(item)) {
        places.emplace_back(item.source, item.index);
    }
    // The second pair of sources reads 0 and 2: the empty instance keeps index 1, so the numbers
    // follow the caller's list.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}};
    EXPECT_EQ(places, expected);
}

TEST(BakeWorkQueue, WithoutPointsHandsOutNothingAndReportsDone)
{
    QueueScene scene;
    // Both lists have a total of zero points, where a plain division could give no fraction; the
    // queue reports 1 instead.
    const std::vector<std::vector<const Instance*>> lists = {{}, {&scene.empty}};
    for (const auto& sources : lists) {
        BakeWorkQueue queue;
        queue.init(sources, true, 4);
        float fraction = 0.0f;
        EXPECT_FALSE(queue.getProgress(fraction));
        EXPECT_FLOAT_EQ(fraction, 1.0f);
        BakeWorkItem item;
        EXPECT_FALSE(queue.nextPoint(item));
    }
}

TEST(BakeWorkQueue, AbortStopsHandingOutAndTheProgress)
{
    QueueScene scene;
    BakeWorkQueue queue;
    queue.init(scene.sources, false, 0);
    BakeWorkItem item;
    ASSERT_TRUE(queue.nextPoint(item));
    queue.abort();
    float fraction = 0.5f;
    EXPECT_FALSE(queue.getProgress(fraction));
    EXPECT_FLOAT_EQ(fraction, 0.5f);
    EXPECT_FALSE(queue.nextPoint(item));
    // A reset rewinds the position but does not lift the abort.
    queue.reset();
    EXPECT_FALSE(queue.nextPoint(item));
    EXPECT_TRUE(queue.isAborted());
}

TEST(BakeWorkQueue, StoresWithinTheRecordOnly)
{
    QueueScene scene;
    BakeWorkQueue queue;
    // Three values are kept per point, so the fourth one passed below is dropped.
    queue.init(scene.sources, true, 3);
    const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};

    const Point& first = scene.three->points[1];
    EXPECT_TRUE(queue.storeResult({&scene.a, &first}, values, 4));
    // A shorter vector fills only its own values.
    EXPECT_TRUE(queue.storeResult({&scene.b, &scene.two->points[0]}, values, 2));
    // A point of another shape, beyond this record, and an unknown instance.
    EXPECT_FALSE(queue.storeResult({&scene.b, &scene.three->points[2]}, values, 4));
    // Shares its shape with b, so a match by shape or point would succeed; results are found by
    // the instance's address.
    Instance stranger("stranger", Mtx4<float>::identity(), scene.two.get(), nullptr, RenderStats());
    EXPECT_FALSE(queue.storeResult({&stranger, &scene.two->points[0]}, values, 4));

    const BakeResult* a = queue.findResult(&scene.a);
    ASSERT_NE(a, nullptr);
    // Point 1 starts at value 1 * 3, so slots 3 to 5 are filled and the other points keep their
    // zeros.
    EXPECT_EQ(a->values, (std::vector<float>{0, 0, 0, 1, 2, 3, 0, 0, 0}));
    const BakeResult* b = queue.findResult(&scene.b);
    ASSERT_NE(b, nullptr);
    // The refused store for this instance has left no trace here.
    EXPECT_EQ(b->values, (std::vector<float>{1, 2, 0, 0, 0, 0}));

    // With a width of 0 there is nothing to write, which counts as success; with storage turned
    // off the same call fails.
    BakeWorkQueue empty;
    empty.init(scene.sources, true, 0);
    EXPECT_TRUE(empty.storeResult({&scene.a, &first}, values, 4));
    BakeWorkQueue unstored;
    unstored.init(scene.sources, false, 4);
    EXPECT_FALSE(unstored.storeResult({&scene.a, &first}, values, 4));
}

TEST(BakeWorkQueue, ExportsEveryStoredPointInWorldSpace)
{
    QueueScene scene;
    std::vector<const Instance*> sources = {&scene.a};
    BakeWorkQueue queue;
    queue.init(sources, true, 1);
    const float value = 7.0f;
    // Just the last of three points gets a result, so the export has to supply the initial zero
    // for the others.
    queue.storeResult({&scene.a, &scene.three->points[2]}, &value, 1);
    FloatArrayPointCloud cloud(1);
    EXPECT_TRUE(queue.exportToPointCloud(cloud));
    ASSERT_EQ(cloud.sampleCount(), 3u);
    const float expected[3] = {0.0f, 0.0f, 7.0f};
    for (size_t i = 0; i < 3; ++i) {
        const auto& sample = static_cast<const FloatArrayPointSample&>(*cloud.samples[i]);
        // Local x equals the point's number and the instance adds 10, giving 10, 11 and 12. The
        // normal is a direction and takes no offset.
        EXPECT_FLOAT_EQ(sample.position.x, 10.0f + float(i));
        EXPECT_FLOAT_EQ(sample.normal.z, 1.0f);
        EXPECT_EQ(sample.index, 0u);
        EXPECT_FLOAT_EQ(sample.values[0], expected[i]);
    }
}

TEST(BakeWorkQueue, PollingEndsOnAnAbortSeenAtAnyPoll)
{
    QueueScene scene;
    BakeWorkQueue queue;
    queue.init(scene.sources, false, 0);
    // Nothing drains the queue: only the reporter's abort ends the loop.
    zrtest::RecordingIO io;
    // Set before the loop starts, with all five points still waiting, so completion cannot be what
    // ends it.
    io.aborted = true;
    EXPECT_FALSE(pollBakeProgress(queue, io, 0.0f));
    EXPECT_TRUE(queue.isAborted());

    BakeWorkQueue drained;
    drained.init(scene.sources, false, 0);
    drain(drained);
    zrtest::RecordingIO quiet;
    // The return value tells the two endings apart: true for a finished queue, false for an abort.
    EXPECT_TRUE(pollBakeProgress(drained, quiet, 0.0f));
}

TEST(BakeProgress, PollsReportEachStepPassed)
{
    // The reporter moves the queue on at every poll: the command sees
    // 0.02, 0.07, 0.30, 0.31 and then the end.
    struct SteppingIO : zrtest::RecordingIO {
        bool isAborted() override
        {
            // Added to the two points taken beforehand, these bring the count to 7, 30, 31 and
            // 100. The modulus keeps the index in range should the loop poll more than four times.
            static const int steps[] = {5, 23, 1, 69};
            BakeWorkItem item;
            for (int i = 0; i < steps[polls % 4]; ++i) {
                queue->nextPoint(item);
            }
            ++polls;
            return false;
        }
        void setProgress(float fraction) override { reports.push_back(fraction); }
        BakeWorkQueue* queue = nullptr;
        int polls = 0;
        std::vector<float> reports;
    };
    std::unique_ptr<Shape> shape = pointShape(100);
    Instance instance("points", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats());
    const std::vector<const Instance*> sources = {&instance};
    BakeWorkQueue queue;
    queue.init(sources, false, 0);
    BakeWorkItem item;
    queue.nextPoint(item);
    queue.nextPoint(item);
    SteppingIO io;
    io.queue = &queue;
    EXPECT_TRUE(pollBakeProgress(queue, io, 0.0f));
    EXPECT_EQ(io.polls, 4);
    // Neither the opening 0.02 nor the closing 1.0 is reported: the fourth poll hands out the rest
    // and the loop ends without another report.
    EXPECT_THAT(io.reports, ::testing::ElementsAre(0.07f, 0.30f, 0.31f));
}

TEST(BakeProgress, PollingEndsWhenTheLastPointIsHandedOutNotAtTheNextPoll)
{
    // The interval is far longer than any test may run: a loop that slept
    // it out once the points were all handed out would never return. The
    // last points go at the first poll, from the polling thread itself or
    // from another thread that the poll lets go.
    struct HandingIO : zrtest::RecordingIO {
        bool isAborted() override
        {
            ++polls;
            if (otherThread) {
                // The flag changes under the mutex and the worker tests it in its wait, so a poll
                // that comes before the worker waits is not lost.
                std::lock_guard<std::mutex> guard(mutex);
                polled = true;
                opened.notify_all();
            } else {
                drain(*queue);
            }
            return false;
        }
        BakeWorkQueue* queue = nullptr;
        bool otherThread = false;
        int polls = 0;
        std::mutex mutex;
        std::condition_variable opened;
        bool polled = false;
    };
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "handed out by another thread" : "handed out at the poll");
        QueueScene scene;
        BakeWorkQueue queue;
        queue.init(scene.sources, false, 0);
        BakeWorkItem item;
        // Four of the five points remain, so the loop has to make a poll before it can end.
        queue.nextPoint(item);
        HandingIO io;
        io.queue = &queue;
        io.otherThread = otherThread;
        std::thread worker;
        if (otherThread) {
            worker = std::thread([&io, &queue] {
                std::unique_lock<std::mutex> guard(io.mutex);
                io.opened.wait(guard, [&io] { return io.polled; });
                // Released before draining, so a further poll would not have to wait for the
                // worker to finish.
                guard.unlock();
                drain(queue);
            });
        }
        EXPECT_TRUE(pollBakeProgress(queue, io, 1e6f));
        if (worker.joinable()) {
            // The worker refers to the local reporter and queue, so it has to end before they go
            // out of scope.
            worker.join();
        }
        EXPECT_EQ(io.polls, 1);
    }
}

TEST(BakeWorkQueue, ProgressCountsPointsHandedOut)
{
    struct Case {
        int handOut;
        bool abort;
        bool more;
        float fraction;
    };
    // An aborted queue reports no more work and leaves the fraction alone.
    const Case cases[] = {{10, false, true, 0.1f}, {100, false, false, 1.0f}, {10, true, false, -1.0f}};
    std::unique_ptr<Shape> shape = pointShape(100);
    Instance instance("points", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats());
    const std::vector<const Instance*> sources = {&instance};
    for (const Case& c : cases) {
        BakeWorkQueue queue;
        queue.init(sources, true, 4);
        BakeWorkItem item;
        for (int i = 0; i < c.handOut; ++i) {
            ASSERT_TRUE(queue.nextPoint(item));
        }
        if (c.abort) {
            queue.abort();
        }
        float fraction = -1.0f;
        EXPECT_EQ(queue.getProgress(fraction), c.more);
        EXPECT_FLOAT_EQ(fraction, c.fraction);
        EXPECT_EQ(queue.nextPoint(item), c.more);
        // The total is fixed by init and changed by neither handing out nor aborting.
        EXPECT_EQ(queue.getTotal(), 100);
    }
}

TEST(RenderExtraData, DeletesWhatItHolds)
{
    struct Counted : RenderExtraData::Object {
        explicit Counted(int& count_) : count(count_) { ++count; }
        ~Counted() override { --count; }
        int& count;
    };
    int alive = 0;
    {
        RenderExtraData data;
        auto* first = new Counted(alive);
        data.set("a", first);
        data.set("b", new Counted(alive));
        // Three objects have been made by now, and replacing the first under its key deletes it,
        // leaving two.
        data.set("a", new Counted(alive));
        EXPECT_EQ(alive, 2);
        // Comparing addresses is meaningful because the replacement was allocated while the first
        // object still lived, so the two cannot share one.
        EXPECT_NE(data.find("a"), first);
        EXPECT_EQ(data.find("missing"), nullptr);
        EXPECT_EQ(data.size(), 2u);
    }
    EXPECT_EQ(alive, 0);
}

TEST(ConvertPointSample, LooksDownTheNormalFromTwiceTheBias)
{
    struct Case {
        Vec3<float> normal;
        Vec3<float> firstTangent; // the reference axis crossed with -N
    };
    // The second normal lies along x, where a cross product with the x axis would vanish, so the y
    // axis has to serve as reference.
    const Case cases[] = {
        {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}}, // x axis: x cross -z = +y
        {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}, // y axis: y cross -x = +z
    };
    for (const Case& c : cases) {
        auto* list = new VertexList(1);
        list->setVertex(0, Vec3<float>(1.0f, 2.0f, 3.0f), c.normal);
        std::unique_ptr<Shape> shape(createPointShape("p", list, {0}, nullptr));
        // The box is replaced by one with sides 0, 3 and 4, which fixes the diagonal at 5 whatever
        // the single point would give.
        shape->bounds = BoundingBox();
        shape->bounds.extend(Vec3<float>(0.0f, 0.0f, 0.0f));
        shape->bounds.extend(Vec3<float>(0.0f, 3.0f, 4.0f));
        Instance instance("i", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats());
        ZRCComplexTypeInstantiator<RenderSettingsBase> settings;
        // Twice 0.5 is 1, so the expected origin is the point plus one whole normal.
        settings.bias.value = 0.5f;
        PassThreadData threadData(nullptr, nullptr, &settings, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            true);
        ShadingIntersection hit;
        Ray ray;
        convertPointSample(threadData, instance, shape->points[0], hit, ray);
        EXPECT_TRUE(hit.isSurface());
        EXPECT_EQ(hit.instance, &instance);
        const Vec3<float> origin = vecops::add(Vec3<float>(1.0f, 2.0f, 3.0f), c.normal);
        EXPECT_NEAR(ray.origin.x, origin.x, 1e-3f);
        EXPECT_NEAR(ray.origin.y, origin.y, 1e-3f);
        EXPECT_NEAR(ray.origin.z, origin.z, 1e-3f);
        EXPECT_NEAR(vecops::dot(ray.direction, c.normal), -1.0f, 1e-3f);
        // The footprint is a thousandth of the box diagonal of length 5.
        EXPECT_NEAR(vecops::dot(ray.differential.dPdx, c.firstTangent), 0.005f, 1e-5f);
        EXPECT_EQ(ray.type, RAY_PRIMARY);
    }
}
