// Layers whose blocks live in a temporary file behind a sliding view.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakelayers.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "platform/memorymappedfile.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingObserver;
using zrtest::ScopedEnv;
using zrtest::StdoutCapture;
using zrtest::TempDir;

// Forces file backing for every block above 1 KiB while alive.
class FileBacking {
public:
    FileBacking() : m_previous(detail::setInMemoryLimitForTesting(1024)) {}
    ~FileBacking() { detail::setInMemoryLimitForTesting(m_previous); }

private:
    int64_t m_previous;
};

int countTempFiles(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            count += std::string(e->d_name).rfind("ZRR", 0) == 0;
        closedir(d);
    }
    return count;
}

// Files made in `dir` that this process holds open; they have no name in
// `dir` any more.
int countOpenTempFiles(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
            count += n > 0 && std::string(target, size_t(n)).rfind(dir + "/ZRR", 0) == 0;
        }
        closedir(d);
    }
    return count;
}

// 4096 x 4096 floats: 64 MiB, twice the view, so both ends need their own.
constexpr int SIZE = 4096;

TEST(FileBackedLayerTest, LinearLayerKeepsPixelsAtBothEnds) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    FileBacking backing;
    {
        StdoutCapture out;
        LinearMemoryLayerT<float> layer("f", Resolution(SIZE, SIZE));
        EXPECT_EQ(out.text(), "[INFO]     Mapping memory to file\n");
        // Held by the block alone, so that no end of the process leaves it.
        EXPECT_EQ(countTempFiles(tmp.path()), 0);
        EXPECT_EQ(countOpenTempFiles(tmp.path()), 1);
        std::vector<float> in(64 * 64), back(64 * 64);
        const Region ends[] = {Region(0, 0, 64, 64, true),
                               Region(SIZE - 64, SIZE - 64, SIZE, SIZE, true),
                               Region(0, SIZE - 64, 64, SIZE, true)};
        for (int e = 0; e < 3; ++e) {
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = float(e * 10000 + i);
            layer.pasteRegion(ends[e], in.data(), -1);
        }
        for (int e = 0; e < 3; ++e) {
            layer.readRegion(ends[e], back.data(), -1);
            EXPECT_EQ(back[0], float(e * 10000)) << e;
            EXPECT_EQ(back[4095], float(e * 10000 + 4095)) << e;
        }
    }
    EXPECT_EQ(countTempFiles(tmp.path()), 0);
    EXPECT_EQ(countOpenTempFiles(tmp.path()), 0);
}

TEST(FileBackedLayerTest, TiledLayerWritesBackAndReadsThroughTheFile) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    FileBacking backing;
    {
        StdoutCapture out;
        TiledMemoryLayerT<float> layer("t", Resolution(SIZE, SIZE), Vec2<int>(64, 64));
        EXPECT_EQ(out.text(), "[INFO]     Mapping memory to file\n");
        std::vector<float> in(64 * 64, 0.0f), back(64 * 64);
        // The first and last tile of the block, then enough others to push
        // both out of the cache and through the file.
        const int tiles[][2] = {{0, 0}, {63, 63}};
        for (int t = 0; t < 2; ++t) {
            in[0] = float(t + 1);
            in[4095] = float(t + 11);
            const int x = tiles[t][0] * 64, y = tiles[t][1] * 64;
            layer.pasteRegion(Region(x, y, x + 64, y + 64, true), in.data(), -1);
        }
        for (int t = 0; t < 40; ++t)
            layer.pasteRegion(Region(64 * t, 128, 64 * t + 64, 192, true), in.data(), -1);
        for (int t = 0; t < 2; ++t) {
            const int x = tiles[t][0] * 64, y = tiles[t][1] * 64;
            layer.readRegion(Region(x, y, x + 64, y + 64, true), back.data(), -1);
            EXPECT_EQ(back[0], float(t + 1));
            EXPECT_EQ(back[4095], float(t + 11));
        }
    }
    EXPECT_EQ(countTempFiles(tmp.path()), 0);
}

// No place for the temporary file: the layers exist without storage, copy
// nothing and tell nobody.
TEST(FileBackedLayerTest, LayersWithoutStorageCopyNothing) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.file("missing"));
    FileBacking backing;
    StdoutCapture out;
    LinearMemoryLayerT<float> linear("l", Resolution(64, 64));
    LinearMemoryLayerCF custom("c", Resolution(64, 64), 2);
    TiledMemoryLayerT<float> tiled("t", Resolution(64, 64), Vec2<int>(32, 32));
    const std::string text = out.text();
    EXPECT_NE(text.find("[ERROR]    Failed to initialize linear memory layer\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR]    Failed to initialize Tiled memory layer\n"), std::string::npos);
    EXPECT_FALSE(linear.hasStorage());
    EXPECT_FALSE(custom.hasStorage());
    EXPECT_FALSE(tiled.hasStorage());
    RecordingObserver obs;
    linear.addObservers({&obs});
    custom.addObservers({&obs});
    tiled.addObservers({&obs});
    std::vector<float> px(64 * 64 * 2, 3.0f);
    const Region all(Resolution(64, 64));
    linear.pasteRegion(all, px.data(), -1);
    custom.pasteRegion(all, px.data(), -1);
    tiled.pasteRegion(all, px.data(), -1);
    linear.readRegion(all, px.data(), -1);
    custom.readRegion(all, px.data(), -1);
    tiled.readRegion(all, px.data(), -1);
    EXPECT_TRUE(obs.calls.empty());
    EXPECT_EQ(px, std::vector<float>(64 * 64 * 2, 3.0f));
}

} // namespace
} // namespace zr
