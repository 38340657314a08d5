/*
 * Stores points in a tree whose nodes file their children in a map by key, and finds the stored
 * point nearest to a query. An insertion walks from the root down to one leaf, then climbs back
 * along the same path, refiling each node under its new key and carrying a spare node upward while
 * a level has no room. The tree gains height only at the root, so its leaves stay at equal depth.
 * The search uses the distance to a box as a lower bound for the points beneath it, so boxes and
 * keys must be current when an insertion ends.
 */
#include "sampling/hilbertrtree.h"

#include "platform/hilbert.h"

#include <algorithm>
#include <queue>
#include <vector>

namespace zr {

namespace {

using NodePtr = std::unique_ptr<HilbertRTreeNode>;

// Moves every child of the given nodes into one list in key order.
std::vector<NodePtr> collectChildren(std::initializer_list<HilbertRTreeNode*> nodes)
{
    std::vector<NodePtr> all;
    for (HilbertRTreeNode* node : nodes) {
        if (!node) {
            continue;
        }
        for (auto& child : node->children) {
            all.push_back(std::move(child.second));
        }
        // The moves leave null pointers under the old keys. Without the clear, emplace in
        // giveChildren would find those keys taken and drop the node being handed over.
        node->children.clear();
    }
    // Joining the lists is not enough: the spare child's key can fall between the others, and the
    // sibling may come before the node.
    std::sort(all.begin(), all.end(), [](const NodePtr& a, const NodePtr& b) { return a->key < b->key; });
    return all;
}

// Hands the children [first, first + count) to `node`.
void giveChildren(HilbertRTreeNode& node, std::vector<NodePtr>& all, size_t first, size_t count)
{
    for (size_t i = first; i < first + count; ++i) {
        const int32_t key = all[i]->key;
        node.children.emplace(key, std::move(all[i]));
    }
    node.recompute();
}

} // namespace

// Starts from an inverted box so that the first child sets all four sides. Without children the
// box stays inverted and the key keeps its former value.
void HilbertRTreeNode::recompute()
{
    xMax = -(1 << 20);
    xMin = 1 << 20;
    yMax = -(1 << 20);
    yMin = 1 << 20;
    for (const auto& child : children) {
        const HilbertRTreeNode& c = *child.second;
        xMax = std::max(xMax, c.xMax);
        xMin = std::min(xMin, c.xMin);
        yMax = std::max(yMax, c.yMax);
        yMin = std::min(yMin, c.yMin);
    }
    if (!children.empty()) {
        key = children.rbegin()->first;
    }
}

// Clamps the query to the box and measures to the clamped point: for a box from 2 to 5, qx = 9
// gives cx = 5 and dx = 4. The work is in 64 bits because the square of a difference near 2^20
// does not fit in 32.
int64_t HilbertRTreeNode::distance(int32_t qx, int32_t qy) const
{
    // Written out rather than std::clamp: an empty box has min above max.
    const int64_t cx = std::max<int64_t>(xMin, std::min<int64_t>(xMax, qx));
    const int64_t cy = std::max<int64_t>(yMin, std::min<int64_t>(yMax, qy));
    const int64_t dx = int64_t(qx) - cx;
    const int64_t dy = int64_t(qy) - cy;
    return dx * dx + dy * dy;
}

// The root is declared before the member capacity and so is built first, which is why the limit is
// computed from the parameter twice. The tree starts as one empty leaf.
HilbertRTree::HilbertRTree(int32_t capacity_, int32_t gridSize_)
    : root(new HilbertRTreeNode(std::max(capacity_, 2), true)), capacity(std::max(capacity_, 2)),
      gridSize(gridSize_)
{
}

void HilbertRTree::insert(int32_t x, int32_t y)
{
    NodePtr entry(new HilbertRTreeNode(capacity));
    entry->key = int32_t(hilbertIndex2D(uint32_t(x), uint32_t(y), uint32_t(gridSize)));
    entry->xMax = entry->xMin = x;
    entry->yMax = entry->yMin = y;
    const int32_t h = entry->key;

    std::vector<HilbertRTreeNode*> path;
    HilbertRTreeNode* node = root.get();
    path.push_back(node);
    while (!node->isLeaf) {
        // A node's key is the largest beneath it, so the first child with a greater key covers h.
        // With child keys 10, 25 and 40, h = 12 goes to 25, while h = 50 goes to the last child,
        // whose key then grows to 50.
        auto it = node->children.upper_bound(h);
        node = (it == node->children.end()) ? node->children.rbegin()->second.get() : it->second.get();
        path.push_back(node);
    }

    // The spare node still to be placed beside the path node of the current level; null once
    // everything fits.
    NodePtr overflow;
    if (int32_t(node->children.size()) < capacity) {
        node->children.emplace(h, std::move(entry));
    } else {
        overflow.reset(new HilbertRTreeNode(capacity, true));
        overflow->children.emplace(h, std::move(entry));
        overflow->recompute();
    }

    for (size_t level = path.size() - 1; level > 0; --level) {
        HilbertRTreeNode* n = path[level];
        HilbertRTreeNode* parent = path[level - 1];
        // The key of n must still be the one its parent filed it under, so this lookup comes
        // before recompute. The node is then taken out and put back, because a map key cannot be
        // changed in place.
        auto self = parent->children.find(n->key);
        NodePtr owned = std::move(self->second);
        parent->children.erase(self);
        if (!overflow) {
            n->recompute();
            parent->children.emplace(n->key, std::move(owned));
            continue;
        }
        // The cooperating sibling: the next child in key order, else the
        // last one.
        NodePtr sibling;
        if (!parent->children.empty()) {
            // By now n is out of the map, so neither choice can return n itself.
            auto next = parent->children.upper_bound(n->key);
            if (next == parent->children.end()) {
                next = std::prev(parent->children.end());
            }
            sibling = std::move(next->second);
            parent->children.erase(next);
        }
        // Must be read before collectChildren empties the sibling.
        const bool siblingFull = sibling && int32_t(sibling->children.size()) >= capacity;
        std::vector<NodePtr> all = collectChildren({n, overflow.get(), sibling.get()});
        const size_t count = all.size();
        if (!sibling) {
            giveChildren(*n, all, 0, count - count / 2);
            giveChildren(*overflow, all, count - count / 2, count / 2);
        } else if (!siblingFull) {
            // At most capacity + 1 + (capacity - 1) children meet here, so each half fits. With
            // capacity 4 and a sibling of 3, eight children become 4 and 4, and the emptied spare
            // node is dropped.
            giveChildren(*n, all, 0, count - count / 2);
            giveChildren(*sibling, all, count - count / 2, count / 2);
            overflow.reset();
        } else {
            // Two full nodes and one extra child: capacity 4 gives nine children, shared as 3, 3
            // and 3; capacity 2 gives five, shared as 2, 2 and 1.
            const size_t k = count / 3;
            const size_t m = (count - k) / 2;
            giveChildren(*n, all, 0, count - m - k);
            giveChildren(*sibling, all, count - m - k, m);
            giveChildren(*overflow, all, count - k, k);
        }
        parent->children.emplace(n->key, std::move(owned));
        if (sibling) {
            const int32_t siblingKey = sibling->key;
            parent->children.emplace(siblingKey, std::move(sibling));
        }
        if (overflow) {
            if (int32_t(parent->children.size()) < capacity) {
                const int32_t overflowKey = overflow->key;
                parent->children.emplace(overflowKey, std::move(overflow));
            } else {
                // The parent has no room, so the spare node is wrapped in a new node of the
                // parent's own level. The next round, or the root split below, takes it out again
                // and shares it with the parent's children.
                NodePtr holder(new HilbertRTreeNode(capacity, false));
                const int32_t overflowKey = overflow->key;
                holder->children.emplace(overflowKey, std::move(overflow));
                holder->recompute();
                overflow = std::move(holder);
            }
        }
    }

    // The loop ends before path[0], so the root's box and key are refreshed here.
    root->recompute();
    if (overflow) {
        NodePtr newRoot(new HilbertRTreeNode(capacity, false));
        // The full root and the spare node become two siblings under a new root; with capacity 4,
        // five children are split 3 and 2.
        std::vector<NodePtr> all = collectChildren({root.get(), overflow.get()});
        const size_t count = all.size();
        giveChildren(*root, all, 0, count - count / 2);
        giveChildren(*overflow, all, count - count / 2, count / 2);
        const int32_t rootKey = root->key;
        const int32_t overflowKey = overflow->key;
        newRoot->children.emplace(rootKey, std::move(root));
        newRoot->children.emplace(overflowKey, std::move(overflow));
        newRoot->recompute();
        root = std::move(newRoot);
    }
}

// Visits nodes by increasing box distance. Once the closest waiting box is no nearer than the best
// point, no other box can hold a better one and the loop stops.
bool HilbertRTree::nearest(int32_t qx, int32_t qy, int32_t& x, int32_t& y) const
{
    struct Queued {
        int64_t distance;
        // Arrival order: equally near nodes leave in the order they came.
        uint64_t order;
        const HilbertRTreeNode* node;
        bool operator>(const Queued& other) const
        {
            return distance != other.distance ? distance > other.distance : order > other.order;
        }
    };
    std::priority_queue<Queued, std::vector<Queued>, std::greater<Queued>> queue;
    uint64_t arrivals = 0;
    queue.push(Queued{root->distance(qx, qy), arrivals++, root.get()});
    // This is a squared distance, so the search starts with a radius of 1024 and accepts only
    // points closer than that.
    int64_t best = int64_t(1) << 20;
    const HilbertRTreeNode* result = nullptr;
    while (!queue.empty() && best > queue.top().distance) {
        const HilbertRTreeNode* node = queue.top().node;
        queue.pop();
        for (const auto& child : node->children) {
            const HilbertRTreeNode& c = *child.second;
            if (node->isLeaf) {
                const int64_t d = c.distance(qx, qy);
                // The strict comparison keeps the first of several equally near points.
                if (d < best) {
                    best = d;
                    result = &c;
                }
            } else {
                queue.push(Queued{c.distance(qx, qy), arrivals++, &c});
            }
        }
    }
    if (!result) {
        return false;
    }
    x = result->xMin;
    y = result->yMin;
    return true;
}

} // namespace zr
