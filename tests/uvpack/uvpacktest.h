// Shared fixtures of the UV packing tests: a scene of flat uv-mapped charts,
// shapes of an exact texel size, a progress reporter that records its calls
// and a check that no two placed charts cover the same texel.
#pragma once

#include "platform/log.h"
#include "platform/renderio.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "testsupport.h"
#include "uvpack/packershape.h"
#include "uvpack/tetrispacker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace uvpacktest {

using namespace zr;

// Captures every log line, benchmark lines included, while it lives.
class LogCapture {
public:
    LogCapture() { Logger::instance().setLevelEnabled(LOG_BENCH, true); }
    ~LogCapture() { text(); }
    const std::string& text() { return m_capture.text(); }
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

// A scene whose instances are flat meshes in the z = 0 plane: vertex i of
// a chart sits at origin + worldScale * (u, v, 0) of its first uv set, so
// a chart's world area is worldScale^2 times its uv area.
class ChartScene {
public:
    Instance* chart(const std::string& name, const std::vector<Vec2<float>>& uvs, const std::vector<uint32_t>& indices,
        float worldScale = 1.0f, const Vec3<float>& origin = Vec3<float>(0.0f, 0.0f, 0.0f),
        const std::vector<std::string>& setNames = {"map"})
    {
        const uint32_t sets = uint32_t(setNames.size());
        VertexList* list = new VertexList(uvs.size(), sets, 0, false);
        for (size_t i = 0; i < uvs.size(); ++i) {
            list->setVertex(i,
                Vec3<float>(origin.x + worldScale * uvs[i].x, origin.y + worldScale * uvs[i].y, origin.z),
                Vec3<float>(0.0f, 0.0f, 1.0f));
            for (uint32_t k = 0; k < sets; ++k) {
                list->setUVFrame(i, k, uvs[i], Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
            }
        }
        for (uint32_t k = 0; k < sets; ++k) {
            list->setUVSetName(k, setNames[k]);
        }
        Shape* shape = createTriangleShape(name + "Shape", list, indices,
            std::vector<MaterialInterface*>(indices.size() / 3, nullptr));
        scene.addShape(shape);
        Instance* instance = new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(0x1));
        scene.addInstance(instance, {}, LIGHT_LINK_NONE);
        return instance;
    }
    // The uv rectangle [uvMin, uvMax] as two triangles.
    Instance* rect(const std::string& name, const Vec2<float>& uvMin, const Vec2<float>& uvMax,
        float worldScale = 1.0f, const Vec3<float>& origin = Vec3<float>(0.0f, 0.0f, 0.0f))
    {
        return chart(name, {uvMin, {uvMax.x, uvMin.y}, uvMax, {uvMin.x, uvMax.y}}, {0, 1, 2, 0, 2, 3}, worldScale,
            origin);
    }
    Instance* square(const std::string& name, float worldScale = 1.0f,
        const Vec3<float>& origin = Vec3<float>(0.0f, 0.0f, 0.0f))
    {
        return rect(name, {0.0f, 0.0f}, {1.0f, 1.0f}, worldScale, origin);
    }

    Scene scene;
};

// A shape of exactly w x h texels (both at least 2) over a full unit-square
// chart: centred alignment adds one texel to the resolution.
inline std::unique_ptr<PackerShape> sizedShape(const Instance* instance, int w, int h, int index = 0,
    int padding = 0, const Vec2<int>& texture = Vec2<int>(32768, 32768))
{
    return std::unique_ptr<PackerShape>(
        new PackerShape(instance, 0, Vec2<int>(w - 1, h - 1), texture, padding, true, true, index));
}

inline std::vector<PackerShape*> pointers(const std::vector<std::unique_ptr<PackerShape>>& shapes)
{
    std::vector<PackerShape*> list;
    for (const auto& s : shapes) {
        list.push_back(s.get());
    }
    return list;
}

class FakeProgress : public RenderIOInterface {
public:
    bool isAborted() override { return false; }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string& title) override { titles.push_back(title); }
    void reserved1() override {}
    void startProgress() override { ++starts; }
    void endProgress() override { ++ends; }
    void setProgress(float fraction) override { fractions.push_back(fraction); }
    void abort() override {}
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    std::vector<std::string> titles;
    std::vector<float> fractions;
    int starts = 0;
    int ends = 0;
};

// Every covered texel of the placed shapes (their coverage moved to their
// texel rectangles) lies inside the atlas and no texel is covered twice.
inline void expectCoverageDisjoint(const std::vector<PackerShape*>& placed, int width, int height)
{
    std::vector<int> owner(size_t(width) * size_t(height), -1);
    for (size_t s = 0; s < placed.size(); ++s) {
        const ShapeCoverage coverage = buildShapeCoverage(*placed[s]);
        const PackRect& r = placed[s]->getTexelRect();
        for (size_t c = 0; c < coverage.low.size(); ++c) {
            if (coverage.low[c] < 0) {
                continue;
            }
            for (int row = coverage.low[c]; row <= coverage.high[c]; ++row) {
                const int x = r.x0 + int(c);
                const int y = r.y0 + row;
                ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height)
                    << placed[s]->getName() << " covers (" << x << ", " << y << ")";
                int& o = owner[size_t(y) * size_t(width) + size_t(x)];
                ASSERT_EQ(o, -1) << placed[s]->getName() << " and " << placed[size_t(o)]->getName() << " share ("
                                 << x << ", " << y << ")";
                o = int(s);
            }
        }
    }
}

} // namespace uvpacktest
