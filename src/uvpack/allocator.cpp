/*
 * Spreads shapes over atlases by calling the packer in rounds, one atlas a round, until no shape
 * is left. The simple allocator hands over the whole remainder and carries the rejects into the
 * next round. The spatial one puts the centres of the shapes' world boxes into an octree, takes
 * the first unassigned shape as seed, gathers its nearest unassigned neighbours and packs that
 * group; the assigned flags on the shapes link the rounds. Both reset the packer after a
 * successful round and give up when a round places nothing.
 */
#include "uvpack/allocator.h"

#include "platform/renderio.h"
#include "pointcloud/pointoctree.h"
#include "pointcloud/pointsample.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

const char* const NOTHING_PACKED = "Critical error in UV-packing. No blocks could be packed!";

// Also drops the atlases of earlier rounds, so a failed call leaves no partial result; the
// constant false lets callers return it directly.
bool failNothingPacked(PackedAtlasList& atlases, std::string& error)
{
    atlases.clear();
    error = NOTHING_PACKED;
    return false;
}

// A shape at the centre of its instance's world box.
class UVBlockPointSample : public PointSample {
public:
    explicit UVBlockPointSample(PackerShape* shape_) : shape(shape_)
    {
        const BoundingBox& box = shape->getWorldBox();
        position = box.getCenter();
    }

    PackerShape* shape;
};

struct Candidate {
    float distance;
    PackerShape* shape;
};

// The unassigned shapes nearest to a seed whose areas add up to about the
// budget, nearest first.
class GroupGatherer {
public:
    GroupGatherer(const Vec3<float>& p_, float radius, int64_t budget_) : p(p_), r(radius), budget(budget_) {}

    void walk(const PointOctree::Node& node)
    {
        if (!node.children) {
            for (PointSample* sample : node.samples) {
                const float dx = sample->position.x - p.x;
                const float dy = sample->position.y - p.y;
                const float dz = sample->position.z - p.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < r * r) {
                    // The cast relies on the octree holding nothing but the samples that
                    // UVSpatialAllocator::pack inserts.
                    offer(static_cast<UVBlockPointSample*>(sample)->shape, std::sqrt(d2));
                }
            }
            return;
        }
        // The child holding p first; the others only while p lies within
        // their cube grown by the radius, which shrinks as the group fills.
        const int first = PointOctree::childIndex(node, p);
        walk(node.children[first]);
        // Masking with 7 wraps round the other seven children: from 6 it goes 7, 0, 1 and on to 5.
        // The reach is worked out anew for each child because the walks before it may have shrunk
        // r.
        for (int k = 1; k < 8; ++k) {
            const PointOctree::Node& child = node.children[(first + k) & 7];
            const float reach = child.halfSize + r;
            if (std::fabs(p.x - child.centre[0]) <= reach && std::fabs(p.y - child.centre[1]) <= reach &&
                std::fabs(p.z - child.centre[2]) <= reach) {
                walk(child);
            }
        }
    }

    std::vector<PackerShape*> group() const
    {
        std::vector<PackerShape*> shapes;
        shapes.reserve(candidates.size());
        for (const Candidate& c : candidates) {
            shapes.push_back(c.shape);
        }
        return shapes;
    }

private:
    void offer(PackerShape* shape, float d)
    {
        if (shape->isAssigned()) {
            return;
        }
        // The total may pass the budget by the last shape added; from then on a shape no farther
        // than the farthest one replaces it. With budget 100 and areas of 60 at distances 1 and 2
        // the total is 120; an area of 10 at distance 1.5 drops the one at 2, sets r to 1.5 and
        // leaves 70.
        if (area > budget) {
            if (d > candidates.back().distance) {
                return;
            }
            area -= candidates.back().shape->getArea();
            candidates.pop_back();
            r = candidates.empty() ? d : std::max(d, candidates.back().distance);
        }
        area += shape->getArea();
        // upper_bound puts a shape behind those at the same distance and keeps back() the farthest
        // one, which the replacement above depends on.
        auto at = std::upper_bound(candidates.begin(), candidates.end(), d,
            [](float distance, const Candidate& c) { return distance < c.distance; });
        candidates.insert(at, Candidate{d, shape});
    }

    Vec3<float> p;
    float r;
    int64_t budget;
    int64_t area = 0;
    std::vector<Candidate> candidates;
};

} // namespace

UVSimpleAllocator::UVSimpleAllocator(PackerBase& packer_) : packer(packer_) {}

bool UVSimpleAllocator::pack(const std::vector<PackerShape*>& shapes, PackedAtlasList& atlases, int32_t doneBefore,
    int32_t total, RenderIOInterface& progress, std::string& error)
{
    std::vector<PackerShape*> pending(shapes);
    int64_t done = doneBefore;
    while (!pending.empty()) {
        std::vector<PackerShape*> rejected;
        std::unique_ptr<PackedAtlas> atlas = packer.pack(pending, rejected);
        // Another round would get the same shapes and an empty packer, so without this exit the
        // loop would not end.
        if (rejected.size() == pending.size()) {
            return failNothingPacked(atlases, error);
        }
        atlases.push_back(std::move(atlas));
        done += int64_t(pending.size()) - int64_t(rejected.size());
        progress.setProgress(float(done) / float(total));
        pending.swap(rejected);
        packer.reset();
    }
    return true;
}

UVSpatialAllocator::UVSpatialAllocator(PackerBase& packer_, const Vec2<int>& resolution_,
    const BoundingBox& sceneBounds_)
    : packer(packer_), resolution(resolution_), sceneBounds(sceneBounds_)
{
}

bool UVSpatialAllocator::pack(const std::vector<PackerShape*>& shapes, PackedAtlasList& atlases, int32_t doneBefore,
    int32_t total, RenderIOInterface& progress, std::string& error)
{
    std::vector<PackerShape*> sorted(shapes);
    // Largest area first, so that the seed search below, which takes the first unassigned sample,
    // starts groups from the biggest shapes left.
    std::stable_sort(sorted.begin(), sorted.end(), BlockOrder());
    // The octree works with raw pointers, so the samples are owned here and declared first, to
    // outlive it.
    std::vector<std::unique_ptr<UVBlockPointSample>> samples;
    samples.reserve(sorted.size());
    PointOctree octree(sceneBounds, 20, 40);
    for (PackerShape* shape : sorted) {
        samples.emplace_back(new UVBlockPointSample(shape));
        octree.insert(octree.root, samples.back().get(), 0);
    }
    // A group may hold somewhat more than one atlas takes; what the packer
    // rejects seeds or joins later groups.
    const int64_t budget = int64_t(float(resolution.x) * 1.5f * float(resolution.y));
    const Vec3<float> extent = sceneBounds.getHalfExtent();
    // The whole diagonal, so that the first radius spans the scene from wherever the seed lies.
    const float diagonal =
        2.0f * std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z);
    int64_t done = doneBefore;
    for (;;) {
        const auto seed = std::find_if(samples.begin(), samples.end(),
            [](const std::unique_ptr<UVBlockPointSample>& s) { return !s->shape->isAssigned(); });
        if (seed == samples.end()) {
            break;
        }
        GroupGatherer gatherer((*seed)->position, diagonal, budget);
        gatherer.walk(octree.root);
        const std::vector<PackerShape*> group = gatherer.group();
        std::vector<PackerShape*> rejected;
        std::unique_ptr<PackedAtlas> atlas = packer.pack(group, rejected);
        if (rejected.size() == group.size()) {
            return failNothingPacked(atlases, error);
        }
        // Flags must be false on entry: an assigned shape is neither seeded nor gathered. Placed
        // shapes leave the pool here, while rejects stay in it for later rounds.
        for (PackerShape* shape : atlas->shapes) {
            shape->setAssigned(true);
        }
        for (PackerShape* shape : rejected) {
            shape->setAssigned(false);
        }
        atlases.push_back(std::move(atlas));
        done += int64_t(group.size()) - int64_t(rejected.size());
        progress.setProgress(float(done) / float(total));
        packer.reset();
    }
    return true;
}

} // namespace zr
