// The mesh search tree is the same however it is built: checked against a
// plain recursive build kept here (per node: test every element against the
// node and its quadrants, one list per quadrant and kind) and across thread
// counts, node by node, list by list, and in its statistics.
#include "tilerender/meshsearch.h"
#include "tilerender/meshsearchtree.h"
#include "tilerender/uvtests2d.h"
#include "uvmesh.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zr;
using namespace uvtest;

using V = Vec2<float>;

struct RefNode {
    float bounds[4];
    std::unique_ptr<RefNode[]> children;
    std::vector<uint32_t> indices[2];
};

struct RefTree {
    RefNode root;
    std::vector<MeshSearchElement> elements;
    uint32_t nodeCount = 0;
    uint32_t leafCount = 1;
    uint32_t depth = 0;
    uint64_t depthElementCount[2][MeshSearchTree::LEVELS] = {};

    RefTree(const V& minimum, const V& maximum)
    {
        const float side = std::max(maximum.x - minimum.x, maximum.y - minimum.y);
        root.bounds[0] = minimum.x;
        root.bounds[1] = minimum.y;
        root.bounds[2] = minimum.x + side;
        root.bounds[3] = minimum.y + side;
    }

    void insert(const MeshSearchElement& element, uint32_t kind)
    {
        V c[3];
        rawCornerUVs(element, c);
        if (cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) == 0.0f) {
            return;
        }
        elements.push_back(element);
        root.indices[kind].push_back(uint32_t(elements.size() - 1));
    }

    void countLeaf(const RefNode& node, uint32_t level)
    {
        for (int kind = 0; kind < 2; ++kind) {
            depthElementCount[kind][level] += node.indices[kind].size();
        }
    }

    void build(RefNode& node, uint32_t level)
    {
        if (level >= MeshSearchTree::MAX_LEVEL ||
            node.indices[0].size() + node.indices[1].size() < MeshSearchTree::SPLIT_THRESHOLD) {
            countLeaf(node, level);
            return;
        }
        node.children.reset(new RefNode[4]);
        const float cu = (node.bounds[0] + node.bounds[2]) * 0.5f;
        const float cv = (node.bounds[1] + node.bounds[3]) * 0.5f;
        for (int q = 0; q < 4; ++q) {
            RefNode& child = node.children[q];
            child.bounds[0] = (q & 1) ? cu : node.bounds[0];
            child.bounds[1] = (q & 2) ? cv : node.bounds[1];
            child.bounds[2] = (q & 1) ? node.bounds[2] : cu;
            child.bounds[3] = (q & 2) ? node.bounds[3] : cv;
        }
        const V nodeMin(node.bounds[0], node.bounds[1]);
        const V nodeMax(node.bounds[2], node.bounds[3]);
        bool covered = false;
        for (int kind = 0; kind < 2 && !covered; ++kind) {
            for (uint32_t index : node.indices[kind]) {
                V c[3];
                transformedCornerUVs(elements[index], c);
                if (boxInsideTriangle2D(nodeMin, nodeMax, c[0], c[1], c[2])) {
                    node.indices[kind].assign(1, index);
                    if (kind == 0) {
                        node.indices[1].clear();
                    }
                    covered = true;
                    break;
                }
                for (int q = 0; q < 4; ++q) {
                    RefNode& child = node.children[q];
                    const V childMin(child.bounds[0], child.bounds[1]);
                    const V childMax(child.bounds[2], child.bounds[3]);
                    if (boxOverlapsTriangle2D(childMin, childMax, c[0], c[1], c[2]) ||
                        boxInsideTriangle2D(childMin, childMax, c[0], c[1], c[2])) {
                        child.indices[kind].push_back(index);
                    }
                }
            }
        }
        const size_t n = node.indices[0].size() + node.indices[1].size();
        size_t sum = 0;
        for (int q = 0; q < 4; ++q) {
            sum += node.children[q].indices[0].size() + node.children[q].indices[1].size();
        }
        if (!covered && float(sum) * 0.25f <= float(n) * 0.9f) {
            node.indices[0].clear();
            node.indices[1].clear();
            depth = std::max(depth, level + 1);
            nodeCount += 1;
            leafCount += 3;
            for (int q = 0; q < 4; ++q) {
                build(node.children[q], level + 1);
            }
            return;
        }
        node.children.reset();
        countLeaf(node, level);
    }
};

std::vector<uint32_t> listOf(const std::vector<uint32_t>& list)
{
    return list;
}

std::vector<uint32_t> listOf(const MeshSearchList& list)
{
    return std::vector<uint32_t>(list.begin(), list.end());
}

// Counts the differences, naming the first few.
template <class Node>
void compare(const Node& expected, const MeshSearchNode& actual, const std::string& path, int& differences)
{
    auto differ = [&](const std::string& what) {
        if (++differences <= 5) {
            ADD_FAILURE() << "node " << (path.empty() ? "root" : path) << ": " << what;
        }
    };
    for (int k = 0; k < 4; ++k) {
        if (expected.bounds[k] != actual.bounds[k]) {
            differ("bounds");
        }
    }
    if (bool(expected.children) != bool(actual.children)) {
        differ(expected.children ? "a leaf, expected a node" : "a node, expected a leaf");
        return;
    }
    if (expected.children) {
        for (int q = 0; q < 4; ++q) {
            compare(expected.children[q], actual.children[q], path + char('0' + q), differences);
        }
        return;
    }
    for (int kind = 0; kind < 2; ++kind) {
        if (listOf(expected.indices[kind]) != listOf(actual.indices[kind])) {
            differ("list of kind " + std::to_string(kind));
        }
    }
}

struct Insertion {
    MeshSearchElement element;
    uint32_t kind;
};

// A jittered grid of 2 x 110 x 110 cells through a uv transform onto the
// middle of the range, 3000 random triangles of all sizes and both
// windings, zero-area triangles, and large triangles that hold whole
// nodes at several levels.
struct Scene {
    Scene()
    {
        std::mt19937 rng(45);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int n = 110;
        std::vector<uint32_t> gridIndices;
        const std::vector<V> gridUVs = jitteredGrid(n, rng, gridIndices);
        const UVTransform* atlas = meshes.transform(V(0.6f, 0.55f), V(0.3f, 0.27f), "atlas");
        add(meshes.shape("grid", gridUVs, gridIndices), atlas);

        std::vector<V> uvs;
        std::vector<uint32_t> indices;
        for (uint32_t t = 0; t < 3000; ++t) {
            const float size = t % 10 == 0 ? 0.3f : (t % 3 == 0 ? 0.03f : 0.003f);
            const V c(unit(rng), unit(rng));
            for (int k = 0; k < 3; ++k) {
                uvs.push_back(V(c.x + size * (unit(rng) - 0.5f), c.y + size * (unit(rng) - 0.5f)));
            }
            if (t % 97 == 0) {
                uvs.back() = uvs[uvs.size() - 2];  // no area
            }
        }
        // Over the quarter [0.5, 1]^2 and over the node [0.25, 0.375]^2.
        uvs.insert(uvs.end(), {V(0.45f, 0.45f), V(1.6f, 0.45f), V(0.45f, 1.6f)});
        uvs.insert(uvs.end(), {V(0.2f, 0.2f), V(0.2f, 0.5f), V(0.5f, 0.2f)});
        for (uint32_t i = 0; i < uvs.size(); ++i) {
            indices.push_back(i);
        }
        add(meshes.shape("soup", uvs, indices), nullptr);
    }

    void add(Shape* shape, const UVTransform* transform)
    {
        Instance* instance = meshes.instance(shape->getName(), shape);
        for (const Triangle& t : shape->triangles) {
            V c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = t.getVertexUV(k, 0);
            }
            const uint32_t kind = cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) > 0.0f ? 1 : 0;
            insertions.push_back(Insertion{MeshSearchElement{instance, nullptr, 0, 0, false, transform, &t}, kind});
        }
    }

    UVMeshes meshes;
    std::vector<Insertion> insertions;
};

std::string statistics(const MeshSearchTree& tree)
{
    LogCapture log;
    tree.printStatistics(LOG_INFO);
    return log.text();
}

// Builds the tree of `insertions` by the plain recursive build and on 1,
// 2, 3 and 8 threads, and expects the same tree, counts and statistics
// lines from each.
std::unique_ptr<RefTree> expectTheReferenceTree(const std::vector<Insertion>& insertions)
{
    std::unique_ptr<RefTree> built(new RefTree(V(0.0f, 0.0f), V(1.0f, 1.0f)));
    RefTree& reference = *built;
    for (const Insertion& i : insertions) {
        reference.insert(i.element, i.kind);
    }
    reference.build(reference.root, 0);

    std::string firstStatistics;
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        MeshSearchTree tree;
        tree.setRoot(V(0.0f, 0.0f), V(1.0f, 1.0f));
        for (const Insertion& i : insertions) {
            tree.insert(i.element, i.kind);
        }
        tree.finish(threads);
        if (tree.getElements().size() != reference.elements.size()) {
            ADD_FAILURE() << tree.getElements().size() << " elements, expected " << reference.elements.size();
            continue;
        }
        int differences = 0;
        compare(reference.root, *tree.getRoot(), "", differences);
        EXPECT_EQ(differences, 0);
        EXPECT_EQ(tree.nodeCount, reference.nodeCount);
        EXPECT_EQ(tree.leafCount, reference.leafCount);
        EXPECT_EQ(tree.depth, reference.depth);
        for (int kind = 0; kind < 2; ++kind) {
            for (uint32_t d = 0; d < MeshSearchTree::LEVELS; ++d) {
                EXPECT_EQ(tree.depthElementCount[kind][d], reference.depthElementCount[kind][d])
                    << "kind " << kind << ", depth " << d;
            }
        }
        const std::string lines = statistics(tree);
        if (threads == 1) {
            firstStatistics = lines;
        }
        EXPECT_EQ(lines, firstStatistics);
    }
    return built;
}

TEST(MeshSearchTree, BuildsTheSameTreeOnAnyNumberOfThreads)
{
    Scene scene;
    // Triangles holding the whole root end the build there with a long
    // list, whose tests are shared out: the first of the preferred kind
    // wins, else the first of the other kind.
    MeshSearchElement cover = scene.insertions.back().element;
    std::vector<V> coverUVs = {V(-0.1f, -0.1f), V(-0.1f, 3.0f), V(3.0f, -0.1f)};
    cover.triangle = &scene.meshes.shape("cover", coverUVs, {0, 1, 2})->triangles[0];
    struct Cover {
        int at;
        uint32_t kind;
    };
    struct Case {
        const char* name;
        std::vector<Cover> covers;  // inserted in this order
    } cases[] = {{"mixed", {}},
        {"covered by the other kind", {{int(scene.insertions.size()), 1}, {15000, 1}}},
        {"covered by both kinds", {{100, 1}, {20000, 0}, {26000, 0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Insertion> insertions = scene.insertions;
        for (const Cover& k : c.covers) {
            insertions.insert(insertions.begin() + k.at, Insertion{cover, k.kind});
        }
        const std::unique_ptr<RefTree> built = expectTheReferenceTree(insertions);
        const RefTree& reference = *built;
        if (c.covers.empty()) {
            // The scene itself, so that a change of it cannot hide a change
            // of the build.
            EXPECT_EQ(reference.elements.size(), 27171u);
            EXPECT_EQ(reference.depth, 7u);
            EXPECT_EQ(reference.nodeCount, 424u);
            EXPECT_EQ(reference.leafCount, 1273u);
        } else {
            EXPECT_EQ(reference.leafCount, 1u);
            EXPECT_EQ(reference.root.indices[c.covers.back().kind].size(), 1u);
        }
    }
}

// Long thin triangles of both windings, across the range and along it,
// each reaching into many leaves: the leaves hold several times as many
// indices as there are elements, more than a builder's first block of
// storage takes, so that its lists run on over further blocks.
TEST(MeshSearchTree, FilesTrianglesReachingIntoManyLeavesTheSameOnAnyNumberOfThreads)
{
    UVMeshes meshes;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<V> uvs;
    std::vector<uint32_t> indices;
    for (uint32_t t = 0; t < 20000; ++t) {
        const V a(unit(rng) * 0.7f, unit(rng) * 0.7f);
        const float length = 0.05f + 0.25f * unit(rng);
        const float width = 0.0005f;
        const V along = t % 2 ? V(length, 0.0f) : V(0.0f, length);
        const V across = t % 2 ? V(0.0f, width) : V(width, 0.0f);
        uvs.insert(uvs.end(), {a, V(a.x + along.x, a.y + along.y), V(a.x + across.x, a.y + across.y)});
        indices.insert(indices.end(), {3 * t, 3 * t + 1 + t % 3 / 2, 3 * t + 2 - t % 3 / 2});
    }
    Shape* shape = meshes.shape("slivers", uvs, indices);
    Instance* instance = meshes.instance("slivers", shape);
    std::vector<Insertion> insertions;
    for (const Triangle& t : shape->triangles) {
        V c[3];
        rawCornerUVs(MeshSearchElement{instance, nullptr, 0, 0, false, nullptr, &t}, c);
        const uint32_t kind = cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) > 0.0f ? 1 : 0;
        insertions.push_back(Insertion{MeshSearchElement{instance, nullptr, 0, 0, false, nullptr, &t}, kind});
    }
    const std::unique_ptr<RefTree> reference = expectTheReferenceTree(insertions);
    uint64_t filed[2] = {0, 0};
    for (int kind = 0; kind < 2; ++kind) {
        for (uint32_t d = 0; d < MeshSearchTree::LEVELS; ++d) {
            filed[kind] += reference->depthElementCount[kind][d];
        }
    }
    EXPECT_GT(filed[0], 0u);
    EXPECT_GT(filed[1], 0u);
    EXPECT_GT(filed[0] + filed[1], 4 * uint64_t(reference->elements.size()));
}

// MeshSearch::build passes its thread count on: the same tree statistics
// and the same answers from one thread and from several.
TEST(MeshSearch, BuildsTheSameSearchOnOneThreadAndOnSeveral)
{
    Scene scene;
    std::vector<BakeInstanceEntry> entries;
    entries.push_back(scene.meshes.entry(scene.meshes.instances[0].get(), scene.meshes.transforms[0].get()));
    entries.push_back(scene.meshes.entry(scene.meshes.instances[1].get()));
    std::string lines[2];
    MeshSearch searches[2];
    for (int k = 0; k < 2; ++k) {
        LogCapture log;
        searches[k].build(entries, WindingOrder::Clockwise, UVRange(), UVRange(), k ? 8 : 1);
        lines[k] = log.text();
    }
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_NE(lines[0].find("Tree nodes:"), std::string::npos);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const V p(unit(rng), unit(rng));
        const V bmin(p.x - 0.01f, p.y - 0.01f), bmax(p.x + 0.01f, p.y + 0.01f);
        MeshSearchElement out[2] = {};
        bool found[2];
        for (int k = 0; k < 2; ++k) {
            MeshSearchCache cache{};
            found[k] = searches[k].lookup(p, out[k], cache, &bmin, &bmax);
        }
        ASSERT_EQ(found[0], found[1]);
        EXPECT_EQ(out[0].triangle, out[1].triangle);
        EXPECT_EQ(out[0].foundByTexelBox, out[1].foundByTexelBox);
    }
}

} // namespace

namespace {

// The collection before the tree build, classified and placed in parts on
// the threads, keeps the elements of a one-by-one insertion, entry by
// entry: the same elements in the same order, the same tree and the same
// warnings for shapes reaching outside the range, whatever the number of
// threads. Entries large enough to be split into several parts, a region
// that leaves triangles out, an entry without a transform and shapes
// partly and wholly outside the range.
TEST(MeshSearch, CollectsTheSameElementsInTheSameOrderOnAnyNumberOfThreads)
{
    Scene scene;
    std::mt19937 rng(7);
    std::vector<uint32_t> indices;
    std::vector<V> uvs = jitteredGrid(150, rng, indices);
    for (V& uv : uvs) {
        uv = V(uv.x * 1.4f - 0.2f, uv.y * 1.1f);  // out on both sides in u
    }
    Shape* wide = scene.meshes.shape("wide", uvs, indices);
    Shape* away = scene.meshes.shape("away", {V(2.0f, 2.0f), V(2.5f, 2.0f), V(2.0f, 2.5f)}, {0, 1, 2});
    std::vector<BakeInstanceEntry> entries;
    entries.push_back(scene.meshes.entry(scene.meshes.instances[0].get(), scene.meshes.transforms[0].get()));
    entries.push_back(scene.meshes.entry(scene.meshes.instance("wide1", wide)));
    entries.push_back(scene.meshes.entry(scene.meshes.instance("away1", away)));
    BakeInstanceEntry untransformed = scene.meshes.entry(scene.meshes.instance("wide2", wide));
    untransformed.uvTransform = nullptr;
    entries.push_back(untransformed);
    entries.push_back(scene.meshes.entry(scene.meshes.instances[1].get()));
    entries.push_back(scene.meshes.entry(scene.meshes.instance("wide3", wide)));
    UVRange region;
    region.uMin = 0.05f;
    region.vMin = 0.1f;
    region.uMax = 0.3f;
    region.vMax = 0.2f;

    std::string firstLines;
    MeshSearch first;
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        MeshSearch search;
        LogCapture log;
        search.build(entries, WindingOrder::Clockwise, UVRange(), region, threads);
        const std::string lines = log.text();

        // What inserting the triangles one by one keeps.
        std::vector<const Triangle*> expected;
        for (const BakeInstanceEntry& entry : entries) {
            if (!entry.uvTransform) {
                continue;
            }
            for (const Triangle& t : entry.instance->shape->triangles) {
                V raw[3], c[3];
                for (int k = 0; k < 3; ++k) {
                    raw[k] = t.getVertexUV(k, entry.uvSetIndex);
                    c[k] = entry.uvTransform->applyToPoint(raw[k]);
                }
                if (search.cornersOverlapRegion(c) && cross2D(sub2D(raw[1], raw[0]), sub2D(raw[2], raw[0])) != 0.0f) {
                    expected.push_back(&t);
                }
            }
        }
        const auto& elements = search.getTree()->getElements();
        ASSERT_EQ(elements.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(elements[i].triangle, expected[i]) << "element " << i;
        }
        EXPECT_EQ(search.getTree()->elementCount[0] + search.getTree()->elementCount[1], expected.size());

        if (threads == 1) {
            firstLines = lines;
            first.build(entries, WindingOrder::Clockwise, UVRange(), region, 1);
            // The scene itself: entries of several parts, culling at work.
            EXPECT_EQ(expected.size(), 9366u);
            EXPECT_EQ(log.count("Shape wide (used by atlased instance wide1 and 1 more) contains both triangles that are "
                                "partially and fully outside the range"),
                1);
            EXPECT_EQ(log.count("Shape away (used by atlased instance away1) contains triangles that are fully "
                                "outside the range"),
                1);
            continue;
        }
        EXPECT_EQ(lines, firstLines);
        for (size_t i = 0; i < elements.size(); ++i) {
            const MeshSearchElement& a = first.getTree()->getElements()[i];
            const MeshSearchElement& b = elements[i];
            ASSERT_TRUE(a.instance == b.instance && a.uvTransform == b.uvTransform && a.triangle == b.triangle &&
                        a.displacement == b.displacement && a.uvSetIndex == b.uvSetIndex)
                << "element " << i;
        }
        int differences = 0;
        compare(*first.getTree()->getRoot(), *search.getTree()->getRoot(), "", differences);
        EXPECT_EQ(differences, 0);
    }
}

} // namespace
