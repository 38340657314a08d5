/*
 * Runs a bake over the vertices and triangles of a sample set on several threads. The command
 * rewinds and checks the set, calls the operator's begin, starts the threads and polls progress on
 * the calling thread until the run ends or is aborted, then joins them and calls end. Each thread
 * drains the vertex list before the triangle list, seeding its random generator afresh for each
 * item, and passes each sample through the generator and the operator. The threads share the
 * sample set, the generator and the operator, while each has its own ray and shading records.
 */
#include "tilerender/vertexbakecommand.h"

#include "platform/log.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "schema/vertexbakesettings.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "tilerender/bakeprogress.h"
#include "tilerender/samplegenerator.h"
#include "tilerender/vertexbakeoperator.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"
#include "tilerender/workerthreaddata.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zr {

namespace {

constexpr float POLL_SECONDS = 0.01f;

} // namespace

int64_t triangleSampleCount(const VertexBakeSamplingOptionsBase& options, float area, float maxTriangleArea)
{
    const int64_t minSamples = options.MinSamples.value;
    const int64_t maxSamples = options.MaxSamples.value;
    const int64_t step = options.SubDivStepSize.value;
    int64_t count;
    if (step < 1) {
        // Written as a negated comparison so that a NaN area is turned away along with 0, before
        // the division below.
        if (!(maxTriangleArea > 0.0f)) {
            return minSamples;
        }
        // The largest triangle's area may come out a little above the
        // set's largest area: the count stays at MaxSamples.
        const double share = std::ceil(double(area) * double(maxSamples) / double(maxTriangleArea));
        // The cap is applied while the value is still a double, so a huge share cannot overflow
        // the cast. With area 2, largest area 8 and MaxSamples 100 the count is 25.
        count = int64_t(std::min(share, double(maxSamples)));
    } else {
        // With a step of 4 and an area of 50, 50 / 16 rounds down to 3. A triangle smaller than
        // one square gives 0 and is left to MinSamples.
        const double squares = std::floor(double(area) / double(step * step));
        count = int64_t(std::min(squares, double(maxSamples)));
    }
    // MinSamples is applied last, so it wins where it is set above MaxSamples.
    return std::max(minSamples, count);
}

int32_t vertexSampleSeed(uint32_t list, uint32_t listIndex, uint32_t triangle, uint32_t corner)
{
    // Each word is folded in through a 32-bit finaliser (murmur3's), so
    // neighbouring items get unrelated seeds.
    uint32_t h = 0x9E3779B9u;
    for (uint32_t word : {list, listIndex, triangle, corner}) {
        // The shifted copies of h make the result depend on the order of the words, not just on
        // their values.
        h ^= word + 0x7F4A7C15u + (h << 6) + (h >> 2);
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
    }
    // Dropping the top bit keeps the signed value from going negative; the one remaining value
    // below 1, zero, becomes 1.
    const int32_t seed = int32_t(h & 0x7FFFFFFFu);
    return seed < 1 ? 1 : seed;
}

VertexBakeThread::VertexBakeThread(uint32_t index_, VertexSampleSet* sampleSet_,
    const VertexSampleGenerator* generator_, VertexBakeOperator* bakeOperator_,
    const VertexBakeSettingsBase* vertexBakeSettings_, const PassThreadData& templateData,
    IntersectionExtraDataRegistry* registry_)
    : SampleBakingThread(bakeOperator_, templateData, registry_), index(index_), sampleSet(sampleSet_),
      generator(generator_), vertexBakeSettings(vertexBakeSettings_)
{
}

VertexBakeThread::~VertexBakeThread()
{
    // Joined here because run() works on this class's members, whose lifetime is over by the time
    // a base destructor runs.
    join();
}

const VertexBakeSamplingOptionsBase* VertexBakeThread::optionsFor(const Instance& instance) const
{
    // The set's own options for the instance win over the bake's settings. The result is null when
    // neither exists: run() then uses a footprint scale of 1 and, without a samplesPerArea, takes
    // no samples inside the triangles.
    const VertexBakeSamplingOptionsBase* options = sampleSet->optionsFor(instance);
    if (!options && vertexBakeSettings) {
        options = &vertexBakeSettings->vertexBakeSamplingOptions;
    }
    return options;
}

uint64_t VertexBakeThread::sample(const Instance& instance, const Triangle& triangle, float u, float v,
    float footprint, float spacing)
{
    Ray ray;
    ShadingIntersection hit;
    Intersection unused;
    preparePrimarySample(ray, hit, unused);
    generator->generate(*threadData, instance, triangle, Vec2<float>(u, v), footprint, hit, ray);
    // The context holds pointers to the local hit and ray, so it must not outlive this call.
    ShaderContext context(&hit, &ray, threadData);
    context.sampleSpacing = spacing;
    return shade(context, true);
}

void VertexBakeThread::run()
{
    beginRun();
    RandomGenerator& random = threadData->getRandom();
    const auto footprintOf = [this](const Instance& instance, const Triangle& triangle, float& area) {
        area = triangle.getTransformedArea(instance.matrix);
        const VertexBakeSamplingOptionsBase* options = optionsFor(instance);
        const float scale = options ? options->FootPrintScale.value : 1.0f;
        // The root of twice the area is the leg of a right isosceles triangle of that area, and
        // the footprint is a tenth of it: an area of 2 gives a leg of 2 and a footprint of 0.2 at
        // scale 1.
        return std::sqrt(2.0f * area) * 0.1f * scale;
    };

    VertexSample vertex;
    while (sampleSet->nextVertex(vertex)) {
        const Instance& instance = *vertex.instance;
        const Triangle& triangle = *vertex.triangle;
        // The index comes from pointer distance, so the triangle must be an element of the shape's
        // own array and not a copy.
        const uint32_t triangleIndex = uint32_t(&triangle - instance.shape->triangles.data());
        random.seed(vertexSampleSeed(0, vertex.listIndex, triangleIndex, vertex.corner));
        float area;
        const float footprint = footprintOf(instance, triangle, area);
        // Corner 0 is (0, 0), corner 1 is (1, 0) and corner 2 is (0, 1), so the weights below come
        // out as 1 for the sampled corner and 0 for the other two.
        const float u = vertex.corner == 1 ? 1.0f : 0.0f;
        const float v = vertex.corner == 2 ? 1.0f : 0.0f;
        extraDataManager->push();
        // A vertex shares the triangles about it with its neighbours: about
        // twice its triangle's area is its own.
        const uint64_t count = sample(instance, triangle, u, v, footprint, std::sqrt(2.0f * area));
        // Without stored results the sample has still been shaded; only its values are dropped.
        if (sampleSet->storeResults) {
            const float weights[3] = {1.0f - u - v, u, v};
            sampleSet->addVertexSample(vertex, values.data(), count, weights);
        }
        extraDataManager->pop();
    }

    TriangleSample item;
    while (sampleSet->nextTriangle(item)) {
        const Instance& instance = *item.instance;
        const Triangle& triangle = *item.triangle;
        const uint32_t triangleIndex = uint32_t(&triangle - instance.shape->triangles.data());
        // One seed serves the whole triangle: the draw that rounds the count and the u, v pairs
        // come from the same sequence, so an added draw shifts those after it.
        random.seed(vertexSampleSeed(1, item.listIndex, triangleIndex, 0));
        float area;
        const float footprint = footprintOf(instance, triangle, area);
        int64_t count = 0;
        if (sampleSet->samplesPerArea > 0.0) {
            const double expected = double(area) * sampleSet->samplesPerArea;
            count = int64_t(expected);
            // The fraction is rounded at random to keep the mean density right. An expected 2.5
            // samples gives 2, and a third half of the time; plain truncation would starve small
            // triangles.
            count += double(random.nextFloat()) < expected - double(count) ? 1 : 0;
        } else if (const VertexBakeSamplingOptionsBase* options = optionsFor(instance)) {
            count = triangleSampleCount(*options, area, sampleSet->maxTriangleArea);
        }
        // The samples inside a triangle are spread over its vertices: the
        // vertices' spacing is what the bake resolves.
        const float spacing = std::sqrt(2.0f * area);
        for (int64_t k = 0; k < count; ++k) {
            extraDataManager->push();
            float u = random.nextFloat();
            float v = random.nextFloat();
            // Folds the half of the unit square outside the triangle back into it, which keeps the
            // spread even: (0.7, 0.6) becomes (0.3, 0.4).
            if (u + v > 1.0f) {
                u = 1.0f - u;
                v = 1.0f - v;
            }
            const uint64_t stored = sample(instance, triangle, u, v, footprint, spacing);
            if (sampleSet->storeResults) {
                const float weights[3] = {1.0f - u - v, u, v};
                sampleSet->addTriangleSample(item, values.data(), stored, weights);
            }
            extraDataManager->pop();
        }
    }
}

VertexBakeCommand::VertexBakeCommand(VertexSampleSet* sampleSet_, const VertexSampleGenerator* generator_,
    VertexBakeOperator* bakeOperator_, PassThreadData* threadData_, const VertexBakeSettingsBase* vertexBakeSettings_,
    IntersectionExtraDataRegistry* registry_, const std::string& progressTitle_, const std::string& name)
    : CommandInterface(name, LOG_INFO, false), sampleSet(sampleSet_), generator(generator_),
      bakeOperator(bakeOperator_), threadData(threadData_), vertexBakeSettings(vertexBakeSettings_),
      registry(registry_), progressTitle(progressTitle_)
{
}

bool VertexBakeCommand::execute(RenderIOInterface& io)
{
    // On failure neither the operator's begin nor the progress display has been started, so there
    // is nothing to end.
    if (!rewindAndCheck()) {
        return false;
    }
    return bake(io, checkedRenderThreads(int64_t(threadData->frameSettings->renderThreads.value)));
}

bool VertexBakeCommand::rewindAndCheck()
{
    sampleSet->rewind();
    if (sampleSet->instanceCount() == 0) {
        logMessage(LOG_ERROR, 5, "No instances to bake, aborting");
        return false;
    }
    if (sampleSet->sampleEstimate == 0) {
        logMessage(LOG_ERROR, 5, "No vertex samples to bake, aborting");
        return false;
    }
    return true;
}

bool VertexBakeCommand::bake(RenderIOInterface& io, int32_t threadCount)
{
    bakeOperator->begin(sampleSet->sampleEstimate);
    io.setProgressTitle(progressTitle);
    io.startProgress();

    const int32_t count = std::max(threadCount, 1);
    std::vector<std::unique_ptr<VertexBakeThread>> threads;
    threads.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        threads.emplace_back(new VertexBakeThread(uint32_t(i), sampleSet, generator, bakeOperator,
            vertexBakeSettings, *threadData, registry));
    }
    startThreads(threads);
    const bool result = pollBakeProgress(*sampleSet, io, POLL_SECONDS);
    // An aborted run comes through here too, so the threads are joined and the operator's end is
    // called whatever the result.
    joinThreads(threads);
    for (auto& thread : threads) {
        // release() hands the thread over to the call that deletes it; leaving it in the
        // unique_ptr would delete it twice.
        joinAndDeleteBakingThread(thread.release(), *threadData);
    }
    io.endProgress();
    bakeOperator->end();
    return result;
}

} // namespace zr
