#include "tilerender/meshsearchtree.h"

#include "platform/log.h"
#include "scene/triangle.h"
#include "scene/uvtransform.h"
#include "tilerender/uvtests2d.h"

#include <algorithm>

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

void MeshSearchTree::insert(const MeshSearchElement& element, uint32_t kind)
{
    Vec2<float> c[3];
    rawCornerUVs(element, c);
    if (cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) == 0.0f) {
        return;
    }
    ++elementCount[kind];
    elements.push_back(element);
    root->indices[kind].push_back(uint32_t(elements.size() - 1));
}

void MeshSearchTree::finish()
{
    if (root) {
        build(*root, 0);
    }
}

void MeshSearchTree::countLeaf(const MeshSearchNode& node, uint32_t level)
{
    for (int kind = 0; kind < 2; ++kind) {
        depthElementCount[kind][level] += node.indices[kind].size();
    }
}

void MeshSearchTree::build(MeshSearchNode& node, uint32_t level)
{
    if (level >= MAX_LEVEL || node.indices[0].size() + node.indices[1].size() < SPLIT_THRESHOLD) {
        countLeaf(node, level);
        return;
    }
    node.children.reset(new MeshSearchNode[4]);
    const float cu = (node.bounds[0] + node.bounds[2]) * 0.5f;
    const float cv = (node.bounds[1] + node.bounds[3]) * 0.5f;
    for (int q = 0; q < 4; ++q) {
        MeshSearchNode& child = node.children[q];
        child.bounds[0] = (q & 1) ? cu : node.bounds[0];
        child.bounds[1] = (q & 2) ? cv : node.bounds[1];
        child.bounds[2] = (q & 1) ? node.bounds[2] : cu;
        child.bounds[3] = (q & 2) ? node.bounds[3] : cv;
    }

    const Vec2<float> nodeMin = lowerCorner(node);
    const Vec2<float> nodeMax = upperCorner(node);
    bool covered = false;
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<uint32_t> lists[4];
        for (uint32_t index : node.indices[kind]) {
            Vec2<float> c[3];
            transformedCornerUVs(elements[index], c);
            if (boxInsideTriangle2D(nodeMin, nodeMax, c[0], c[1], c[2])) {
                node.indices[kind].assign(1, index);
                if (kind == 0) {
                    node.indices[1].clear();
                }
                covered = true;
                break;
            }
            const float lo[2] = {std::min(c[0].x, std::min(c[1].x, c[2].x)), std::min(c[0].y, std::min(c[1].y, c[2].y))};
            const float hi[2] = {std::max(c[0].x, std::max(c[1].x, c[2].x)), std::max(c[0].y, std::max(c[1].y, c[2].y))};
            for (int q = 0; q < 4; ++q) {
                const MeshSearchNode& child = node.children[q];
                if (hi[0] < child.bounds[0] || lo[0] > child.bounds[2] || hi[1] < child.bounds[1] ||
                    lo[1] > child.bounds[3]) {
                    continue;
                }
                const Vec2<float> childMin = lowerCorner(child);
                const Vec2<float> childMax = upperCorner(child);
                if (boxOverlapsTriangle2D(childMin, childMax, c[0], c[1], c[2]) ||
                    boxInsideTriangle2D(childMin, childMax, c[0], c[1], c[2])) {
                    lists[q].push_back(index);
                }
            }
        }
        for (int q = 0; q < 4; ++q) {
            std::vector<uint32_t>& target = node.children[q].indices[kind];
            target.insert(target.end(), lists[q].begin(), lists[q].end());
        }
    }

    const size_t n = node.indices[0].size() + node.indices[1].size();
    size_t sum = 0;
    for (int q = 0; q < 4; ++q) {
        sum += node.children[q].indices[0].size() + node.children[q].indices[1].size();
    }
    if (!covered && float(sum) * 0.25f <= float(n) * 0.9f) {
        node.indices[0] = std::vector<uint32_t>();
        node.indices[1] = std::vector<uint32_t>();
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

bool MeshSearchTree::findPoint(const MeshSearchNode* node, const Vec2<float>& p, MeshSearchElement& out) const
{
    if (!node) {
        return false;
    }
    if (!node->children) {
        for (int kind = 0; kind < 2; ++kind) {
            for (uint32_t index : node->indices[kind]) {
                Vec2<float> c[3];
                transformedCornerUVs(elements[index], c);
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
                Vec2<float> c[3];
                transformedCornerUVs(elements[index], c);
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
