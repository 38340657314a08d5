#include "tilerender/meshsearchtree.h"

#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "platform/workserver.h"
#include "scene/triangle.h"
#include "scene/uvtransform.h"
#include "tilerender/uvtests2d.h"

#include <algorithm>
#include <memory>

namespace zr {

void rawCornerUVs(const MeshSearchElement& element, Vec2<float> corners[3])
{
    for (int k = 0; k < 3; ++k) {
        corners[k] = element.triangle->getVertexUV(k, element.uvSetIndex);
    }
}

void transformedCornerUVs(const MeshSearchElement& element, Vec2<float> corners[3])
{
    rawCornerUVs(element, corners);
    if (element.uvTransform) {
        for (int k = 0; k < 3; ++k) {
            corners[k] = element.uvTransform->applyToPoint(corners[k]);
        }
    }
}

namespace {

Vec2<float> lowerCorner(const MeshSearchNode& node)
{
    return Vec2<float>(node.bounds[0], node.bounds[1]);
}

Vec2<float> upperCorner(const MeshSearchNode& node)
{
    return Vec2<float>(node.bounds[2], node.bounds[3]);
}

MeshSearchCorners cornersOf(const Vec2<float> c[3])
{
    MeshSearchCorners box;
    for (int k = 0; k < 3; ++k) {
        box.c[k] = c[k];
    }
    box.lo[0] = std::min(c[0].x, std::min(c[1].x, c[2].x));
    box.lo[1] = std::min(c[0].y, std::min(c[1].y, c[2].y));
    box.hi[0] = std::max(c[0].x, std::max(c[1].x, c[2].x));
    box.hi[1] = std::max(c[0].y, std::max(c[1].y, c[2].y));
    return box;
}

// Marks an element whose triangle holds the whole node.
constexpr uint8_t COVERS = 0x10;

// Below this many elements a build runs on one thread.
constexpr size_t PARALLEL_MINIMUM = 16384;
// The smallest share of a node's list one thread tests against its
// children.
constexpr size_t MASK_CHUNK = 8192;

// A node about to be split: its corners and its children's bounds.
struct Split {
    explicit Split(const MeshSearchNode& node)
        : nodeMin(lowerCorner(node)), nodeMax(upperCorner(node))
    {
        const float cu = (node.bounds[0] + node.bounds[2]) * 0.5f;
        const float cv = (node.bounds[1] + node.bounds[3]) * 0.5f;
        for (int q = 0; q < 4; ++q) {
            child[q][0] = (q & 1) ? cu : node.bounds[0];
            child[q][1] = (q & 2) ? cv : node.bounds[1];
            child[q][2] = (q & 1) ? node.bounds[2] : cu;
            child[q][3] = (q & 2) ? node.bounds[3] : cv;
        }
    }

    // COVERS when the triangle holds the node, else a bit per child it
    // touches.
    uint8_t mask(const MeshSearchCorners& e) const
    {
        if (boxInsideTriangle2D(nodeMin, nodeMax, e.c[0], e.c[1], e.c[2])) {
            return COVERS;
        }
        uint8_t bits = 0;
        for (int q = 0; q < 4; ++q) {
            const float* b = child[q];
            if (e.hi[0] < b[0] || e.lo[0] > b[2] || e.hi[1] < b[1] || e.lo[1] > b[3]) {
                continue;
            }
            const Vec2<float> childMin(b[0], b[1]);
            const Vec2<float> childMax(b[2], b[3]);
            if (boxOverlapsTriangle2D(childMin, childMax, e.c[0], e.c[1], e.c[2]) ||
                boxInsideTriangle2D(childMin, childMax, e.c[0], e.c[1], e.c[2])) {
                bits |= uint8_t(1u << q);
            }
        }
        return bits;
    }

    // Fills masks[0, count) for the elements of `list`, stopping after the
    // first that covers the node; returns its position, or `count`.
    size_t masks(const MeshSearchCorners* corners, const uint32_t* list, uint8_t* masks, size_t count) const
    {
        for (size_t i = 0; i < count; ++i) {
            masks[i] = mask(corners[list[i]]);
            if (masks[i] == COVERS) {
                return i;
            }
        }
        return count;
    }

    Vec2<float> nodeMin;
    Vec2<float> nodeMax;
    float child[4][4];
};

// A growing array of plain values whose new room is left uninitialised.
// Large ones are advised onto huge pages, as they are written at once.
template <class T>
class Scratch {
public:
    T* data() { return m_data.get(); }
    size_t size() const { return m_size; }
    void reserve(size_t capacity)
    {
        if (capacity > m_capacity) {
            std::unique_ptr<T[]> grown(new T[capacity]);
            adviseHugePages(grown.get(), capacity * sizeof(T));
            if (m_size > 0) {
                std::copy(m_data.get(), m_data.get() + m_size, grown.get());
            }
            m_data = std::move(grown);
            m_capacity = capacity;
        }
    }
    void resize(size_t size)
    {
        if (size > m_capacity) {
            reserve(std::max(size, m_capacity * 2));
        }
        m_size = size;
    }

private:
    std::unique_ptr<T[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Hands out runs of plain values, left uninitialised, from a few large
// blocks that the tree takes over once built: a tree's nodes and lists are
// then freed with a handful of frees instead of one or two per node.
template <class T>
class Blocks {
public:
    explicit Blocks(size_t first) : m_next(std::max<size_t>(first, 64)) {}

    T* take(size_t count)
    {
        if (count > m_left) {
            const size_t size = std::max(count, m_next);
            std::unique_ptr<T[]> block(new T[size]);
            adviseHugePages(block.get(), size * sizeof(T));
            m_at = block.get();
            m_left = size;
            m_blocks.push_back(std::move(block));
            m_next = size * 2;
        }
        T* run = m_at;
        m_at += count;
        m_left -= count;
        return run;
    }

    void moveInto(std::vector<std::unique_ptr<T[]>>& owner)
    {
        for (auto& block : m_blocks) {
            owner.push_back(std::move(block));
        }
        m_blocks.clear();
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    T* m_at = nullptr;
    size_t m_left = 0;
    size_t m_next;
};

struct Counters {
    uint32_t nodeCount = 0;
    uint32_t leafCount = 0;
    uint32_t depth = 0;
    uint64_t depthElementCount[2][MeshSearchTree::LEVELS] = {};
};

class Builder;

// Runs the tests of one share of a node's list on a worker.
class MaskWork : public Work {
public:
    MaskWork(const Split& split, const MeshSearchCorners* corners, const uint32_t* list, uint8_t* masks,
        size_t count, size_t& cover)
        : m_split(split), m_corners(corners), m_list(list), m_masks(masks), m_count(count), m_cover(cover)
    {
    }
    bool execute() override
    {
        m_cover = m_split.masks(m_corners, m_list, m_masks, m_count);
        return true;
    }

private:
    const Split& m_split;
    const MeshSearchCorners* m_corners;
    const uint32_t* m_list;
    uint8_t* m_masks;
    size_t m_count;
    size_t& m_cover;
};

// Builds a subtree from the lists of its root in its own scratch and
// counts into its own counters, so that subtrees can be built at once.
// A node's lists lie in `lists`, kind 0 in [begin, middle) and kind 1 in
// [middle, end); its children's lists go on top while it is built.
//
// With a server, a child of more than `spawnAbove` elements is left to a
// builder of its own, which the owner runs as a task of the server's next
// batch. The top builder, which runs on the owner's thread, splits the
// nodes of more than `inlineAbove` elements itself instead, their tests
// shared out over the server: below them there are enough subtrees to keep
// the threads busy.
class Builder {
public:
    // `size` is about how many elements the builder files: its first
    // blocks are sized after it.
    Builder(const MeshSearchCorners* corners_, uint32_t threads_, WorkServer* server_, size_t spawnAbove_,
        size_t inlineAbove_, bool top_, size_t size)
        : corners(corners_), threads(threads_), server(server_), spawnAbove(spawnAbove_), inlineAbove(inlineAbove_),
          top(top_), nodes(size / 2), indices(size * 4)
    {
    }

    // Takes the node's lists for its subtree.
    void start(MeshSearchNode& node, uint32_t level, const uint32_t* list0, size_t count0, const uint32_t* list1,
        size_t count1)
    {
        root = &node;
        rootLevel = level;
        middle = count0;
        // The lists of a node's children and of their children's children
        // and so on stay below about twice its own.
        lists.reserve(3 * (count0 + count1));
        lists.resize(count0 + count1);
        std::copy(list0, list0 + count0, lists.data());
        std::copy(list1, list1 + count1, lists.data() + count0);
    }

    // Builds the subtree and frees the scratch.
    void run()
    {
        build(*root, rootLevel, 0, middle, lists.size());
        lists = Scratch<uint32_t>();
        masks = Scratch<uint8_t>();
    }

    // Adds the counts of this builder and of those it spawned and hands
    // their blocks to the tree.
    void merge(MeshSearchTree& tree);

    // The builders left for the children of more than `spawnAbove` elements.
    const std::vector<std::unique_ptr<Builder>>& getSpawned() const { return spawned; }

    Counters counters;

private:
    void leaf(MeshSearchNode& node, uint32_t level, size_t begin0, size_t end0, size_t begin1, size_t end1)
    {
        const uint32_t* data = lists.data();
        const size_t count0 = end0 - begin0;
        const size_t count1 = end1 - begin1;
        uint32_t* out = count0 + count1 > 0 ? indices.take(count0 + count1) : nullptr;
        if (out) {
            std::copy(data + begin0, data + end0, out);
            std::copy(data + begin1, data + end1, out + count0);
        }
        node.indices[0] = MeshSearchList{out, uint32_t(count0)};
        node.indices[1] = MeshSearchList{out ? out + count0 : nullptr, uint32_t(count1)};
        counters.depthElementCount[0][level] += end0 - begin0;
        counters.depthElementCount[1][level] += end1 - begin1;
    }

    // The position of the first element in [begin, end) that covers the
    // node, or `end`; every mask before it is filled.
    size_t fillMasks(const Split& split, size_t begin, size_t end)
    {
        const size_t n = end - begin;
        const uint32_t* list = lists.data() + begin;
        uint8_t* out = masks.data();
        if (!server || !top || n < 2 * MASK_CHUNK) {
            return begin + split.masks(corners, list, out, n);
        }
        const size_t chunks = std::min<size_t>(size_t(threads) * 2, n / MASK_CHUNK);
        std::vector<size_t> covers(chunks);
        std::vector<size_t> firsts(chunks + 1);
        for (size_t k = 0; k <= chunks; ++k) {
            firsts[k] = n * k / chunks;
        }
        for (size_t k = 0; k < chunks; ++k) {
            server->addWork(new MaskWork(split, corners, list + firsts[k], out + firsts[k], firsts[k + 1] - firsts[k],
                covers[k]));
        }
        server->start();
        server->waitUntilDone();
        for (size_t k = 0; k < chunks; ++k) {
            if (covers[k] < firsts[k + 1] - firsts[k]) {
                return begin + firsts[k] + covers[k];
            }
        }
        return end;
    }

    void build(MeshSearchNode& node, uint32_t level, size_t begin, size_t middle_, size_t end)
    {
        const size_t n = end - begin;
        if (level >= MeshSearchTree::MAX_LEVEL || n < MeshSearchTree::SPLIT_THRESHOLD) {
            leaf(node, level, begin, middle_, middle_, end);
            return;
        }
        const Split split(node);
        if (masks.size() < n) {
            masks.resize(n);
        }
        // The first covering triangle of the preferred kind wins, else the
        // first of the other kind, which leaves the preferred ones alone.
        const size_t cover = fillMasks(split, begin, end);
        if (cover < middle_) {
            leaf(node, level, cover, cover + 1, middle_, middle_);
            return;
        }
        if (cover < end) {
            leaf(node, level, begin, middle_, cover, cover + 1);
            return;
        }

        size_t counts[4][2];
        const uint8_t* m = masks.data();
        for (int kind = 0; kind < 2; ++kind) {
            const size_t from = kind ? middle_ - begin : 0;
            const size_t to = kind ? n : middle_ - begin;
            size_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
            for (size_t i = from; i < to; ++i) {
                const uint32_t bits = m[i];
                c0 += bits & 1u;
                c1 += (bits >> 1) & 1u;
                c2 += (bits >> 2) & 1u;
                c3 += (bits >> 3) & 1u;
            }
            counts[0][kind] = c0;
            counts[1][kind] = c1;
            counts[2][kind] = c2;
            counts[3][kind] = c3;
        }
        size_t sum = 0;
        for (int q = 0; q < 4; ++q) {
            sum += counts[q][0] + counts[q][1];
        }
        if (!(float(sum) * 0.25f <= float(n) * 0.9f)) {
            leaf(node, level, begin, middle_, middle_, end);
            return;
        }

        node.children = nodes.take(4);
        for (int q = 0; q < 4; ++q) {
            MeshSearchNode& child = node.children[q];
            std::copy(split.child[q], split.child[q] + 4, child.bounds);
            child.children = nullptr;
            child.indices[0] = MeshSearchList{nullptr, 0};
            child.indices[1] = MeshSearchList{nullptr, 0};
        }
        counters.depth = std::max(counters.depth, level + 1);
        counters.nodeCount += 1;
        counters.leafCount += 3;

        // Each child's kind-0 list, then its kind-1 list, in the parent's
        // order.
        const size_t top = lists.size();
        size_t bounds[4][3];
        size_t offset = top;
        for (int q = 0; q < 4; ++q) {
            bounds[q][0] = offset;
            offset += counts[q][0];
            bounds[q][1] = offset;
            offset += counts[q][1];
            bounds[q][2] = offset;
        }
        lists.resize(offset);
        uint32_t* data = lists.data();
        for (int kind = 0; kind < 2; ++kind) {
            const size_t from = kind ? middle_ - begin : 0;
            const size_t to = kind ? n : middle_ - begin;
            uint32_t* out0 = data + bounds[0][kind];
            uint32_t* out1 = data + bounds[1][kind];
            uint32_t* out2 = data + bounds[2][kind];
            uint32_t* out3 = data + bounds[3][kind];
            const uint32_t* in = data + begin;
            for (size_t i = from; i < to; ++i) {
                const uint32_t bits = m[i];
                const uint32_t index = in[i];
                if (bits & 1u) {
                    *out0++ = index;
                }
                if (bits & 2u) {
                    *out1++ = index;
                }
                if (bits & 4u) {
                    *out2++ = index;
                }
                if (bits & 8u) {
                    *out3++ = index;
                }
            }
        }
        for (int q = 0; q < 4; ++q) {
            MeshSearchNode& child = node.children[q];
            const size_t count = bounds[q][2] - bounds[q][0];
            if (server && count > spawnAbove && level + 1 < MeshSearchTree::MAX_LEVEL &&
                !(top && count > inlineAbove)) {
                spawn(child, level + 1, bounds[q][0], bounds[q][1], bounds[q][2]);
            } else {
                build(child, level + 1, bounds[q][0], bounds[q][1], bounds[q][2]);
            }
        }
        lists.resize(top);
    }

    void spawn(MeshSearchNode& child, uint32_t level, size_t begin, size_t middle_, size_t end);

    const MeshSearchCorners* corners;
    const uint32_t threads;
    WorkServer* const server;
    const size_t spawnAbove;
    const size_t inlineAbove;
    const bool top;
    MeshSearchNode* root = nullptr;
    uint32_t rootLevel = 0;
    size_t middle = 0;
    Scratch<uint32_t> lists;
    Scratch<uint8_t> masks;
    Blocks<MeshSearchNode> nodes;
    Blocks<uint32_t> indices;
    // Written by the thread running this builder, read after the join.
    std::vector<std::unique_ptr<Builder>> spawned;
};

class SubtreeWork : public Work {
public:
    explicit SubtreeWork(Builder& builder) : m_builder(builder) {}
    bool execute() override
    {
        m_builder.run();
        return true;
    }

private:
    Builder& m_builder;
};

void Builder::spawn(MeshSearchNode& child, uint32_t level, size_t begin, size_t middle_, size_t end)
{
    spawned.emplace_back(new Builder(corners, threads, server, spawnAbove, inlineAbove, false, end - begin));
    const uint32_t* d = lists.data();
    spawned.back()->start(child, level, d + begin, middle_ - begin, d + middle_, end - middle_);
}

void Builder::merge(MeshSearchTree& tree)
{
    nodes.moveInto(tree.nodeBlocks);
    indices.moveInto(tree.indexBlocks);
    tree.nodeCount += counters.nodeCount;
    tree.leafCount += counters.leafCount;
    tree.depth = std::max(tree.depth, counters.depth);
    for (int kind = 0; kind < 2; ++kind) {
        for (uint32_t d = 0; d < MeshSearchTree::LEVELS; ++d) {
            tree.depthElementCount[kind][d] += counters.depthElementCount[kind][d];
        }
    }
    for (const auto& b : spawned) {
        b->merge(tree);
    }
}

} // namespace

MeshSearchTree::MeshSearchTree() = default;

MeshSearchTree::~MeshSearchTree() = default;

void MeshSearchTree::setRoot(const Vec2<float>& minimum, const Vec2<float>& maximum)
{
    const float side = std::max(maximum.x - minimum.x, maximum.y - minimum.y);
    root.reset(new MeshSearchNode());
    root->bounds[0] = minimum.x;
    root->bounds[1] = minimum.y;
    root->bounds[2] = minimum.x + side;
    root->bounds[3] = minimum.y + side;
    leafCount = 1;
}

void MeshSearchTree::reserve(size_t count)
{
    // Filled once and at once: huge pages spare most of the first touch.
    reserveHugePages(elements, count);
    reserveHugePages(corners, count);
    reserveHugePages(rootIndices[0], count);
    reserveHugePages(rootIndices[1], count);
}

void MeshSearchTree::insert(const MeshSearchElement& element, uint32_t kind)
{
    Vec2<float> raw[3];
    rawCornerUVs(element, raw);
    Vec2<float> transformed[3];
    transformedCornerUVs(element, transformed);
    insert(element, kind, raw, transformed);
}

void MeshSearchTree::insert(const MeshSearchElement& element, uint32_t kind, const Vec2<float> raw[3],
    const Vec2<float> transformed[3])
{
    if (!hasArea(raw)) {
        return;
    }
    ++elementCount[kind];
    elements.push_back(element);
    corners.push_back(cornersOf(transformed));
    rootIndices[kind].push_back(uint32_t(elements.size() - 1));
}

bool MeshSearchTree::hasArea(const Vec2<float> raw[3])
{
    return cross2D(sub2D(raw[1], raw[0]), sub2D(raw[2], raw[0])) != 0.0f;
}

void MeshSearchTree::prepare(size_t count0, size_t count1, WorkServer* server, uint32_t threads)
{
    const size_t total = count0 + count1;
    // Sized first so that the resizing below only writes pages already
    // touched on every thread.
    reserveHugePages(elements, total);
    reserveHugePages(corners, total);
    reserveHugePages(rootIndices[0], count0);
    reserveHugePages(rootIndices[1], count1);
    touchPages(server, threads, elements.data(), elements.capacity() * sizeof(MeshSearchElement));
    touchPages(server, threads, corners.data(), corners.capacity() * sizeof(MeshSearchCorners));
    touchPages(server, threads, rootIndices[0].data(), rootIndices[0].capacity() * sizeof(uint32_t));
    touchPages(server, threads, rootIndices[1].data(), rootIndices[1].capacity() * sizeof(uint32_t));
    // Default-initialised: place() writes every slot.
    elements.resize(total);
    corners.resize(total);
    rootIndices[0].resize(count0);
    rootIndices[1].resize(count1);
    elementCount[0] = uint32_t(count0);
    elementCount[1] = uint32_t(count1);
}

void MeshSearchTree::place(size_t slot, uint32_t kind, size_t kindSlot, const MeshSearchElement& element,
    const Vec2<float> transformed[3])
{
    elements[slot] = element;
    corners[slot] = cornersOf(transformed);
    rootIndices[kind][kindSlot] = uint32_t(slot);
}

void MeshSearchTree::finish(uint32_t threads, WorkServer* server)
{
    if (!root) {
        return;
    }
    DefaultInitVector<uint32_t> lists[2];
    lists[0].swap(rootIndices[0]);
    lists[1].swap(rootIndices[1]);
    const size_t total = lists[0].size() + lists[1].size();
    if (threads <= 1 || total < PARALLEL_MINIMUM) {
        Builder builder(corners.data(), 1, nullptr, 0, 0, true, total);
        builder.start(*root, 0, lists[0].data(), lists[0].size(), lists[1].data(), lists[1].size());
        builder.run();
        builder.merge(*this);
        return;
    }
    // The nodes of more than a thread's share of the elements are split
    // on this thread, their tests shared out; below them, the nodes of
    // many elements are split one batch per level, each node a task, and
    // the rest is built a subtree per task. The counts are summed after
    // the join, so they are those of a one-thread build.
    std::unique_ptr<WorkServer> own;
    if (!server) {
        own.reset(new WorkServer(threads, false));
        server = own.get();
    }
    const size_t spawnAbove = std::max<size_t>(total / (size_t(threads) * 8), SPLIT_THRESHOLD);
    Builder top(corners.data(), threads, server, spawnAbove, total / threads, true, spawnAbove);
    top.start(*root, 0, lists[0].data(), lists[0].size(), lists[1].data(), lists[1].size());
    lists[0] = DefaultInitVector<uint32_t>();
    lists[1] = DefaultInitVector<uint32_t>();
    top.run();
    std::vector<Builder*> batch;
    for (const auto& b : top.getSpawned()) {
        batch.push_back(b.get());
    }
    while (!batch.empty()) {
        for (Builder* b : batch) {
            server->addWork(new SubtreeWork(*b));
        }
        server->start();
        server->waitUntilDone();
        std::vector<Builder*> next;
        for (Builder* b : batch) {
            for (const auto& spawned : b->getSpawned()) {
                next.push_back(spawned.get());
            }
        }
        batch.swap(next);
    }
    top.merge(*this);
}

bool MeshSearchTree::findPoint(const MeshSearchNode* node, const Vec2<float>& p, MeshSearchElement& out) const
{
    if (!node) {
        return false;
    }
    if (!node->children) {
        for (int kind = 0; kind < 2; ++kind) {
            for (uint32_t index : node->indices[kind]) {
                const Vec2<float>* c = corners[index].c;
                if (pointInTriangle2D(p, c[0], c[1], c[2])) {
                    out = elements[index];
                    return true;
                }
            }
        }
        return false;
    }
    for (int q = 0; q < 4; ++q) {
        const MeshSearchNode& child = node->children[q];
        if (p.x >= child.bounds[0] && p.x <= child.bounds[2] && p.y >= child.bounds[1] && p.y <= child.bounds[3] &&
            findPoint(&child, p, out)) {
            return true;
        }
    }
    return false;
}

bool MeshSearchTree::findBox(const MeshSearchNode* node, const Vec2<float>& bmin, const Vec2<float>& bmax,
    MeshSearchElement& out) const
{
    if (!node) {
        return false;
    }
    if (!node->children) {
        for (int kind = 0; kind < 2; ++kind) {
            for (uint32_t index : node->indices[kind]) {
                const Vec2<float>* c = corners[index].c;
                if (boxOverlapsTriangle2D(bmin, bmax, c[0], c[1], c[2])) {
                    out = elements[index];
                    return true;
                }
            }
        }
        return false;
    }
    for (int q = 0; q < 4; ++q) {
        const MeshSearchNode& child = node->children[q];
        if (child.bounds[0] <= bmax.x && bmin.x <= child.bounds[2] && child.bounds[1] <= bmax.y &&
            bmin.y <= child.bounds[3] && findBox(&child, bmin, bmax, out)) {
            return true;
        }
    }
    return false;
}

void MeshSearchTree::printStatistics(uint32_t level) const
{
    uint64_t e[2] = {0, 0};
    for (int kind = 0; kind < 2; ++kind) {
        for (uint32_t d = 0; d < LEVELS; ++d) {
            e[kind] += depthElementCount[kind][d];
        }
    }
    const uint64_t n = uint64_t(elementCount[0]) + elementCount[1];
    const uint64_t elementBytes = n * 48;
    logMessage(level, 6, "Depth:        %d", int(depth));
    logMessage(level, 6, "Tree nodes:       %d", int(nodeCount));
    logMessage(level, 6, "Leafs:        %d", int(leafCount));
    logMessage(level, 6, "Elements mem: %dMB (%dMB)", int((elementBytes + (e[0] + e[1]) * 4) >> 20),
        int(elementBytes >> 20));
    logMessage(level, 6, "Tree mem:     %dMB", int(((uint64_t(nodeCount) + leafCount) * 88) >> 20));
    logMessage(level, 6, "Elements(0):  %d (%d)", int(e[0]), int(elementCount[0]));
    logMessage(level, 6, "Elements(1):  %d (%d)", int(e[1]), int(elementCount[1]));
    logMessage(level, 6, "Elements(0) per leaf: %.3f", double(float(e[0]) / float(leafCount)));
    logMessage(level, 6, "Elements(1) per leaf: %.3f", double(float(e[1]) / float(leafCount)));
    for (uint32_t d = 0; d < LEVELS; ++d) {
        logMessage(level, 6, "Elements(0 / 1) at depth %d: %llu\t\t%llu", int(d),
            static_cast<unsigned long long>(depthElementCount[0][d]),
            static_cast<unsigned long long>(depthElementCount[1][d]));
    }
}

} // namespace zr
