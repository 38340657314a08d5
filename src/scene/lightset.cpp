// The light tree is a surface-area-heuristic KD tree in the manner of
// Wald and Havran, "On building fast kd-trees for ray tracing" (2006), with
// volume in place of area, whose nodes keep the boxes that straddle them.
#include "scene/lightset.h"

#include "scene/lightsource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zr {

namespace {

// Cutting the root box to this keeps its volume within float range: (2e12)^3 is 8e36, under
// FLT_MAX at about 3.4e38.
constexpr float WORLD_LIMIT = 1e12f;

float axisOf(const Vec3<float>& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

void setAxis(Vec3<float>& v, int axis, float value)
{
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

void growBox(BoundingBox& box, const BoundingBox& other)
{
    box.min = Vec3<float>(std::min(box.min.x, other.min.x), std::min(box.min.y, other.min.y),
        std::min(box.min.z, other.min.z));
    box.max = Vec3<float>(std::max(box.max.x, other.max.x), std::max(box.max.y, other.max.y),
        std::max(box.max.z, other.max.z));
}

} // namespace

LightKDTree::LightKDTree()
    : bounds(Vec3<float>(-WORLD_LIMIT, -WORLD_LIMIT, -WORLD_LIMIT), Vec3<float>(WORLD_LIMIT, WORLD_LIMIT, WORLD_LIMIT)),
      nodes(MIN_POOL), nodeCount(1)
{
}

void LightKDTree::addToRoot(LightSource* light)
{
    nodes[size_t(root)].lights.push_back(light);
    ++lightCount;
}

void LightKDTree::gather(std::vector<LightSource*>& out, BoundingBox& unionBox) const
{
    out.clear();
    out.reserve(size_t(lightCount));
    unionBox = BoundingBox::empty();
    // Spare nodes past nodeCount are visited too, but hold no lights.
    for (size_t i = size_t(root); i < nodes.size(); ++i) {
        for (LightSource* light : nodes[i].lights) {
            out.push_back(light);
            growBox(unionBox, light->bounds);
        }
    }
}

void LightKDTree::rebuild()
{
    std::vector<LightSource*> list;
    BoundingBox unionBox;
    gather(list, unionBox);
    std::vector<Node>().swap(nodes);
    // The new root must get index 0, since an aboveChild of 0 marks a leaf.
    nodeCount = 0;
    build(list, unionBox);
}

void LightKDTree::build(const std::vector<LightSource*>& list, const BoundingBox& box)
{
    // One buffer per axis serves the whole recursion: a child's list is no longer than its
    // parent's and overwrites the front of the buffer, so a node must finish with its events
    // before it recurses.
    std::vector<SplitEvent> events[3];
    for (std::vector<SplitEvent>& axisEvents : events) {
        axisEvents.resize(2 * list.size());
    }
    const BoundingBox rootBox(Vec3<float>(std::max(box.min.x, bounds.min.x), std::max(box.min.y, bounds.min.y),
                                  std::max(box.min.z, bounds.min.z)),
        Vec3<float>(std::min(box.max.x, bounds.max.x), std::min(box.max.y, bounds.max.y),
            std::min(box.max.z, bounds.max.z)));
    root = buildNode(list, rootBox, 0, events);
    lightCount = list.size();
}

// Returns an index, as growing the pool moves its nodes and would leave a pointer or reference
// dangling.
int32_t LightKDTree::allocNode()
{
    if (size_t(nodeCount) == nodes.size()) {
        nodes.resize(std::max(2 * nodes.size(), MIN_POOL));
    }
    return nodeCount++;
}

int32_t LightKDTree::makeLeaf(int32_t index, const std::vector<LightSource*>& list)
{
    Node& node = nodes[size_t(index)];
    node.aboveChild = 0;
    node.lights = list;
    return index;
}

int32_t LightKDTree::buildNode(const std::vector<LightSource*>& list, const BoundingBox& box, int32_t depth,
    std::vector<SplitEvent>* events)
{
    const int32_t index = allocNode();
    const size_t n = list.size();
    if (n <= size_t(maxLightsPerLeaf) || depth >= maxDepth) {
        return makeLeaf(index, list);
    }

    const float d[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    const float volume = d[0] * d[1] * d[2];
    const float oldCost = float(n) * intersectCost;
    float bestCost = FLT_MAX;
    int bestAxis = -1;
    size_t bestEvent = 0;

    // Starts with the widest axis, e.g. y for sides 4, 9, 2; the others are tried only while no
    // plane has been found.
    int axis = (d[0] > d[1] && d[0] > d[2]) ? 0 : (d[2] < d[1] ? 1 : 2);
    for (int tries = 0; tries < 3 && bestAxis < 0; ++tries, axis = (axis + 1) % 3) {
        std::vector<SplitEvent>& ev = events[axis];
        for (size_t i = 0; i < n; ++i) {
            // The margin matters for a point on a box's upper face. For a box ending at 5 the
            // plane lies at 5.001, so next() sends a point at 5 below, where the light is stored;
            // a plane at 5 itself would send it above.
            ev[2 * i] = SplitEvent{axisOf(list[i]->bounds.min, axis) - 0.001f, 0, int32_t(i)};
            ev[2 * i + 1] = SplitEvent{axisOf(list[i]->bounds.max, axis) + 0.001f, 1, int32_t(i)};
        }
        // NaN positions sort last, so that the order stays strict.
        std::sort(ev.begin(), ev.begin() + 2 * n, [](const SplitEvent& a, const SplitEvent& b) {
            const bool aNaN = std::isnan(a.t), bNaN = std::isnan(b.t);
            if (aNaN || bNaN) {
                return !aNaN && bNaN;
            }
            // At equal positions a start sorts before an end, so a box whose two events coincide
            // is opened before it is closed and the unsigned `straddling` does not wrap below 0.
            return a.t < b.t || (a.t == b.t && a.type < b.type);
        });

        const float lo = axisOf(box.min, axis), hi = axisOf(box.max, axis);
        const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        size_t below = 0, above = n, straddling = 0;
        for (size_t k = 0; k < 2 * n; ++k) {
            const SplitEvent& e = ev[k];
            // An end is counted before the plane is priced and a start after it, so a light
            // touching the plane does not count as straddling.
            if (e.type == 1) {
                --straddling;
                ++below;
            }
            if (lo < e.t && e.t < hi) {
                // The share of the box's volume on each side, taken as the chance that a point
                // falls there: a plane at 2 in a box from 0 to 10 gives 0.2 and 0.8.
                const float pBelow = (e.t - lo) * d[a1] * d[a2] / volume;
                const float pAbove = (hi - e.t) * d[a1] * d[a2] / volume;
                const float eb = (above == 0 || below == 0) ? emptyBonus : 0.0f;
                // Straddling lights weigh in full, as every point entering the node tests them.
                // With 1 straddling, 4 below at 0.2 and 6 above at 0.8, the default costs give (1
                // + 0.8 + 4.8) * 2 + 1 = 14.2, against 22 for a leaf of 11.
                const float cost =
                    (float(straddling) + (float(below) * pBelow + float(above) * pAbove) * (1.0f - eb)) *
                        intersectCost +
                    traversalCost;
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = axis;
                    bestEvent = k;
                }
            }
            if (e.type == 0) {
                ++straddling;
                --above;
            }
        }
    }
    // With the default costs a plane costs at most about 2n + 1, well under the limit of 8n, so
    // the node becomes a leaf here only when no plane was found.
    if (bestAxis < 0 || (bestCost > 4.0f * oldCost && n < 16)) {
        return makeLeaf(index, list);
    }

    const std::vector<SplitEvent>& ev = events[bestAxis];
    const float split = ev[bestEvent].t;
    std::vector<LightSource*> lower, upper, straddle;
    std::vector<char> placed(n, 0);
    // Splits by event order, not by position, to match the sweep's counts. Both loops include
    // bestEvent, whose type decides which one takes its light; a light that neither takes starts
    // before the plane and ends after it.
    for (size_t k = 0; k <= bestEvent; ++k) {
        if (ev[k].type == 1) {
            lower.push_back(list[size_t(ev[k].light)]);
            placed[size_t(ev[k].light)] = 1;
        }
    }
    for (size_t k = bestEvent; k < 2 * n; ++k) {
        if (ev[k].type == 0) {
            upper.push_back(list[size_t(ev[k].light)]);
            placed[size_t(ev[k].light)] = 1;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (!placed[i]) {
            straddle.push_back(list[i]);
        }
    }

    BoundingBox lowerBox = box, upperBox = box;
    setAxis(lowerBox.max, bestAxis, split);
    setAxis(upperBox.min, bestAxis, split);
    // The lower child must be built first: it then gets index + 1, where next() looks for it
    // without a stored index. If its subtree fills nodes 1 to 3, the upper child is node 4.
    buildNode(lower, lowerBox, depth + 1, events);
    const int32_t aboveIndex = buildNode(upper, upperBox, depth + 1, events);

    // The pool may have moved while the children were built.
    Node& node = nodes[size_t(index)];
    node.lights = std::move(straddle);
    node.split = split;
    node.axis = uint8_t(bestAxis);
    node.aboveChild = aboveIndex;
    return index;
}

LightSet::LightSet(bool owns) : ownsLights(owns) {}

LightSet::LightSet(const LightSet& source)
    : lights(source.lights), environmentLights(source.environmentLights), linkTable(source.linkTable),
      ownsLights(false), firstUncopiedIndex(uint32_t(source.lights.size()))
{
    tree.bounds = source.tree.bounds;
    tree.intersectCost = source.tree.intersectCost;
    tree.traversalCost = source.tree.traversalCost;
    tree.emptyBonus = source.tree.emptyBonus;
    tree.maxLightsPerLeaf = source.tree.maxLightsPerLeaf;
    tree.maxDepth = source.tree.maxDepth;
    std::vector<LightSource*> list;
    BoundingBox unionBox;
    // The bounds and costs are set by now, as build() reads them; the source's tree is only read,
    // and its lights are shared.
    source.tree.gather(list, unionBox);
    std::vector<LightKDTree::Node>().swap(tree.nodes);
    tree.nodeCount = 0;
    tree.build(list, unionBox);
}

LightSet::~LightSet()
{
    // Copies hold the same pointers, so the owning set must outlive them.
    if (ownsLights) {
        for (LightSource* light : lights) {
            delete light;
        }
    }
}

void deleteLightSet(LightSet* set)
{
    delete set;
}

void LightSet::addLight(LightSource* light)
{
    lights.push_back(light);
    // A set that neither owns its lights nor is a copy leaves their numbers alone. A copy of 3
    // lights numbers the next one 3, which equals firstUncopiedIndex, so hasLink() skips the table
    // for it.
    if (ownsLights || firstUncopiedIndex != UINT32_MAX) {
        light->index = uint32_t(lights.size() - 1);
    }
    tree.addToRoot(light);
}

void LightSet::addEnvironmentLight(LightSource* light)
{
    addLight(light);
    environmentLights.push_back(light);
}

bool LightSet::buildTree(const BoundingBox& box)
{
    // Must precede the rebuild, which cuts the root box to these bounds; lights outside them are
    // still stored.
    tree.bounds = BoundingBox(
        Vec3<float>(std::max(box.min.x, -WORLD_LIMIT), std::max(box.min.y, -WORLD_LIMIT),
            std::max(box.min.z, -WORLD_LIMIT)),
        Vec3<float>(std::min(box.max.x, WORLD_LIMIT), std::min(box.max.y, WORLD_LIMIT),
            std::min(box.max.z, WORLD_LIMIT)));
    tree.rebuild();
    return true;
}

LightSource* LightSet::findLight(const std::string& lightName) const
{
    for (LightSource* light : lights) {
        if (light->name == lightName) {
            return light;
        }
    }
    return nullptr;
}

bool LightSet::isLinked(uint32_t instanceIndex, LightSource& light, const Vec3<float>& point) const
{
    return hasLink(instanceIndex, light.index) && light.affectsPoint(point);
}

LightSetIterator& LightSetIterator::beginAll(const LightSet& set)
{
    // The iterator points straight into the node pool, so rebuilding the tree invalidates a query
    // under way.
    tree = &set.tree;
    node = tree->rootNode();
    position = 0;
    mode = 0;
    lightSet = nullptr;
    return *this;
}

LightSetIterator& LightSetIterator::beginAt(const LightSet& set, uint32_t instance, const Vec3<float>& at)
{
    tree = &set.tree;
    node = tree->rootNode();
    position = 0;
    mode = MODE_TREE_WALK | MODE_LINK_TEST;
    point = at;
    lightSet = &set;
    instanceIndex = instance;
    return *this;
}

LightSource* LightSetIterator::next()
{
    // The node and position persist between calls, so each call resumes after the last light
    // returned; once the node is null, further calls keep returning null.
    while (node) {
        while (position < node->lights.size()) {
            LightSource* light = node->lights[position++];
            if (!(mode & MODE_LINK_TEST) || lightSet->isLinked(instanceIndex, *light, point)) {
                return light;
            }
        }
        if (mode & MODE_TREE_WALK) {
            if (node->isLeaf()) {
                node = nullptr;
            } else if (node->split > axisOf(point, node->axis)) {
                // The lower child, reached when the point lies strictly below the plane: with a
                // split at 5, a point at 4.9 comes here and one at 5 goes above.
                node = node + 1;
            } else {
                node = tree->nodeAt(node->aboveChild);
            }
        } else {
            node = tree->nextInPool(node);
        }
        position = 0;
    }
    return nullptr;
}

} // namespace zr
