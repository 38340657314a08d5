// The example room and its light-map bake (examples/), for the tests that
// run whole bakes through the program.
#pragma once

#include "config/instantiator.h"
#include "frame/frame.h"
#include "imageio/exrreader.h"
#include "schema/configroot.h"
#include "schema/pcbaketarget.h"
#include "schema/surfacetransfertexture.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace apptest {

// The scene files of the example, as absolute paths.
inline std::vector<std::string> exampleSceneFiles()
{
    const std::string dir = THEQUARN_EXAMPLES_DIR;
    return {dir + "/room.xml", dir + "/room.qtm", dir + "/tallBox.qtm", dir + "/shortBox.qtm"};
}

// examples/bake.xml changed by `edit`, written into the directory; its path.
inline std::string writeExampleBake(const zrtest::TempDir& dir, const std::string& name,
    const std::function<void(zr::ZRConfigBase&)>& edit)
{
    zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase> configuration;
    EXPECT_TRUE(zr::readConfigXML(THEQUARN_EXAMPLES_DIR "/bake.xml", configuration));
    edit(configuration);
    const std::string path = dir.file(name);
    EXPECT_TRUE(zr::writeConfigXML(path, configuration));
    return path;
}

// GI on with the path tracer as its primary integrator, whose cache is
// `file` (below GI/ptMaps/), used as `mode` says.
inline void usePathTracerCache(zr::ZRConfigBase& c, uint32_t mode, const std::string& file)
{
    c.giSettings.enableGI.value = true;
    c.giSettings.primaryIntegrator.setValue(zr::LightIntegratorType::PathTracer);
    c.giSettings.ptUseFile.setValue(mode);
    c.giSettings.ptFile.value = file;
}

// GI on with final gather as its primary integrator, caching in the
// `cacheType` cache whose file is `file` (below GI/fgMaps/), used as `mode`
// says.
inline void useFinalGatherCache(zr::ZRConfigBase& c, uint32_t cacheType, uint32_t mode, const std::string& file)
{
    c.giSettings.enableGI.value = true;
    c.giSettings.primaryIntegrator.setValue(zr::LightIntegratorType::FinalGather);
    c.giSettings.fgUseCache.setValue(cacheType);
    c.giSettings.fgUseFile.setValue(mode);
    c.giSettings.fgFile.value = file;
}

// A point cloud bake target shading the points of the cloud `input` into
// `outputFile`.
inline void addPointCloudTarget(zr::ZRConfigBase& c, const std::string& input, const std::string& outputFile)
{
    zr::ZRCComplexTypeInstantiator<zr::PCBakeTargetBase> target;
    target.input.value = input;
    target.outputFile.value = outputFile;
    target.sourceType.setValue(zr::PCSourceEnum::PointCloudFile);
    c.pointCloudBakeSettings.targets.add(&target);
}

// One atlas "atlas" of the example's three surfaces, packed into 64 x 64
// by the surface transfer.
inline void addPackedAtlas(zr::ZRConfigBase& c)
{
    zr::ZRCComplexTypeInstantiator<zr::SurfaceTransferTextureBase> texture;
    texture.textureName.value = "atlas";
    texture.uvPackSettings.enabled.value = true;
    texture.uvPackSettings.resolution.value = zr::Vec2<int>(64, 64);
    for (const char* name : {"room", "tallBox", "shortBox"}) {
        zr::ZRCComplexTypeInstantiator<zr::SurfaceTransferTargetBase> target;
        target.target.value = name;
        texture.targetSurfaces.add(&target);
    }
    c.surfaceTransferSettings.targets.add(&texture);
}

// The bytes of an uncompressed 24- or 32-bit TGA file as RGB rows, top row
// first; empty when it is not one.
inline std::vector<unsigned char> readTgaRgb(const std::string& path, int& width, int& height)
{
    const std::string bytes = zrtest::readFile(path);
    std::vector<unsigned char> rgb;
    if (bytes.size() < 18 || bytes[2] != 2) {
        return rgb;
    }
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    width = byte(12) | byte(13) << 8;
    height = byte(14) | byte(15) << 8;
    const size_t depth = byte(16) / 8;
    const bool topFirst = (byte(17) & 0x20) != 0;
    const size_t start = 18 + byte(0);
    if (depth < 3 || bytes.size() < start + size_t(width) * size_t(height) * depth) {
        return rgb;
    }
    rgb.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        const int fileRow = topFirst ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const size_t in = start + (size_t(fileRow) * size_t(width) + size_t(x)) * depth;
            unsigned char* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            out[0] = byte(in + 2);
            out[1] = byte(in + 1);
            out[2] = byte(in);
        }
    }
    return rgb;
}

// The named layers of an OpenEXR image (every layer when none are named), in
// a frame of its size; null (and a failed expectation) when it cannot be read.
inline std::unique_ptr<zr::Frame> readExrLayers(const std::string& path, const std::set<std::string>& layers = {})
{
    bool ok = false;
    zr::ImageInfo info;
    zr::SimpleExrReader reader(path, ok, info, "", "", "", "");
    EXPECT_TRUE(ok) << path;
    if (!ok) {
        return nullptr;
    }
    zrtest::StdoutCapture quiet;
    return std::unique_ptr<zr::Frame>(reader.readIntoFrame(layers));
}

} // namespace apptest
