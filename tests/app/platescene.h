// A small scene of its own for the bake tests that need a UV layout they
// control: square plates in the plane z = 0, facing up, under a point light
// (or the lights a test gives), and a light-map bake of them.
#pragma once

#include "../sceneio/meshfixture.h"
#include "config/instantiator.h"
#include "schema/configroot.h"
#include "schema/texturebakesettings.h"
#include "testsupport.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace apptest {

struct Plate {
    std::string name;
    // Lower left corner in the plane; the plate is `size` on a side.
    float x = 0.0f, y = 0.0f, size = 1.0f;
    // The names of the plate's UV sets; its corners' uvs in each, corner
    // after corner (lower left, lower right, upper right, upper left), set
    // after set within a corner.
    std::vector<std::string> uvSetNames = {"map1"};
    std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1};
};

// The plate as a mesh of two triangles in group "white".
inline sceneiotest::MeshSpec plateMesh(const Plate& plate)
{
    sceneiotest::MeshSpec spec;
    spec.name = plate.name;
    spec.uvSetNames = plate.uvSetNames;
    const float x0 = plate.x, y0 = plate.y, x1 = plate.x + plate.size, y1 = plate.y + plate.size;
    spec.addVertex(x0, y0, 0);
    spec.addVertex(x1, y0, 0);
    spec.addVertex(x1, y1, 0);
    spec.addVertex(x0, y1, 0);
    spec.uvs = plate.uvs;
    spec.groups.push_back({"white", {0, 1, 2, 0, 2, 3}});
    spec.boundsMin[0] = x0;
    spec.boundsMin[1] = y0;
    spec.boundsMax[0] = x1;
    spec.boundsMax[1] = y1;
    return spec;
}

// "<c>..</c>" cells of one matrix row.
inline std::string matrixRow(const std::vector<std::string>& cells)
{
    std::string row = "<r>";
    for (const std::string& cell : cells) {
        row += "<c>" + cell + "</c>";
    }
    return row + "</r>";
}

// The scenes' lamp: a point light of colour 4 at (0.5, 0.5, 1).
inline std::string pointLampXml()
{
    return "<LightSource><Name>lamp</Name><Type>POINT</Type>"
           "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><ObjectToWorld>"
        + matrixRow({"1", "0", "0", "0.5"}) + matrixRow({"0", "1", "0", "0.5"}) + matrixRow({"0", "0", "1", "1"})
        + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n";
}

// One instance of each plate, placed by the rows of its matrix (the
// identity when none are given for it), lit by the light records `lights`.
inline std::string plateSceneXml(const std::vector<Plate>& plates,
    const std::vector<std::vector<std::vector<std::string>>>& placements = {},
    const std::string& lights = pointLampXml())
{
    std::string xml = "<?xml version=\"1.0\"?>\n<ZRScene>\n"
                      "<Material><Name>white</Name><Diffuse><Color><r>0.8</r><g>0.8</g><b>0.8</b><a>1</a></Color>"
                      "<Scale>1</Scale></Diffuse></Material>\n"
        + lights;
    const std::vector<std::vector<std::string>> identity = {
        {"1", "0", "0", "0"}, {"0", "1", "0", "0"}, {"0", "0", "1", "0"}, {"0", "0", "0", "1"}};
    for (size_t i = 0; i < plates.size(); ++i) {
        const auto& rows = i < placements.size() && !placements[i].empty() ? placements[i] : identity;
        xml += "<Instance><Name>" + plates[i].name + "</Name><Shape>" + plates[i].name + "</Shape><ObjectToWorld>";
        for (const auto& row : rows) {
            xml += matrixRow(row);
        }
        xml += "</ObjectToWorld></Instance>\n";
    }
    return xml + "</ZRScene>\n";
}

// The bake of the light map "lightmap" over the plates' UV set "map1": a
// size x size texture, no GI, one sample per texel, two threads; `edit`
// changes it further.
inline void plateBakeSettings(zr::ZRConfigBase& c, const std::vector<Plate>& plates, int size)
{
    c.frameSettings.renderType.setValue(zr::RenderType::TextureBake);
    c.frameSettings.resolution.value = zr::Vec2<int>(size, size);
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 2;
    c.giSettings.enableGI.value = false;
    c.aaSettings.minSampleRate.value = 0;
    c.aaSettings.maxSampleRate.value = 0;
    c.textureBakeSettings.uvSet.value = "map1";
    c.textureBakeSettings.renderComponents.illumination.value = true;
    zr::ZRCComplexTypeInstantiator<zr::BakeTextureTargetBase> target;
    target.textureName.value = "lightmap";
    for (const Plate& plate : plates) {
        zr::ZRCComplexTypeInstantiator<zr::BakeShapeBase> shape;
        shape.target.value = plate.name;
        target.targetSurfaces.add(&shape);
    }
    c.textureBakeSettings.targets.add(&target);
}

// The scene "plates.xml", a mesh file "<name>.qtm" per plate and the
// configuration `config` in the directory; the scene and mesh files, as the
// program's first arguments.
inline std::vector<std::string> writePlateScene(const zrtest::TempDir& dir, const std::vector<Plate>& plates,
    const std::string& config, int size, const std::function<void(zr::ZRConfigBase&)>& edit = {},
    const std::vector<std::vector<std::vector<std::string>>>& placements = {},
    const std::string& lights = pointLampXml())
{
    std::vector<std::string> files = {dir.write("plates.xml", plateSceneXml(plates, placements, lights))};
    for (const Plate& plate : plates) {
        files.push_back(dir.file(plate.name + ".qtm"));
        EXPECT_TRUE(sceneiotest::writeMesh(files.back(), plateMesh(plate)));
    }
    zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase> configuration;
    plateBakeSettings(configuration, plates, size);
    if (edit) {
        edit(configuration);
    }
    EXPECT_TRUE(zr::writeConfigXML(dir.file(config), configuration));
    return files;
}

} // namespace apptest
