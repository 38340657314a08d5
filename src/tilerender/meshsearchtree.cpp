#include "tilerender/meshsearchtree.h"

#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "platform/workserver.h"
#include "scene/triangle.h"
#include "scene/uvtransform.h"
#include "tilerender/uvtests2d.h"

#include <algorithm>
#include <atomic>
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
// How many subtrees per thread the last batch builds, about: the more, the
// less the threads wait for the last ones.
constexpr size_t SUBTREES_PER_THREAD = 32;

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

    // False when a corner of the box lies outside the triangle's bounding
    // box, by the very comparisons with which boxInsideTriangle2D() would
    // turn that corner down: the cheap half of its answer.
    static bool mayHold(const MeshSearchCorners& e, const Vec2<float>& bmin, const Vec2<float>& bmax)
    {
        return !(bmin.x < e.lo[0] || bmin.y < e.lo[1] || bmax.x > e.hi[0] || bmax.y > e.hi[1]);
    }

    // COVERS when the triangle holds the node, else a bit per child it
    // touches.
    uint8_t mask(const MeshSearchCorners& e) const
    {
        if (mayHold(e, nodeMin, nodeMax) && boxInsideTriangle2D(nodeMin, nodeMax, e.c[0], e.c[1], e.c[2])) {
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
                (mayHold(e, childMin, childMax) && boxInsideTriangle2D(childMin, childMax, e.c[0], e.c[1], e.c[2]))) {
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
    const T* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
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

// What one share of a node's list gave: the position of its first element
// that covers the node (its size when none does) and, when none does, how
// many of its elements of each kind touch each child.
struct ShareResult {
    size_t cover;
    size_t counts[4][2];
};

class Builder;

// A node whose subtree is left to be built later, by any builder, from its
// lists in the scratch of `owner`.
struct Deferred {
    const Builder* owner;
    MeshSearchNode* node;
    uint32_t level;
    size_t begin;
    size_t middle;
    size_t end;
};

// Builds subtrees and counts into its own counters, so that subtrees can
// be built at once. A node's lists lie kind 0 in [begin, middle) and kind 1
// in [middle, end) of an array: the builder's own scratch, where its
// children's lists go on top while it is built, or for the root of a
// subtree its source (the owner's array, or the scratch of the builder
// that split its parent).
//
// With a server, a builder splits its root node only: a child of more than
// `spawnAbove` elements is left to a builder of its own, which splits it in
// the owner's next batch, and the smaller ones are deferred, to be built
// in the last batch, largest first, by builders that take one after
// another until none is left. The top builder, which runs on the owner's
// thread, splits the nodes of more than `inlineAbove` elements itself, with
// their tests, counts and copies shared out over the server. The children
// read their lists where they were written, so a builder with a server
// keeps its lists until the tree is built.
class Builder {
public:
    // `size` is about how many elements the builder files: its first
    // blocks are sized after it.
    Builder(const MeshSearchCorners* corners_, uint32_t threads_, WorkServer* server_, size_t spawnAbove_,
        size_t inlineAbove_, bool isTop_, size_t size)
        : corners(corners_), threads(threads_), server(server_), spawnAbove(spawnAbove_), inlineAbove(inlineAbove_),
          isTop(isTop_), nodes(size / 8), indices(size)
    {
    }

    // Takes the node's lists for its subtree from `source`, which must stay
    // as it is until run() is over.
    void start(MeshSearchNode& node, uint32_t level, const uint32_t* source_, size_t count0, size_t count1)
    {
        root = &node;
        rootLevel = level;
        source = source_;
        middle = count0;
        count = count0 + count1;
        if (isTop) {
            reserveLists();
            touchPages(server, threads, lists.data(), lists.capacity() * sizeof(uint32_t));
        }
    }

    // Builds the node given to start(); without a server, its whole
    // subtree.
    void run()
    {
        if (!isTop) {
            reserveLists();
        }
        const uint32_t* from = parent ? parent->lists.data() + parentBegin : source;
        build(*root, rootLevel, from, 0, middle, count);
        masks = Scratch<uint8_t>();
        if (!server) {
            lists = Scratch<uint32_t>();
        }
    }

    // Builds a deferred subtree (on a builder without a server).
    void run(const Deferred& d) { build(*d.node, d.level, d.owner->lists.data(), d.begin, d.middle, d.end); }

    // Adds the counts of this builder and of those it spawned and hands
    // their blocks to the tree.
    void merge(MeshSearchTree& tree);

    // The builders left for the children of more than `spawnAbove` elements.
    const std::vector<std::unique_ptr<Builder>>& getSpawned() const { return spawned; }
    const std::vector<Deferred>& getDeferred() const { return deferred; }
    size_t size() const { return count; }

    Counters counters;

private:
    void reserveLists()
    {
        // The lists of a node's children and of their children's children
        // and so on stay below about twice its own; the top builder keeps
        // the lists of the children of the nodes it split besides.
        lists.reserve((isTop && server ? 3 : 2) * count);
    }

    void leaf(MeshSearchNode& node, uint32_t level, const uint32_t* data, size_t begin0, size_t end0, size_t begin1,
        size_t end1)
    {
        const size_t count0 = end0 - begin0;
        const size_t count1 = end1 - begin1;
        uint32_t* out = count0 + count1 > 0 ? indices.take(count0 + count1) : nullptr;
        if (out) {
            std::copy(data + begin0, data + end0, out);
            std::copy(data + begin1, data + end1, out + count0);
        }
        node.indices[0] = MeshSearchList{out, uint32_t(count0)};
        node.indices[1] = MeshSearchList{out ? out + count0 : nullptr, uint32_t(count1)};
        counters.depthElementCount[0][level] += count0;
        counters.depthElementCount[1][level] += count1;
    }

    // Tests the elements [from, to) of a node's list of `n` (kind 0 before
    // `mid`), stopping at the first that covers the node, and counts
    // those of each kind touching each child when none does.
    void testShare(const Split& split, const uint32_t* list, uint8_t* m, size_t from, size_t to, size_t mid,
        ShareResult& result) const
    {
        result.cover = from + split.masks(corners, list + from, m + from, to - from);
        if (result.cover < to) {
            return;
        }
        for (int kind = 0; kind < 2; ++kind) {
            const size_t a = kind ? std::max(from, mid) : from;
            const size_t b = kind ? to : std::min(to, mid);
            size_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
            for (size_t i = a; i < b; ++i) {
                const uint32_t bits = m[i];
                c0 += bits & 1u;
                c1 += (bits >> 1) & 1u;
                c2 += (bits >> 2) & 1u;
                c3 += (bits >> 3) & 1u;
            }
            result.counts[0][kind] = c0;
            result.counts[1][kind] = c1;
            result.counts[2][kind] = c2;
            result.counts[3][kind] = c3;
        }
    }

    // Copies the indices of [from, to) to the lists of the children they
    // touch, kind by kind, at out[q][kind] on.
    static void distribute(const uint32_t* list, const uint8_t* m, size_t from, size_t to, size_t mid,
        uint32_t* out[4][2])
    {
        for (int kind = 0; kind < 2; ++kind) {
            const size_t a = kind ? std::max(from, mid) : from;
            const size_t b = kind ? to : std::min(to, mid);
            uint32_t* out0 = out[0][kind];
            uint32_t* out1 = out[1][kind];
            uint32_t* out2 = out[2][kind];
            uint32_t* out3 = out[3][kind];
            for (size_t i = a; i < b; ++i) {
                const uint32_t bits = m[i];
                const uint32_t index = list[i];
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
    }

    // `from` holds the node's lists, or null for the builder's scratch.
    void build(MeshSearchNode& node, uint32_t level, const uint32_t* from, size_t begin, size_t middle_, size_t end)
    {
        const size_t n = end - begin;
        if (level >= MeshSearchTree::MAX_LEVEL || n < MeshSearchTree::SPLIT_THRESHOLD) {
            leaf(node, level, from ? from : lists.data(), begin, middle_, middle_, end);
            return;
        }
        const Split split(node);
        if (masks.size() < n) {
            masks.resize(n);
        }
        const size_t mid = middle_ - begin;
        uint8_t* m = masks.data();
        // One share, or a few per thread for a node of the top builder.
        const size_t shares = server && isTop && n >= 2 * MASK_CHUNK
            ? std::min<size_t>(size_t(threads) * 2, n / MASK_CHUNK)
            : 1;
        ShareResult single;
        std::vector<ShareResult> several(shares > 1 ? shares : 0);
        ShareResult* results = shares > 1 ? several.data() : &single;
        {
            const uint32_t* list = (from ? from : lists.data()) + begin;
            runBatch(shares > 1 ? server : nullptr, shares, [&](size_t k) {
                testShare(split, list, m, partBegin(n, shares, k), partBegin(n, shares, k + 1), mid, results[k]);
            });
        }
        // The first covering triangle of the preferred kind wins, else the
        // first of the other kind, which leaves the preferred ones alone.
        size_t cover = n;
        for (size_t k = 0; k < shares && cover == n; ++k) {
            if (results[k].cover < partBegin(n, shares, k + 1)) {
                cover = results[k].cover;
            }
        }
        if (cover < mid) {
            leaf(node, level, from ? from : lists.data(), begin + cover, begin + cover + 1, middle_, middle_);
            return;
        }
        if (cover < n) {
            leaf(node, level, from ? from : lists.data(), begin, middle_, begin + cover, begin + cover + 1);
            return;
        }

        size_t counts[4][2] = {};
        for (size_t k = 0; k < shares; ++k) {
            for (int q = 0; q < 4; ++q) {
                counts[q][0] += results[k].counts[q][0];
                counts[q][1] += results[k].counts[q][1];
            }
        }
        size_t sum = 0;
        for (int q = 0; q < 4; ++q) {
            sum += counts[q][0] + counts[q][1];
        }
        if (!(float(sum) * 0.25f <= float(n) * 0.9f)) {
            leaf(node, level, from ? from : lists.data(), begin, middle_, middle_, end);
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
        // order, each share's run after those of the shares before it.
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
        const uint32_t* list = (from ? from : data) + begin;
        size_t at[4][2];
        for (int q = 0; q < 4; ++q) {
            at[q][0] = bounds[q][0];
            at[q][1] = bounds[q][1];
        }
        size_t singleStarts[8];
        std::vector<size_t> severalStarts(shares > 1 ? shares * 8 : 0);
        size_t* starts = shares > 1 ? severalStarts.data() : singleStarts;
        for (size_t k = 0; k < shares; ++k) {
            for (int q = 0; q < 4; ++q) {
                for (int kind = 0; kind < 2; ++kind) {
                    starts[k * 8 + size_t(q) * 2 + size_t(kind)] = at[q][kind];
                    at[q][kind] += results[k].counts[q][kind];
                }
            }
        }
        runBatch(shares > 1 ? server : nullptr, shares, [&](size_t k) {
            uint32_t* out[4][2];
            for (int q = 0; q < 4; ++q) {
                for (int kind = 0; kind < 2; ++kind) {
                    out[q][kind] = data + starts[k * 8 + size_t(q) * 2 + size_t(kind)];
                }
            }
            distribute(list, m, partBegin(n, shares, k), partBegin(n, shares, k + 1), mid, out);
        });
        for (int q = 0; q < 4; ++q) {
            MeshSearchNode& child = node.children[q];
            const size_t size = bounds[q][2] - bounds[q][0];
            // Leaves are made at once.
            if (!server || level + 1 >= MeshSearchTree::MAX_LEVEL || size < MeshSearchTree::SPLIT_THRESHOLD ||
                (isTop && size > inlineAbove)) {
                build(child, level + 1, nullptr, bounds[q][0], bounds[q][1], bounds[q][2]);
            } else if (size > spawnAbove) {
                spawn(child, level + 1, bounds[q][0], bounds[q][1], bounds[q][2]);
            } else {
                deferred.push_back(Deferred{this, &child, level + 1, bounds[q][0], bounds[q][1], bounds[q][2]});
            }
        }
        // With a server the lists stay for the children left for later.
        if (!server) {
            lists.resize(top);
        }
    }

    void spawn(MeshSearchNode& child, uint32_t level, size_t begin, size_t middle_, size_t end);

    const MeshSearchCorners* corners;
    const uint32_t threads;
    WorkServer* const server;
    const size_t spawnAbove;
    const size_t inlineAbove;
    const bool isTop;
    MeshSearchNode* root = nullptr;
    uint32_t rootLevel = 0;
    // The root's lists: at `source`, or in the spawning builder's scratch
    // from `parentBegin` on.
    const uint32_t* source = nullptr;
    const Builder* parent = nullptr;
    size_t parentBegin = 0;
    size_t middle = 0;
    size_t count = 0;
    Scratch<uint32_t> lists;
    Scratch<uint8_t> masks;
    Blocks<MeshSearchNode> nodes;
    Blocks<uint32_t> indices;
    // Written by the thread running this builder, read after the join.
    std::vector<std::unique_ptr<Builder>> spawned;
    std::vector<Deferred> deferred;
};

void Builder::spawn(MeshSearchNode& child, uint32_t level, size_t begin, size_t middle_, size_t end)
{
    spawned.emplace_back(new Builder(corners, threads, server, spawnAbove, inlineAbove, false, end - begin));
    Builder& b = *spawned.back();
    b.parent = this;
    b.parentBegin = begin;
    // The source is resolved when it runs: this scratch may still move.
    b.start(child, level, nullptr, middle_ - begin, end - middle_);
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
    UninitializedVector<uint32_t> lists[2];
    lists[0].swap(rootIndices[0]);
    lists[1].swap(rootIndices[1]);
    const size_t count0 = lists[0].size();
    const size_t total = count0 + lists[1].size();
    const bool parallel = threads > 1 && total >= PARALLEL_MINIMUM;
    std::unique_ptr<WorkServer> own;
    if (!parallel) {
        server = nullptr;
    } else if (!server) {
        own.reset(new WorkServer(threads, false));
        server = own.get();
    }
    // The root's lists, kind 0 then kind 1, in one array.
    UninitializedVector<uint32_t> joined;
    const uint32_t* source = count0 == total ? lists[0].data() : lists[1].data();
    if (count0 > 0 && count0 < total) {
        reserveHugePages(joined, total);
        touchPages(server, threads, joined.data(), joined.capacity() * sizeof(uint32_t));
        joined.resize(total);
        const size_t parts = server ? partCount(total, threads, MASK_CHUNK) : 1;
        runBatch(server, parts, [&](size_t k) {
            const size_t from = partBegin(total, parts, k);
            const size_t to = partBegin(total, parts, k + 1);
            for (size_t i = from; i < to; ++i) {
                joined[i] = i < count0 ? lists[0][i] : lists[1][i - count0];
            }
        });
        source = joined.data();
    }
    if (!parallel) {
        Builder builder(corners.data(), 1, nullptr, 0, 0, true, total);
        builder.start(*root, 0, source, count0, total - count0);
        builder.run();
        builder.merge(*this);
        return;
    }
    // The nodes of more than a thread's share of the elements are split
    // on this thread, their tests shared out; below them, the nodes of
    // many elements are split one batch per level, and the subtrees of the
    // rest are built in a last batch, largest first, each thread taking one
    // after another. The counts are summed after the join, so they are
    // those of a one-thread build.
    const size_t spawnAbove = std::max<size_t>(total / (size_t(threads) * SUBTREES_PER_THREAD), SPLIT_THRESHOLD);
    Builder top(corners.data(), threads, server, spawnAbove, total / threads, true, spawnAbove);
    top.start(*root, 0, source, count0, total - count0);
    top.run();
    std::vector<Builder*> split{&top};
    std::vector<Builder*> batch;
    for (const auto& b : top.getSpawned()) {
        batch.push_back(b.get());
    }
    const auto larger = [](const Builder* a, const Builder* b) { return a->size() > b->size(); };
    while (!batch.empty()) {
        std::stable_sort(batch.begin(), batch.end(), larger);
        std::atomic<size_t> next(0);
        runBatch(server, std::min<size_t>(threads, batch.size()), [&](size_t) {
            for (size_t i = next++; i < batch.size(); i = next++) {
                batch[i]->run();
            }
        });
        std::vector<Builder*> spawned;
        for (Builder* b : batch) {
            for (const auto& s : b->getSpawned()) {
                spawned.push_back(s.get());
            }
        }
        split.insert(split.end(), batch.begin(), batch.end());
        batch.swap(spawned);
    }
    std::vector<Deferred> deferred;
    for (const Builder* b : split) {
        deferred.insert(deferred.end(), b->getDeferred().begin(), b->getDeferred().end());
    }
    std::stable_sort(deferred.begin(), deferred.end(),
        [](const Deferred& a, const Deferred& b) { return a.end - a.begin > b.end - b.begin; });
    std::vector<std::unique_ptr<Builder>> finishers;
    for (uint32_t t = 0; t < threads; ++t) {
        finishers.emplace_back(new Builder(corners.data(), 1, nullptr, 0, 0, false, total / threads));
    }
    std::atomic<size_t> next(0);
    runBatch(server, finishers.size(), [&](size_t t) {
        for (size_t i = next++; i < deferred.size(); i = next++) {
            finishers[t]->run(deferred[i]);
        }
    });
    top.merge(*this);
    for (const auto& f : finishers) {
        f->merge(*this);
    }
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
