// Rectangular UV charts for the filters that ask the target's mesh search:
// one shape of two triangles and one instance per chart, and the search
// over all of them on the unit UV square.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "tilerender/meshsearch.h"

namespace zrtest {

class ChartMeshes {
public:
    // A chart over [u0, u1] x [v0, v1], counter-clockwise in UV.
    zr::Instance* chart(const std::string& name, float u0, float v0, float u1, float v1) {
        const zr::Vec2<float> corners[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        auto* list = new zr::VertexList(4, 1, 0, true);
        for (uint64_t i = 0; i < 4; ++i) {
            list->setVertex(i, zr::Vec3<float>(corners[i].x, corners[i].y, 0.0f),
                            zr::Vec3<float>(0.0f, 0.0f, 1.0f));
            list->setUVFrame(i, 0, corners[i], zr::Vec3<float>(1.0f, 0.0f, 0.0f),
                             zr::Vec3<float>(0.0f, 1.0f, 0.0f));
        }
        m_shapes.emplace_back(zr::createTriangleShape(name, list, {0, 1, 2, 0, 2, 3},
                                                      std::vector<zr::MaterialInterface*>(2, nullptr)));
        m_instances.emplace_back(new zr::Instance(name, zr::Mtx4<float>::identity(), m_shapes.back().get(),
                                                  nullptr, zr::RenderStats(1)));
        return m_instances.back().get();
    }

    // The search over every chart made so far.
    const zr::MeshSearch& search() {
        std::vector<zr::BakeInstanceEntry> entries;
        for (const auto& instance : m_instances) {
            zr::BakeInstanceEntry entry;
            entry.instance = instance.get();
            entry.uvTransform = &m_identity;
            entries.push_back(entry);
        }
        m_search.build(entries, 1, zr::UVRange(), zr::UVRange());
        return m_search;
    }

private:
    zr::UVTransform m_identity;
    std::vector<std::unique_ptr<zr::Shape>> m_shapes;
    std::vector<std::unique_ptr<zr::Instance>> m_instances;
    zr::MeshSearch m_search;
};

} // namespace zrtest
