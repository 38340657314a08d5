#include "meshfixture.h"
#include "config/instantiator.h"
#include "platform/log.h"
#include "scene/shape.h"
#include "sceneio/scenefile.h"
#include "sceneio/scenerecordcatalogue.h"
#include "sceneio/tempshape.h"
#include "schema/configroot.h"
#include "testconverter.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace zr;

const std::string examples = SCENEIO_EXAMPLES_DIR;
const char* const meshNames[] = {"room", "tallBox", "shortBox"};

TEST(Examples, RegeneratedMeshesEqualTheCommittedFiles)
{
    zrtest::TempDir dir;
    const std::string command = std::string(MAKE_MESHES_BIN) + " " + dir.path();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : meshNames) {
        const std::string file = std::string("/") + name + ".qtm";
        const std::string committed = zrtest::readFile(examples + file);
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_EQ(zrtest::readFile(dir.path() + file), committed) << name;
    }
    // A directory that cannot be written fails the writer.
    const std::string failing = std::string(MAKE_MESHES_BIN) + " " + dir.file("missing/dir") + " 2>/dev/null";
    EXPECT_NE(std::system(failing.c_str()), 0);
}

TEST(Examples, SceneFileHoldsTheRoom)
{
    std::vector<SceneCompactBase*> raw;
    zrtest::StdoutCapture out;
    const bool read = readSceneFile(examples + "/room.xml", raw);
    const std::string console = out.text();
    std::vector<std::unique_ptr<SceneCompactBase>> elements(raw.begin(), raw.end());
    EXPECT_TRUE(read);
    EXPECT_EQ(console, "");
    std::vector<std::string> materials, instances, shapes;
    int cameras = 0, lights = 0;
    for (const auto& e : elements) {
        if (auto* m = dynamic_cast<XMLMaterialCompact*>(e.get())) {
            materials.push_back(m->name);
            EXPECT_EQ(m->diffuse.scale, 1.0f);
            EXPECT_GT(m->diffuse.color.r, 0.0f);
        } else if (auto* i = dynamic_cast<XMLInstanceCompact*>(e.get())) {
            instances.push_back(i->name);
            shapes.push_back(i->shape);
        } else if (dynamic_cast<XMLCameraCompact*>(e.get())) {
            ++cameras;
        } else if (auto* l = dynamic_cast<XMLLightSourceCompact*>(e.get())) {
            ++lights;
            EXPECT_EQ(l->type, uint32_t(XMLLightSourceBase::LightType::AREA));
            // Centred under the ceiling, shining down (along the negated
            // third column), 0.5 x 0.5.
            EXPECT_EQ(l->objectToWorld.m[12], 0.0f);
            EXPECT_GT(l->objectToWorld.m[13], 1.9f);
            EXPECT_LT(l->objectToWorld.m[13], 2.0f);
            EXPECT_EQ(l->objectToWorld.m[9], 1.0f);
            EXPECT_EQ(l->objectToWorld.m[2] + l->objectToWorld.m[4], 0.5f);
        }
    }
    EXPECT_EQ(materials, (std::vector<std::string>{"white", "red", "green"}));
    EXPECT_EQ(instances, (std::vector<std::string>{"room", "tallBox", "shortBox"}));
    EXPECT_EQ(shapes, instances);
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(lights, 1);
}

TEST(Examples, MeshesBuildWithoutWarningsAndKeepTheirChartsApart)
{
    sceneiotest::TestConverter converter;
    for (const char* material : {"white", "red", "green"})
        converter.define(material);
    TempShapeCollector collector(&converter);
    zrtest::StdoutCapture out;
    for (const char* name : meshNames) {
        CreateTempShapeWork item(examples + "/" + name + ".qtm", collector);
        EXPECT_TRUE(item.execute()) << name;
    }
    const std::string log = out.text();
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    ASSERT_EQ(collector.shapes.size(), 3u);

    const float gap = 4.0f / 256.0f;
    for (const char* name : meshNames) {
        qtm::TempMeshFile file;
        ASSERT_TRUE(file.open(examples + "/" + name + ".qtm", false));
        ASSERT_TRUE(qtm::openTempMesh(file));
        qtm::QuarnTempMeshBase& mesh = *file.mesh;
        EXPECT_EQ(mesh.name, name);
        EXPECT_EQ(mesh.getVersion(), std::string(name) == "room" ? 1u : 2u);
        EXPECT_EQ(mesh.hasVertexColors(), std::string(name) == "tallBox");
        EXPECT_EQ(mesh.uvSetNames, (std::vector<std::string>{"map1", "lightmap"}));
        // Four vertices per face chart: each chart's box in each set.
        struct Box {
            float u0 = 2, v0 = 2, u1 = -1, v1 = -1;
        };
        std::vector<Box> charts[2];
        for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
            float record[16];
            mesh.readVertex(record);
            for (int s = 0; s < 2; ++s) {
                float uv[2];
                mesh.readUV(uv);
                if (v % 4 == 0)
                    charts[s].emplace_back();
                Box& b = charts[s].back();
                b.u0 = std::min(b.u0, uv[0]);
                b.v0 = std::min(b.v0, uv[1]);
                b.u1 = std::max(b.u1, uv[0]);
                b.v1 = std::max(b.v1, uv[1]);
            }
        }
        for (int s = 0; s < 2; ++s) {
            for (size_t i = 0; i < charts[s].size(); ++i) {
                const Box& a = charts[s][i];
                EXPECT_GE(a.u0, gap);
                EXPECT_GE(a.v0, gap);
                EXPECT_LE(a.u1, 1.0f - gap);
                EXPECT_LE(a.v1, 1.0f - gap);
                for (size_t j = 0; j < i; ++j) {
                    const Box& b = charts[s][j];
                    const bool apart = a.u0 >= b.u1 + gap || b.u0 >= a.u1 + gap || a.v0 >= b.v1 + gap ||
                                       b.v0 >= a.v1 + gap;
                    EXPECT_TRUE(apart) << name << " charts " << j << " and " << i;
                }
            }
        }
    }
}

TEST(Examples, BakeConfigurationReadsWithoutWarnings)
{
    ZRCComplexTypeInstantiator<ZRConfigBase> config;
    zrtest::StdoutCapture out;
    const bool read = readConfigXML(examples + "/bake.xml", config);
    const std::string log = out.text();
    EXPECT_TRUE(read);
    EXPECT_EQ(log, "");
}

} // namespace
