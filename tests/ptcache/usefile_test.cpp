/*
 * Checks how the path tracer cache treats its file under each use-file mode, on a scene of one
 * plane. A fixture builds the scene and prepares a cache from it, a grid of deposits stands in for
 * the prepass, and a last call builds and saves. That order matters: prepare decides which mode is
 * really in force and whether a prepass is needed, and deposits count only if they come before the
 * save. The tests then compare the cache's own flags with the bytes left on disk.
 */
#include "giscenes.h"
#include "ptcachetest.h"

#include "ptcache/pathtracerkdtree.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zr;
using namespace giscenes;

const Vec3<float> UP(0.0f, 0.0f, 1.0f);

// A plane 20 wide at z = 0 and a cache prepared over it with the use-file
// mode and file given.
struct Prepared {
    // The mode, file and point size are set before the scene is built, and prepare comes last
    // because it is handed the scene and its manager.
    Prepared(UseMapFileMode::Value mode, const std::string& file)
    {
        s.setSky(grey(0.5f));
        s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
        s.gi.ptUseFile.setValue(mode);
        s.gi.ptFile.value = file;
        s.gi.ptPointSize.value = 0.5f;
        s.build();
        cache.reset(new PathTracerCache());
        cache->prepare(&s.scene, s.manager.get());
    }

    void depositGrid()
    {
        // The 100 points sit at whole coordinates from -5 to 4. They are one unit apart, twice the
        // point size of 0.5, so none merges with its neighbour and the tests can count exactly
        // 100.
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                pttest::deposit(*cache, Vec3<float>(float(i) - 5.0f, float(j) - 5.0f, 0.0f), UP,
                    Vec3<float>(1.0f, 1.0f, 1.0f));
            }
        }
    }

    bool finalize()
    {
        pttest::TestIO io;
        return cache->buildAndSave(*s.passes[0], io);
    }

    // Declared before the cache, so it is destroyed after it: the cache was prepared with raw
    // pointers to this scene and its manager.
    GIScene s;
    std::unique_ptr<PathTracerCache> cache;
};

// Reads the byte at offset 59, which the tests find set when precalculated values were saved and
// clear for raw sums. A file shorter than 60 bytes also gives false, so false alone doesn't prove
// that a file was written.
bool fileFlag(const std::string& file)
{
    const std::string bytes = zrtest::readFile(file);
    return bytes.size() > 59 && bytes[59] != 0;
}

TEST(PathTracerCacheUseFile, PreparedFromTheSettings)
{
    Prepared p(UseMapFileMode::Off, "");
    // The plane's box padded by 0.01: 20.02 x 20.02 x 0.02.
    p.s.manager->settings.ptPointSize.value = 0.0f;
    // A second cache is prepared after the point size became 0, since the fixture's own cache
    // already took 0.5. With 0 the spacing is derived from the scene's size.
    PathTracerCache sized;
    sized.prepare(&p.s.scene, p.s.manager.get());
    // One hundredth of the padded box's diagonal: the diagonal is about 28.31, so the spacing is
    // about 0.283.
    const float d = 0.01f * std::sqrt(20.02f * 20.02f * 2.0f + 0.02f * 0.02f);
    EXPECT_NEAR(sized.pointSpacing, d, 1e-5f);
    EXPECT_FLOAT_EQ(sized.normalCosine, 0.92385066f);
    EXPECT_TRUE(sized.prepassNeeded);
    EXPECT_TRUE(sized.precalcWanted);
    EXPECT_NE(sized.directLight, nullptr) << "PathTracer is the default secondary integrator";
}

TEST(PathTracerCacheUseFile, MissingFilesAreWrittenAfterOrBeforeThePrecalculation)
{
    zrtest::TempDir dir;
    struct Case {
        UseMapFileMode::Value mode;
        // Whether the file holds precalculated values. Only ReuseAndAppend saves the raw sums,
        // because a later run must be able to add to them.
        bool flag;
    };
    for (const Case& c : {Case{UseMapFileMode::Reuse, true}, Case{UseMapFileMode::ReuseAndAppend, false},
             Case{UseMapFileMode::Overwrite, true}}) {
        const std::string file = dir.file("cache" + std::to_string(c.mode) + ".ptc");
        Prepared p(c.mode, file);
        // With no file to load, each of the three modes falls back to Overwrite, and the prepass
        // has to supply the points.
        EXPECT_EQ(p.cache->useFileMode, uint32_t(UseMapFileMode::Overwrite)) << c.mode;
        EXPECT_TRUE(p.cache->prepassNeeded);
        p.depositGrid();
        ASSERT_TRUE(p.finalize());
        // Holds for ReuseAndAppend too: the order of saving and precalculating changes the file,
        // not the cache in memory.
        EXPECT_TRUE(p.cache->precalculated);
        ASSERT_FALSE(zrtest::readFile(file).empty()) << c.mode;
        EXPECT_EQ(fileFlag(file), c.flag) << c.mode;
    }
}

TEST(PathTracerCacheUseFile, ReuseAndAppendOfFiles)
{
    zrtest::TempDir dir;
    const std::string raw = dir.file("raw.ptc");
    const std::string done = dir.file("done.ptc");
    {
        Prepared p(UseMapFileMode::ReuseAndAppend, raw);
        p.depositGrid();
        ASSERT_TRUE(p.finalize());
        Prepared q(UseMapFileMode::Overwrite, done);
        q.depositGrid();
        ASSERT_TRUE(q.finalize());
    }
    ASSERT_FALSE(fileFlag(raw));
    ASSERT_TRUE(fileFlag(done));

    // Appending to raw sums: the prepass adds to the loaded points.
    {
        Prepared p(UseMapFileMode::ReuseAndAppend, raw);
        EXPECT_EQ(p.cache->useFileMode, uint32_t(UseMapFileMode::ReuseAndAppend));
        EXPECT_TRUE(p.cache->prepassNeeded);
        // The loaded points are in the cloud before any deposit is made.
        ASSERT_EQ(p.cache->pointCloud->samples.size(), 100u);
        p.depositGrid();
        EXPECT_EQ(p.cache->pointCloud->samples.size(), 100u);
        // The same positions are deposited again, so each point found grows from one sample to two
        // instead of a new point being added beside it.
        EXPECT_EQ(static_cast<const PathTracerSample*>(p.cache->pointCloud->samples[0])->numSamples, 2);
        ASSERT_TRUE(p.finalize());
        // A fresh cache reads the file back, which shows that the summed counts reached the disk.
        PathTracerCache check;
        ASSERT_TRUE(check.load(raw));
        EXPECT_EQ(check.kdTree->values[0].numSamples, 2);
    }
    // Appending to precalculated values is refused: reuse only.
    {
        const std::string before = zrtest::readFile(done);
        Logger::instance().setLevelEnabled(LOG_WARNING, true);
        // The warning is logged while the cache is prepared, so the level and the capture must be
        // set up before the fixture is constructed.
        zrtest::StdoutCapture capture;
        Prepared p(UseMapFileMode::ReuseAndAppend, done);
        EXPECT_NE(capture.text().find("[WARNING]  Path tracer cache file " + done
                                      + " holds precalculated irradiance, which cannot be appended to: it is only "
                                        "reused. To append to it under ptUseFile ReuseAndAppend, write it with "
                                        "ptPrecalcIrradiance off\n"),
            std::string::npos)
            << capture.text();
        EXPECT_EQ(p.cache->useFileMode, uint32_t(UseMapFileMode::Reuse));
        EXPECT_FALSE(p.cache->prepassNeeded);
        EXPECT_FALSE(p.cache->precalcWanted);
        // The address is kept to show that finalizing neither rebuilds nor replaces the loaded
        // tree.
        const PathTracerKdTree* tree = p.cache->kdTree;
        ASSERT_TRUE(p.finalize());
        EXPECT_EQ(p.cache->kdTree, tree) << "the loaded tree is kept";
        EXPECT_EQ(zrtest::readFile(done), before);
        // Nothing was deposited here, so light found at the origin can come only from the file.
        EXPECT_GT(pttest::lookup(*p.cache, Vec3<float>(0.0f, 0.0f, 0.0f), UP).r, 0.0f);
    }
    // Reusing raw sums precalculates them in memory, writes nothing.
    {
        const std::string before = zrtest::readFile(raw);
        Prepared p(UseMapFileMode::Reuse, raw);
        EXPECT_FALSE(p.cache->prepassNeeded);
        // No prepass is needed, yet raw sums can't be looked up as finished values, so the
        // precalculation still runs.
        EXPECT_TRUE(p.cache->precalcWanted);
        ASSERT_TRUE(p.finalize());
        EXPECT_TRUE(p.cache->precalculated);
        EXPECT_EQ(zrtest::readFile(raw), before);
    }
}

} // namespace
