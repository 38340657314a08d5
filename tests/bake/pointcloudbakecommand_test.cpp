// The point bake command over its work queue, and the shade operator of the
// point and vertex bakes.
#include "bake/bakeworkqueue.h"
#include "bake/pointcloudbakecommand.h"
#include "bake/vertexbakeshadeoperator.h"

#include "baketest.h"
#include "pointshape.h"
#include "testsupport.h"
#include "tilerender/vertexbaketest.h"

#include "scene/materialinterface.h"
#include "shading/gathereventhandler.h"
#include "shading/surfaceshaderinterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace zr;
using namespace vertexbaketest;
using ::testing::HasSubstr;

namespace {

using zrtest::pointShape;

// Counts the evaluations of every point (its x is its index) and writes
// the index as the sample's value.
class CountingOperator : public VertexBakeOperator {
public:
    // The vector gets its full size here because atomics can be neither copied nor moved, so it
    // cannot grow later.
    explicit CountingOperator(size_t points) : counts(points) {}
    void begin(uint64_t estimate) override
    {
        ++begins;
        sampleEstimate = estimate;
    }
    void end() override { ++ends; }
    // Bake threads may call this at the same time, hence the atomic counters. The point's x
    // doubles as the index into them, and at() throws if a point lies outside the expected range.
    void evaluate(ShaderContext& context, float* values) override
    {
        const float x = context.hit->position.x;
        counts.at(size_t(x)).fetch_add(1);
        // Four floats are written, so the target needs the stride of four that PointBake::run
        // gives the queue. Point 5 leaves 5, 1, 2, 3.
        values[0] = x;
        values[1] = 1.0f;
        values[2] = 2.0f;
        values[3] = 3.0f;
    }
    int begins = 0;
    int ends = 0;
    uint64_t sampleEstimate = 0;
    std::vector<std::atomic<int>> counts;
};

// A bake of `count` points on the given thread count.
struct PointBake {
    // The initialisers depend on the order of the members below: the instance takes the shape's
    // pointer and the source list takes the instance's address, so shape, instance and sources
    // must stay declared in that order.
    PointBake(uint32_t count, uint32_t threads)
        : shape(pointShape(count)), instance("points", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats()),
          sources{&instance}, records(nullptr, threads)
    {
    }
    // The command lives only for this call, while the queue stays in the struct, so a test can
    // read results and progress from it afterwards.
    bool run(VertexBakeOperator& op, RenderIOInterface& io, bool store = true)
    {
        queue.init(sources, store, 4);
        PointCloudBakeCommand command(&queue, nullptr, &op, records.threadData.get(), &records.registry,
            "Baking Point Cloud", "Point Cloud Bake");
        EXPECT_EQ(command.getName(), "Point Cloud Bake");
        return command.execute(io);
    }
    std::unique_ptr<Shape> shape;
    Instance instance;
    std::vector<const Instance*> sources;
    BakeRecords records;
    BakeWorkQueue queue;
};

} // namespace

// Runs the whole bake for several thread and point counts, then checks the operator's counters,
// the reporter's calls and the stored values. The case without points must still begin and end
// properly.
TEST(PointCloudBakeCommand, ShadesAndStoresEveryPointOnceOnAnyThreadCount)
{
    struct Case {
        uint32_t threads;
        uint32_t points;
        bool warns;
    };
    // No thread configured still bakes, on one thread, with the warning.
    const Case cases[] = {{0, 3, true}, {1, 1000, false}, {8, 100000, false}, {3, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        PointBake bake(c.points, c.threads);
        CountingOperator op(c.points);
        zrtest::RecordingIO io;
        // The capture has to exist before the run, since the thread count warning is looked for in
        // its text. The comparison with c.warns also fails when the warning appears for a valid
        // count.
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(bake.run(op, io));
        EXPECT_EQ(capture.text().find("renderThreads = 0 is out of range, using 1") != std::string::npos, c.warns);
        EXPECT_EQ(op.begins, 1);
        EXPECT_EQ(op.ends, 1);
        EXPECT_EQ(op.sampleEstimate, c.points);
        EXPECT_EQ(io.calls, (std::vector<std::string>{"title Baking Point Cloud", "start", "end"}));

        const BakeResult* result = bake.queue.findResult(&bake.instance);
        ASSERT_NE(result, nullptr);
        // An assertion rather than an expectation, because the loop below indexes the values
        // without checking their size.
        ASSERT_EQ(result->values.size(), size_t(c.points) * 4);
        // Wrong points are counted and compared once, so a broken bake of 100000 points gives one
        // failure instead of thousands.
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < c.points; ++i) {
            // Each point owns four consecutive floats in source order: point 5 starts at float 20,
            // whichever thread shaded it.
            const float* v = result->values.data() + size_t(i) * 4;
            if (op.counts[i].load() != 1 || v[0] != float(i) || v[3] != 3.0f) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
        float fraction = 0.0f;
        // False means that no work is left. The fraction must be 1 even for the queue that had no
        // points, where a plain division would be 0 / 0.
        EXPECT_FALSE(bake.queue.getProgress(fraction));
        EXPECT_FLOAT_EQ(fraction, 1.0f);
    }
}

TEST(PointCloudBakeCommand, AnAbortStopsTheThreadsAfterTheirPointAndFails)
{
    // The reporter asks for the abort at the first poll; each thread holds
    // its first point until that poll has been seen, so the abort always
    // comes before the queue runs dry.
    struct AbortingIO : zrtest::RecordingIO {
        bool isAborted() override
        {
            polled = true;
            return true;
        }
        // Atomic because the polling thread sets it while the bake threads spin on it.
        std::atomic<bool> polled{false};
    };
    struct HoldingOperator : CountingOperator {
        HoldingOperator(size_t points, AbortingIO& io_) : CountingOperator(points), io(io_) {}
        void evaluate(ShaderContext& context, float* values) override
        {
            // There is no timeout: a command that never asked isAborted() would leave its threads
            // spinning here and hang the test.
            while (!io.polled.load()) {
                std::this_thread::yield();
            }
            CountingOperator::evaluate(context, values);
        }
        AbortingIO& io;
    };
    const uint32_t threads = 4;
    PointBake bake(1000, threads);
    AbortingIO io;
    HoldingOperator op(1000, io);
    EXPECT_FALSE(bake.run(op, io));
    EXPECT_TRUE(io.polled.load());
    EXPECT_EQ(op.ends, 1);
    EXPECT_EQ(io.calls.back(), "end");
    int evaluated = 0;
    for (const auto& count : op.counts) {
        evaluated += count.load();
    }
    // Each thread may finish the one point it holds, so four is the upper limit. The count can be
    // lower if a thread had not taken a point before the abort.
    EXPECT_LE(evaluated, int(threads));
    BakeWorkItem item;
    // At least 996 points were never evaluated, yet the aborted queue must refuse to hand out
    // another.
    EXPECT_FALSE(bake.queue.nextPoint(item));
}

TEST(BakeProgress, PollsReportEachStepPassed)
{
    // The reporter moves the queue on at every poll: the command sees
    // 0.02, 0.07, 0.30, 0.31 and then the end.
    struct SteppingIO : zrtest::RecordingIO {
        bool isAborted() override
        {
            // With the two points taken before polling starts, the totals after each poll are 7,
            // 30, 31 and 100.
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
    // Must be set before polling, as isAborted() uses the pointer without a check.
    io.queue = &queue;
    EXPECT_TRUE(pollBakeProgress(queue, io, 0.0f));
    // The fourth poll empties the queue, which ends the loop. Neither the 0.02 seen at the start
    // nor the final 1.0 is among the reports.
    EXPECT_EQ(io.polls, 4);
    EXPECT_THAT(io.reports, ::testing::ElementsAre(0.07f, 0.30f, 0.31f));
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
        // A value no real progress can have, so the aborted case shows that getProgress() did not
        // write to it.
        float fraction = -1.0f;
        EXPECT_EQ(queue.getProgress(fraction), c.more);
        EXPECT_FLOAT_EQ(fraction, c.fraction);
        // In the first case this takes the eleventh point. The total below stays 100 however many
        // were handed out.
        EXPECT_EQ(queue.nextPoint(item), c.more);
        EXPECT_EQ(queue.getTotal(), 100);
    }
}

namespace {

// A shader of one colour.
class FlatShader : public SurfaceShaderInterface {
public:
    explicit FlatShader(const Color& colour_) : SurfaceShaderInterface("flat", nullptr), colour(colour_) {}
    void shade(ShaderContext&, Color& out) const override { out = colour; }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::WHITE; }
    Color colour;
};

// A pass that computes its own value, or defers to the shader.
class OwnValuePass : public RenderPass {
public:
    // The flag decides whose colour the operator takes: the pass's own evaluate() when true, the
    // material's shader when false.
    explicit OwnValuePass(bool own) : RenderPass("own") { evaluatesSamples = own; }
    void evaluate(ShaderContext&, SurfaceShaderInterface*, Color& out) override { out = Color(0.5f, 0.25f, 0.125f, 1.0f); }
};

struct EventLog : GatherEventHandler::EventCallback {
    void onEvent(int32_t event) override { events.push_back(event); }
    std::vector<int32_t> events;
};

} // namespace

TEST(VertexBakeShadeOperator, TakesThePassOrShaderValueBetweenTheShadeEvents)
{
    FlatShader shader(Color(0.1f, 0.2f, 0.3f, 0.4f));
    MaterialInterface material("m", &shader, nullptr, nullptr);
    struct Case {
        bool ownValue;
        MaterialInterface* material;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {false, &material, {0.1f, 0.2f, 0.3f, 0.4f}},
        {true, &material, {0.5f, 0.25f, 0.125f, 1.0f}},
        // Nothing to shade with: zeros, whatever the pass.
        {true, nullptr, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        GatherEventHandler handler;
        EventLog log;
        // Listening to every event, not just the two expected, makes any stray event show up in
        // the log.
        for (int32_t event = 0; event < GatherEventHandler::EVENT_COUNT; ++event) {
            handler.registerEventCallback(&log, event);
        }
        OwnValuePass pass(c.ownValue);
        BakeRecords records(&pass);
        ShadingIntersection hit;
        hit.material = c.material;
        ShaderContext context(&hit, nullptr, records.threadData.get());
        VertexBakeShadeOperator op(&handler);
        op.begin(10);
        // Filled with nines so that the case without a material passes only if the operator really
        // writes its zeros.
        std::vector<float> values(4, 9.0f);
        op.evaluate(context, values.data());
        op.end();
        EXPECT_EQ(values, c.expected);
        // Comparing the whole list demands exactly one pair, in this order, over begin, evaluate
        // and end.
        EXPECT_EQ(log.events, (std::vector<int32_t>{ShadeBegin, ShadeEnd}));
        // The log is destroyed before the handler, so it is taken out of the handler first.
        handler.unregister(&log);
    }
}
