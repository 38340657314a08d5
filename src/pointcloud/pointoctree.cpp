/*
 * Sorts sample pointers into a cube halved along each axis, so that a radius search can pass over
 * distant children. Insertion and splitting call each other: an overfull leaf gets eight children
 * and hands its samples down, which may split a child in turn. The search descends the same nodes
 * and measures distances only at the leaves. Samples are not owned and are placed by their
 * position at insertion, so they must outlive their use here and not move meanwhile.
 */
#include "pointcloud/pointoctree.h"

#include "pointcloud/pointsample.h"

#include <algorithm>

namespace zr {

PointOctree::PointOctree(const BoundingBox& box, uint64_t maxDepth_, uint64_t leafCapacity_)
    : maxDepth(maxDepth_), leafCapacity(leafCapacity_)
{
    const float side = std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
    cube = BoundingBox(box.min, Vec3<float>(box.min.x + side, box.min.y + side, box.min.z + side));
    root.centre[0] = (cube.min.x + cube.max.x) * 0.5f;
    root.centre[1] = (cube.min.y + cube.max.y) * 0.5f;
    root.centre[2] = (cube.min.z + cube.max.z) * 0.5f;
    root.halfSize = side * 0.5f;
}

void PointOctree::insert(Node& node, PointSample* sample, uint64_t depth)
{
    Node* n = &node;
    while (n->children) {
        n = &n->children[childIndex(*n, sample->position)];
        ++depth;
    }
    n->samples.push_back(sample);
    // The depth limit ends the splitting of samples at one position, which would all fall into the
    // same child again; such a leaf grows past its capacity.
    if (n->samples.size() > leafCapacity && depth < maxDepth) {
        split(*n, depth);
    }
}

void PointOctree::split(Node& node, uint64_t depth)
{
    node.children.reset(new Node[8]);
    const float half = node.halfSize * 0.5f;
    for (int i = 0; i < 8; ++i) {
        Node& child = node.children[i];
        child.halfSize = half;
        // For a centre of 0 and a half size of 2, child 5 (bits 0 and 2) is centred at 1, -1, 1.
        child.centre[0] = node.centre[0] + ((i & 1) ? half : -half);
        child.centre[1] = node.centre[1] + ((i & 2) ? half : -half);
        child.centre[2] = node.centre[2] + ((i & 4) ? half : -half);
    }
    std::vector<PointSample*> moved;
    // Emptied before the children fill, because the search reads no samples from a node with
    // children.
    moved.swap(node.samples);
    for (PointSample* s : moved) {
        insert(node.children[childIndex(node, s->position)], s, depth + 1);
    }
}

void PointOctree::collectInRadius(const Node& node, const Vec3<float>& q, float radius,
                                  BoundarySearch& search) const
{
    if (!node.children) {
        collectFromSamples(node.samples, q, radius, search);
        return;
    }
    // The child holding the query first, then the others in cyclic order.
    const int first = childIndex(node, q);
    for (int k = 0; k < 8; ++k) {
        const Node& child = node.children[(first + k) & 7];
        // The child's box grown by the radius is a coarse test; its corners lie farther away than
        // the radius, so the leaf still measures each sample.
        const float reach = child.halfSize + radius;
        if (q.x < child.centre[0] - reach || q.x > child.centre[0] + reach || q.y < child.centre[1] - reach ||
            q.y > child.centre[1] + reach || q.z < child.centre[2] - reach || q.z > child.centre[2] + reach) {
            continue;
        }
        collectInRadius(child, q, radius, search);
    }
}

void PointOctree::collectFromSamples(const std::vector<PointSample*>& list, const Vec3<float>& q, float radius,
                                     BoundarySearch& search)
{
    // In double precision: a radius below about 1e-19 squares to 0 in
    // single precision and would take not even a coincident point.
    const double r2 = double(radius) * double(radius);
    for (PointSample* t : list) {
        const float dx = q.x - t->position.x;
        const float dy = q.y - t->position.y;
        const float dz = q.z - t->position.z;
        if (double(dx * dx + dy * dy + dz * dz) < r2) {
            search.neighbours.insert(t);
            // Nothing here resets the flag, so a caller that reuses the search for another query
            // must clear it, or that query is not recorded.
            if (!search.found) {
                search.queries.insert(search.query);
                search.found = true;
            }
        }
    }
}

void PointOctree::clear()
{
    root.children.reset();
    // Swapping with a temporary releases the list's memory too, which clearing it would not.
    std::vector<PointSample*>().swap(root.samples);
}

} // namespace zr
