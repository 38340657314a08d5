// The white box that the bounced-light tests light: [-0.5, 0.5] x [0, 1] x
// [-0.5, 0.5], its five faces (the bottom stands on the floor's plane)
// facing out, in group "white", each corner with a zero "map1" UV.
#pragma once

#include "../sceneio/meshfixture.h"

#include <vector>

namespace apptest {

inline sceneiotest::MeshSpec boxMesh()
{
    sceneiotest::MeshSpec spec;
    spec.name = "box";
    spec.uvSetNames = {"map1"};
    const float a = 0.5f;
    const struct {
        float corners[4][3];
        float normal[3];
    } faces[] = {
        {{{a, 0, -a}, {a, 1, -a}, {a, 1, a}, {a, 0, a}}, {1, 0, 0}},
        {{{-a, 0, -a}, {-a, 0, a}, {-a, 1, a}, {-a, 1, -a}}, {-1, 0, 0}},
        {{{-a, 1, -a}, {-a, 1, a}, {a, 1, a}, {a, 1, -a}}, {0, 1, 0}},
        {{{-a, 0, a}, {a, 0, a}, {a, 1, a}, {-a, 1, a}}, {0, 0, 1}},
        {{{-a, 0, -a}, {-a, 1, -a}, {a, 1, -a}, {a, 0, -a}}, {0, 0, -1}},
    };
    std::vector<uint32_t> indices;
    for (const auto& f : faces) {
        const uint32_t base = spec.vertexCount();
        for (const auto& p : f.corners) {
            spec.addVertex(p[0], p[1], p[2], f.normal[0], f.normal[1], f.normal[2]);
            spec.uvs.push_back(0.0f);
            spec.uvs.push_back(0.0f);
        }
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
            indices.push_back(base + k);
        }
    }
    spec.groups.push_back({"white", indices});
    spec.boundsMin[0] = spec.boundsMin[2] = -a;
    spec.boundsMax[0] = spec.boundsMax[2] = a;
    spec.boundsMin[1] = 0.0f;
    spec.boundsMax[1] = 1.0f;
    return spec;
}

} // namespace apptest
