// Every kind of output file appears under its name only when it is whole: a
// write that fails part way, or a process ended by an interrupt in the middle
// of one, leaves an earlier file of the name as it was and no temporary file.
#include "config/instantiator.h"
#include "filters/minmaxdata.h"
#include "frame/frame.h"
#include "gi/cacheclouds.h"
#include "imageio/exrwriter.h"
#include "imageio/ldrwriter.h"
#include "platform/process.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudfile.h"
#include "ptcache/pathtracercache.h"
#include "schema/configroot.h"
#include "xml/schemawriter.h"
#include "xml/xmlserializer.h"

#include "../imageio/testlayers.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// Values that no compression shrinks much, so that every file below is
// larger than the size limit of the failing writes.
float noise(uint32_t i)
{
    i = i * 747796405u + 2891336453u;
    i = ((i >> ((i >> 28u) + 4u)) ^ i) * 277803737u;
    return float((i >> 22u) ^ i) / 4294967296.0f;
}

// A colour layer of noise that, when `interruptAt` is not 0, sends the
// process SIGTERM from its read number `interruptAt`: from inside the
// writer, in the middle of the file. The writer then waits for the end the
// signal brings, which another thread takes.
class NoiseLayer : public zrtest::VecLayer<Color> {
public:
    NoiseLayer(const std::string& name, uint32_t side, int interruptAt_)
        : zrtest::VecLayer<Color>(name, side, side), interruptAt(interruptAt_)
    {
        for (uint32_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = Color(noise(4 * i), noise(4 * i + 1), noise(4 * i + 2), noise(4 * i + 3));
        }
    }
    void readRegion(const Region& r, Color* data, int32_t stride) override
    {
        if (++reads == interruptAt) {
            kill(getpid(), SIGTERM);
            for (;;) {
                pause();
            }
        }
        zrtest::VecLayer<Color>::readRegion(r, data, stride);
    }

private:
    int interruptAt;
    int reads = 0;
};

constexpr uint32_t IMAGE_SIDE = 256;

bool writeMultiLayer(const std::string& path, int interruptAt)
{
    Frame frame{Resolution(IMAGE_SIDE, IMAGE_SIDE)};
    frame.addLayer(new NoiseLayer("lightmap", IMAGE_SIDE, interruptAt));
    return writeTiledEXRFrame(path, frame, true);
}

bool writeImage(const std::string& path, int interruptAt,
                bool (*writer)(const std::string&, LayerT<Color>&, bool, const ColorCorrectionSettings&, bool))
{
    NoiseLayer layer("lightmap", IMAGE_SIDE, interruptAt);
    return writer(path, layer, true, ColorCorrectionSettings(), false);
}

bool writeEXRImage(const std::string& path, int interruptAt)
{
    NoiseLayer layer("lightmap", IMAGE_SIDE, interruptAt);
    return writeEXR(path, layer, true);
}

std::unique_ptr<PointCloud> noiseCloud()
{
    std::unique_ptr<PointCloud> cloud(new IrradianceCacheOld());
    for (uint32_t i = 0; i < 500; ++i) {
        PointSample* sample = cloud->getFactory().createSample();
        sample->position = Vec3<float>(noise(3 * i), noise(3 * i + 1), noise(3 * i + 2));
        cloud->addSample(sample);
    }
    return cloud;
}

bool writeCloudStream(const std::string& path)
{
    std::unique_ptr<PointCloud> cloud = noiseCloud();
    PointCloudOutputStream out(path, *cloud);
    for (PointSample* sample : cloud->samples) {
        out.writeSample(*sample);
    }
    return out.finish();
}

bool writeValueRanges(const std::string& path)
{
    MinMaxMeasurement measurement;
    for (uint32_t i = 0; i < 60; ++i) {
        measurement.instanceRanges.emplace_back("shape" + std::to_string(i),
                                                std::vector<ValueRange>(4, ValueRange(noise(i), noise(i + 1))));
    }
    Frame frame{Resolution(4, 4)};
    frame.setData("MinMaxData", buildMinMaxData(measurement));
    return writeMinMaxData(frame, path);
}

bool writePathTracerCache(const std::string& path)
{
    PathTracerCache cache;
    cache.createPointCloud(BoundingBox(Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 1.0f, 1.0f)), 1e-4f,
                           0.9f, false);
    for (uint32_t i = 0; i < 300; ++i) {
        const float position[3] = {noise(3 * i), noise(3 * i + 1), noise(3 * i + 2)};
        const float normal[3] = {0.0f, 0.0f, 1.0f};
        const float irradiance[3] = {1.0f, 0.5f, 0.25f};
        cache.addSample(position, normal, irradiance, 1);
    }
    cache.buildKdTree();
    return cache.save(path);
}

struct WriterCase {
    const char* kind;
    const char* name;
    std::function<bool(const std::string&)> write;
};

const std::vector<WriterCase>& writerCases()
{
    static const std::vector<WriterCase> cases = {
        {"multi-layer OpenEXR", "r_all.exr", [](const std::string& p) { return writeMultiLayer(p, 0); }},
        {"OpenEXR", "r_lightmap.exr", [](const std::string& p) { return writeEXRImage(p, 0); }},
        {"TGA", "r_lightmap.tga", [](const std::string& p) { return writeImage(p, 0, writeTGA); }},
        {"JPEG", "r_lightmap.jpg", [](const std::string& p) { return writeImage(p, 0, writeJPEG); }},
        {"config.xml", "config.xml", [](const std::string& p) { return writeConfigXML(p, Config()); }},
        {"config.xsd", "config.xsd", [](const std::string& p) { return writeConfigXSD(p, Config()); }},
        {"value ranges", "r_minmax.xml", writeValueRanges},
        {"binary point cloud", "cloud.pc",
         [](const std::string& p) { return savePointCloud(p, *noiseCloud()); }},
        {"XML point cloud", "cloud.xml", [](const std::string& p) { return savePointCloud(p, *noiseCloud()); }},
        {"point cloud stream", "merged.pc", writeCloudStream},
        {"path tracer cache", "GI/pt.ptc", writePathTracerCache},
    };
    return cases;
}

constexpr rlim_t SIZE_LIMIT = 2048;
const std::string EARLIER(1000, 'e');

// The folder of the output after the run: the earlier file alone, as it was.
void expectOnlyTheEarlierFile(const zrtest::TempDir& dir, const std::string& name, const std::string& what)
{
    const std::string path = dir.file(name);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    EXPECT_EQ(zrtest::listNames(folder), std::vector<std::string>{std::filesystem::path(name).filename().string()})
        << what;
    EXPECT_EQ(zrtest::readFile(path), EARLIER) << what;
}

TEST(OutputWrites, AFailedWriteLeavesTheEarlierFileAndAWholeOneReplacesIt)
{
    for (const WriterCase& c : writerCases()) {
        zrtest::TempDir dir;
        const std::string path = dir.write(c.name, EARLIER);
        zrtest::StdoutCapture quiet;
        const zrtest::ChildEnd failed = zrtest::runInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{SIZE_LIMIT, SIZE_LIMIT};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 2;
            }
            return c.write(path) ? 1 : 0;
        });
        EXPECT_EQ(failed.status, 0) << c.kind;
        expectOnlyTheEarlierFile(dir, c.name, c.kind);

        EXPECT_TRUE(c.write(path)) << c.kind;
        const std::string folder = std::filesystem::path(path).parent_path().string();
        EXPECT_EQ(zrtest::listNames(folder),
                  std::vector<std::string>{std::filesystem::path(c.name).filename().string()})
            << c.kind;
        EXPECT_GT(std::filesystem::file_size(path), SIZE_LIMIT) << c.kind;
    }
}

TEST(OutputWrites, AnImageInterruptedInTheMiddleLeavesTheEarlierFile)
{
    // The layer is read a band or a tile at a time; the interrupt comes with
    // the tenth read, once part of the file is written.
    const WriterCase cases[] = {
        {"multi-layer OpenEXR", "r_all.exr", [](const std::string& p) { return writeMultiLayer(p, 10); }},
        {"OpenEXR", "r_lightmap.exr", [](const std::string& p) { return writeEXRImage(p, 10); }},
        {"TGA", "r_lightmap.tga", [](const std::string& p) { return writeImage(p, 10, writeTGA); }},
        {"JPEG", "r_lightmap.jpg", [](const std::string& p) { return writeImage(p, 10, writeJPEG); }},
    };
    for (const WriterCase& c : cases) {
        zrtest::TempDir dir;
        const std::string path = dir.write(c.name, EARLIER);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            installProcessEnd();
            c.write(path);
            return 0;
        });
        EXPECT_EQ(end.signal, SIGTERM) << c.kind;
        expectOnlyTheEarlierFile(dir, c.name, c.kind);
    }
}

} // namespace
} // namespace zr
