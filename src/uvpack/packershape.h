// One surface transfer target as the UV packers see it: the padded, aligned
// texel rectangle of its UV layout, where its UV unit square lands, and the
// scale and bias that map its UV set into the atlas it is placed in. Also
// the atlas a packer fills and the three orders shapes are visited in.
#pragma once

#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class Instance;

struct PackRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool valid = true;
};

struct PackRectF {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    bool valid = true;
};

class PackerShape {
public:
    // `resolution`: the chart's size in texels (at least 1 each);
    // `textureResolution`: the texture's, which bounds the padding.
    // `aligned`: the UV minimum goes onto a texel corner, or with `centered`
    // onto a texel centre.
    PackerShape(const Instance* instance, uint32_t uvSet, const Vec2<int>& resolution,
        const Vec2<int>& textureResolution, int padding, bool aligned, bool centered, int32_t index);

    // Moves texel and content rectangles so that the texel rectangle starts
    // at (x, y).
    void setPosition(int32_t x, int32_t y);

    Vec2<int> getPadding() const { return padding; }
    const PackRect& getTexelRect() const { return texelRect; }
    const PackRect& getContentRect() const { return contentRect; }
    const PackRectF& getUVRect() const { return uvRect; }
    Vec2<int> getSize() const { return {texelRect.x1 - texelRect.x0, texelRect.y1 - texelRect.y0}; }
    int32_t getMaxSide() const;
    int64_t getArea() const;
    // Maps the shape's UV set onto the texels it was placed on in a W x H
    // atlas: uv * scale + bias.
    Vec2<float> getUVScale(int32_t width, int32_t height) const;
    Vec2<float> getUVBias(int32_t width, int32_t height) const;
    const BoundingBox& getWorldBox() const;
    const std::string& getName() const;
    const Instance* getInstance() const { return instance; }
    uint32_t getUVSet() const { return uvSet; }
    int32_t getIndex() const { return index; }
    bool isAssigned() const { return assigned; }
    void setAssigned(bool flag) { assigned = flag; }

private:
    const Instance* instance;
    int32_t index;
    Vec2<int> padding;
    Vec2<float> offset;
    uint32_t uvSet;
    PackRect contentRect;
    PackRect texelRect;
    PackRectF uvRect;
    bool assigned = false;
};

// One atlas as a packer filled it; the shapes are not owned.
struct PackedAtlas {
    std::vector<PackerShape*> shapes; // in placement order
    int64_t usedTexels = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// In every order the greater instance name (bytewise, a prefix before the
// longer string) comes first among otherwise equal shapes.
// Larger side, then larger area, then name: the block packer's input order.
struct ShapeOrder {
    bool operator()(const PackerShape* a, const PackerShape* b) const;
};
// Larger side, then name; area is not compared: the texel packer's pending
// set.
struct ShapeSetOrder {
    bool operator()(const PackerShape* a, const PackerShape* b) const;
};
// Larger area, then larger side, then name: the spatial allocator's seeds.
struct BlockOrder {
    bool operator()(const PackerShape* a, const PackerShape* b) const;
};

} // namespace zr
