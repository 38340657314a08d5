// A surface transfer's texels that find no source, in Background mode: the
// upper half of a unit sphere as the source, a sphere of radius 0.9 (12 x 6
// faces) as the target, its normals baked in world space at 64 x 64. The
// target's lower half looks away from the half sphere along its normals
// and through it against them (where the half sphere faces away, and
// inconsistent normals are ignored): none of its texels finds a source.
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace zr {
namespace {

const int SIZE = 64;

// A sphere of `radius` about the origin from latitude `lowest` to the pole,
// `columns` x `rows` quads, normals outward. "map1" runs u with the azimuth
// and v with the latitude over [inset, 1 - inset].
sceneiotest::MeshSpec sphere(const std::string& name, float radius, double lowest, uint32_t columns, uint32_t rows,
    float inset)
{
    sceneiotest::MeshSpec spec;
    spec.name = name;
    spec.uvSetNames = {"map1"};
    for (uint32_t j = 0; j <= rows; ++j) {
        for (uint32_t i = 0; i <= columns; ++i) {
            const double latitude = lowest + (M_PI / 2.0 - lowest) * j / rows, azimuth = 2.0 * M_PI * i / columns;
            const float nx = float(std::cos(latitude) * std::cos(azimuth)), ny = float(std::sin(latitude));
            const float nz = float(-std::cos(latitude) * std::sin(azimuth));
            spec.addVertex(radius * nx, radius * ny, radius * nz, nx, ny, nz);
            spec.uvs.push_back(inset + (1.0f - 2.0f * inset) * float(i) / float(columns));
            spec.uvs.push_back(inset + (1.0f - 2.0f * inset) * float(j) / float(rows));
        }
    }
    spec.groups.push_back({"grey", sceneiotest::gridIndices(columns, rows)});
    for (int k = 0; k < 3; ++k) {
        spec.boundsMin[k] = -radius;
        spec.boundsMax[k] = radius;
    }
    spec.boundsMin[1] = float(radius * std::sin(lowest));
    return spec;
}

std::string sceneXml()
{
    using apptest::matrixRow;
    const std::string identity = matrixRow({"1", "0", "0", "0"}) + matrixRow({"0", "1", "0", "0"})
        + matrixRow({"0", "0", "1", "0"}) + matrixRow({"0", "0", "0", "1"});
    std::string xml = "<?xml version=\"1.0\"?>\n<ZRScene>\n<Material><Name>grey</Name></Material>\n";
    for (const char* name : {"high", "low"}) {
        xml += std::string("<Instance><Name>") + name + "</Name><Shape>" + name + "</Shape><ObjectToWorld>" + identity
            + "</ObjectToWorld></Instance>\n";
    }
    return xml + "</ZRScene>\n";
}

// Every texel whose probe finds no source shows the background, (0, 0, 0,
// 0), whatever fills the texels around the charts: the bilinear fill and
// the edge dilation used to take the band of texels below the rim (one row
// and five) for texels of the chart's edge, with the rim's normal. The
// target's chart fills the map, or leaves a gutter of 8 texels that the
// filters must still fill.
TEST(TransferMisses, TexelsThatFindNoSourceStayEmptyInBackgroundMode)
{
    const struct {
        const char* label;
        bool bilinear;
        int dilation;
        int gutter; // texels around the chart
    } cases[] = {
        {"the default filters", true, 5, 0},
        {"the bilinear fill alone", true, 0, 0},
        {"the edge dilation alone", false, 5, 0},
        {"the default filters about a chart with a gutter", true, 5, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zrtest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        const float inset = float(c.gutter) / float(SIZE);
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file("high.qtm"), sphere("high", 1.0f, 0.0, 48, 12, 0.0f)));
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file("low.qtm"), sphere("low", 0.9f, -M_PI / 2.0, 12, 6, inset)));
        ZRCComplexTypeInstantiator<ZRConfigBase> config;
        config.frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
        config.frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        config.frameSettings.imageFormat.setValue(ImageFormatType::EXR);
        config.frameSettings.autoThreads.value = false;
        config.frameSettings.renderThreads.value = 1;
        config.giSettings.enableGI.value = false;
        config.textureBakeSettings.uvSet.value = "map1";
        config.textureBakeSettings.renderComponents.normals.value = true;
        config.textureBakeSettings.bilinearFilter.value = c.bilinear;
        config.textureBakeSettings.edgeDilation.value = c.dilation;
        SurfaceTransferSettingsBase& transfer = config.surfaceTransferSettings;
        transfer.mismatchMode.setValue(SurfTransMismatchMode::Background);
        transfer.normalsCoordSys.setValue(CoordSystemType::WorldSpace);
        ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
        texture.textureName.value = "normals";
        ZRCComplexTypeInstantiator<SurfaceTransferTargetBase> target;
        target.target.value = "low";
        ZRCType<std::string> source("element", "high");
        target.sourceSurfaces.add(&source);
        texture.targetSurfaces.add(&target);
        transfer.targets.add(&texture);
        ASSERT_TRUE(writeConfigXML(dir.file("transfer.xml"), config));
        const apptest::ProgramRun run = apptest::runProgram({dir.write("scene.xml", sceneXml()), dir.file("high.qtm"),
            dir.file("low.qtm"), "-s", "-x", dir.file("transfer.xml"), "-od", "out", "-o", "t", "-q"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        const std::unique_ptr<Frame> image = apptest::readExrLayers(dir.file("out/t_normals_tpNormals.exr"));
        ASSERT_TRUE(image);
        std::vector<std::vector<float>> channels;
        for (const char* name : {"R", "G", "B", "A"}) {
            LayerT<float>* layer = image->getFloatLayer(name);
            ASSERT_TRUE(layer) << name;
            channels.emplace_back(size_t(SIZE) * SIZE);
            layer->readRegion(Region(image->getResolution()), channels.back().data(), -1);
        }
        // Row 0 is v = 0, the target's south pole; the chart's lower half
        // runs to its middle row, between the gutters. The upper half is
        // counted up to 45 degrees, below the faces that close at the pole.
        const int upperEnd = SIZE / 2 + (SIZE - 2 * c.gutter) / 4;
        int lower = 0, filled = 0, upper = 0, covered = 0, gutter = 0, dilated = 0;
        for (int row = 0; row < SIZE; ++row) {
            for (int column = 0; column < SIZE; ++column) {
                const size_t i = size_t(row) * SIZE + size_t(column);
                const bool empty = channels[0][i] == 0.0f && channels[1][i] == 0.0f && channels[2][i] == 0.0f
                    && channels[3][i] == 0.0f;
                const bool onChart = row >= c.gutter && row < SIZE - c.gutter && column >= c.gutter
                    && column < SIZE - c.gutter;
                if (!onChart) {
                    // The gutter beside the upper half, within reach of
                    // the filters (an empty texel of the chart joins the
                    // bilinear fill's average like any covered texel).
                    if (row >= SIZE / 2 && row < upperEnd && column < c.gutter && column >= c.gutter - 5) {
                        ++gutter;
                        dilated += channels[3][i] > 0.0f;
                    }
                } else if (row < SIZE / 2) {
                    ++lower;
                    filled += !empty;
                } else if (row < upperEnd) {
                    ++upper;
                    covered += channels[3][i] == 1.0f;
                }
            }
        }
        EXPECT_EQ(filled, 0) << "of " << lower << " texels of the lower half";
        EXPECT_EQ(covered, upper);
        EXPECT_EQ(dilated, gutter);
    }
}

} // namespace
} // namespace zr
