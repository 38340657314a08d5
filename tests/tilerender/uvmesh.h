// Small uv-mapped meshes for the mesh-search and bake-generator tests:
// shapes whose vertices lie at (u, v, 0) of their first uv set, and their
// instances, owned by one fixture.
#pragma once

#include "platform/log.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "schema/texturebakesettings.h"
#include "testsupport.h"
#include "tilerender/meshsearch.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace uvtest {

using namespace zr;

// Captures every log line written during its lifetime, debug included.
class LogCapture {
public:
    LogCapture() { Logger::instance().setLevelEnabled(0xffffffffu, true); }
    ~LogCapture() { text(); }
    const std::string& text()
    {
        const std::string& t = m_capture.text();
        Logger::instance().setLevelEnabled(LOG_DEBUG | LOG_VERBOSE, false);
        return t;
    }
    int count(const std::string& line)
    {
        const std::string& t = text();
        int n = 0;
        for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    zrtest::StdoutCapture m_capture;
};

class UVMeshes {
public:
    // A triangle shape over `uvs` (uv set 0; set k of `sets` is set 0 moved
    // by (k, 10 k)); vertex i sits at (u, v, 0) with normal +z. Materials
    // are null unless given.
    Shape* shape(const std::string& name, const std::vector<Vec2<float>>& uvs, const std::vector<uint32_t>& indices,
        uint32_t sets = 1, MaterialInterface* material = nullptr)
    {
        VertexList* list = new VertexList(uvs.size(), sets, 0, true);
        for (size_t i = 0; i < uvs.size(); ++i) {
            list->setVertex(i, Vec3<float>(uvs[i].x, uvs[i].y, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
            list->setColor(i, Color(uvs[i].x, uvs[i].y, 0.25f, 1.0f));
            for (uint32_t k = 0; k < sets; ++k) {
                list->setUVFrame(i, k, Vec2<float>(uvs[i].x + float(k), uvs[i].y + 10.0f * float(k)),
                    Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
            }
        }
        shapes.emplace_back(createTriangleShape(name, list, indices,
            std::vector<MaterialInterface*>(indices.size() / 3, material)));
        return shapes.back().get();
    }
    // The unit square as two triangles, counter-clockwise in uv (0 1 2, 0 2 3).
    Shape* square(const std::string& name, float size = 1.0f, uint32_t sets = 1, MaterialInterface* material = nullptr)
    {
        return shape(name, {{0.0f, 0.0f}, {size, 0.0f}, {size, size}, {0.0f, size}}, {0, 1, 2, 0, 2, 3}, sets,
            material);
    }
    Instance* instance(const std::string& name, Shape* s, const Mtx4<float>& m = Mtx4<float>::identity(),
        uint32_t flags = 0x1)
    {
        instances.emplace_back(new Instance(name, m, s, nullptr, RenderStats(flags)));
        return instances.back().get();
    }
    BakeInstanceEntry entry(Instance* i) { return entry(i, &identity); }
    BakeInstanceEntry entry(Instance* i, const UVTransform* t, uint32_t uvSet = 0)
    {
        BakeInstanceEntry e;
        e.instance = i;
        e.uvSetIndex = uvSet;
        e.tangentSetIndex = uvSet;
        e.uvTransform = t;
        return e;
    }
    const UVTransform* transform(const Vec2<float>& scale, const Vec2<float>& offset, const std::string& name)
    {
        bool invertible = false;
        transforms.emplace_back(new UVTransform(scale, offset, name, invertible));
        return transforms.back().get();
    }

    static UVRange unitRange()
    {
        return UVRange();
    }

    UVTransform identity;
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<std::unique_ptr<UVTransform>> transforms;
};

// n x n cells of the unit square, two triangles each, every inner vertex
// moved at random by up to 0.15 cell.
inline std::vector<Vec2<float>> jitteredGrid(int n, std::mt19937& rng, std::vector<uint32_t>& indices)
{
    std::uniform_real_distribution<float> jitter(-0.15f / float(n), 0.15f / float(n));
    std::vector<Vec2<float>> uvs;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            Vec2<float> p(float(i) / float(n), float(j) / float(n));
            if (i > 0 && i < n && j > 0 && j < n) {
                p.x += jitter(rng);
                p.y += jitter(rng);
            }
            uvs.push_back(p);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const uint32_t v0 = uint32_t(j * (n + 1) + i);
            indices.insert(indices.end(), {v0, v0 + 1, v0 + uint32_t(n) + 2, v0, v0 + uint32_t(n) + 2, v0 + uint32_t(n) + 1});
        }
    }
    return uvs;
}

} // namespace uvtest
