/*
 * Exercises the cache file from both sides: caches are filled, saved and loaded again, and good
 * files are damaged byte by byte to see them refused with the right log line. The layout the
 * offsets rely on is a 31 byte magic, the version at 31, the point count at 60, 40 bytes a point
 * from 64, the node count, then 16 bytes a node, with an optional light record and its length at
 * the end. A cache with points needs its tree built before it is saved, which fillRandom does. Log
 * text is checked through a stdout capture, so the error level is switched on before those checks.
 */
#include "ptcachetest.h"

#include "platform/log.h"
#include "ptcache/pathtracerkdtree.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>

namespace {

using namespace zr;
using namespace pttest;

const Vec3<float> UP(0.0f, 0.0f, 1.0f);

// 300 points on a plane, enough for split nodes.
void fillRandom(PathTracerCache& cache, uint32_t seed)
{
    // The cloud has to exist before the deposits, and the tree is built after the last one because
    // it indexes the finished points. The tests take their sizes from `samples.size()`, not from
    // the 300 deposits.
    cache.createPointCloud(box(10.0f), 0.05f, 0.9f, false);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    for (int i = 0; i < 300; ++i) {
        deposit(cache, Vec3<float>(u(rng), u(rng), 2.0f), UP, Vec3<float>(u(rng), u(rng), u(rng)),
            1 + uint32_t(u(rng)));
    }
    cache.buildKdTree();
}

// Overwrites sizeof(T) bytes in place, in the machine's byte order. It copies with memcpy because
// offsets such as 31 are not aligned for a 4 byte value; the caller keeps offset + sizeof(T)
// within the string.
template <class T>
void poke(std::string& bytes, size_t offset, T value)
{
    std::memcpy(&bytes[offset], &value, sizeof(T));
}

TEST(PathTracerCacheFile, EmptyCacheWritesTheHeaderAndTwoCounts)
{
    zrtest::TempDir dir;
    PathTracerCache cache;
    cache.createPointCloud(box(1.0f), 0.1f, 0.9f, false);
    const std::string file = dir.file("empty.ptc");
    // No tree was built here: a cloud without points can be saved as it is.
    ASSERT_TRUE(cache.save(file));
    const std::string bytes = zrtest::readFile(file);
    // 64 bytes up to and including the point count, plus 4 for the node count.
    ASSERT_EQ(bytes.size(), 68u);
    // The magic is stored without a terminating zero, so the version follows directly at byte 31.
    EXPECT_EQ(bytes.substr(0, 31), "ZRR ambervortex pathtracercache");
    int32_t version = 0;
    std::memcpy(&version, &bytes[31], 4);
    EXPECT_EQ(version, 1);
    PathTracerCache loaded;
    ASSERT_TRUE(loaded.load(file));
    EXPECT_TRUE(loaded.pointCloud->samples.empty());
    EXPECT_TRUE(loaded.kdTree->nodes.empty());
}

TEST(PathTracerCacheFile, SaveAndLoadGiveBitIdenticalLookups)
{
    zrtest::TempDir dir;
    PathTracerCache cache;
    fillRandom(cache, 3);
    // With a single leaf the lookups would not go through a split node, and the comparison would
    // prove little.
    ASSERT_GT(cache.kdTree->nodes.size(), 1u);
    const std::string file = dir.file("cache.ptc");
    ASSERT_TRUE(cache.save(file));
    // The sum has no term for a light record, since none was set on this cache.
    EXPECT_EQ(zrtest::readFile(file).size(),
        68u + 40u * cache.pointCloud->samples.size() + 16u * cache.kdTree->nodes.size());

    PathTracerCache loaded;
    loaded.createPointCloud(box(10.0f), 0.05f, 0.9f, false);
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.kdTree->nodes.size(), cache.kdTree->nodes.size());
    // A tree read from a file has no `order` array, unlike one built from samples, which has an
    // index for each point.
    EXPECT_TRUE(loaded.kdTree->order.empty());
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    for (uint32_t filter = 0; filter < 4; ++filter) {
        PathTracerCache::SamplingOptions options;
        options.filterType = filter;
        options.filterSize = 10.0f;
        for (int i = 0; i < 50; ++i) {
            // The point is drawn once and kept, so both caches are asked about the same place.
            const Vec3<float> p(u(rng), u(rng), 2.0f);
            const Color a = lookup(cache, p, UP, &options);
            const Color b = lookup(loaded, p, UP, &options);
            // Comparing the bytes is stricter than comparing floats: it would tell 0 from -0, and
            // it accepts no rounding difference.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof(Color)), 0) << "filter " << filter;
        }
    }
}

TEST(PathTracerCacheFile, DamagedFilesAreRefusedAndChangeNothing)
{
    zrtest::TempDir dir;
    PathTracerCache source;
    fillRandom(source, 5);
    const std::string good = dir.file("good.ptc");
    ASSERT_TRUE(source.save(good));
    const std::string bytes = zrtest::readFile(good);
    const uint32_t n = uint32_t(source.pointCloud->samples.size());
    // 64 bytes up to the first point, 40 for each of the n points and 4 for the node count put
    // node 0 here.
    const size_t nodesAt = 68 + 40 * size_t(n);
    // The first leaf in node order and the root, a split node.
    size_t leaf = 0;
    // Axis 3 marks a leaf. The search ends because a tree over points has at least one.
    while (source.kdTree->nodes[leaf].axis() != 3) {
        ++leaf;
    }
    // The backwardRight case rewrites the right child of node 0, which means something only if
    // that node is a split.
    ASSERT_NE(source.kdTree->nodes[0].axis(), 3u);

    // `reason` empty: the magic or version line; else the reason of the
    // invalid-file line ("-" for any reason).
    struct Case {
        std::string name;
        std::string bytes;
        std::string line;
        std::string reason;
        // When not empty, written at `tailAt`, a hole between (a sparse
        // file: the hole reads as zeros and holds nothing).
        std::string tail = std::string();
        // A 64 bit offset; the sparse case writes its tail more than 80 million bytes into the
        // file.
        uint64_t tailAt = 0;
    };
    const std::string magicLine = "[ERROR]    Not a Path Tracer cache file!\n";
    const std::string versionLine = "[ERROR]    Path Tracer cache file has old version number, rebuild cache!\n";
    std::vector<Case> cases;
    {
        std::string b = bytes;
        // One flipped bit inside the magic, turning the 'e' at byte 7 into a 'd'.
        b[7] ^= 1;
        cases.push_back({"magic", b, magicLine, ""});
    }
    {
        std::string b = bytes;
        // The loader takes versions 1 and 2; a higher number gets the same message as an old one.
        poke<int32_t>(b, 31, 3);
        cases.push_back({"version3", b, versionLine, ""});
    }
    // Tries each length up to 80, which covers the header and the start of the points, then goes
    // on in steps of 37. Below 31 bytes the magic is incomplete. From 31 to 34 the version is: a
    // cut at 33 leaves two of its four bytes. From 35 on the file counts as invalid, for whichever
    // reason is met first.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 80 ? 1 : 37)) {
        cases.push_back({"cut" + std::to_string(cut), bytes.substr(0, cut),
            cut < 31 ? magicLine : (cut < 35 ? versionLine : ""), cut < 35 ? "" : "-"});
    }
    {
        std::string b = bytes;
        // The largest count 32 bits can hold. At 40 bytes a point it would need about 172 GB, so
        // it has to be refused by comparing it with the file size.
        poke<uint32_t>(b, 60, 0xFFFFFFFFu);
        cases.push_back({"hugeN", b, "", "point count 4294967295 does not fit the file size"});
    }
    {
        std::string b = bytes;
        uint32_t word0;
        std::memcpy(&word0, &b[nodesAt], 4);
        // The low three bits of the first word hold the axis and the left child flag, and the rest
        // is the right child's index. Keeping just those three bits makes the index 0, so a walk
        // going right from the root would return to the root for good.
        poke<uint32_t>(b, nodesAt, word0 & 7u); // right child 0: itself
        cases.push_back({"backwardRight", b, "", "node 0 has a right child out of order"});
    }
    {
        std::string b = bytes;
        // Writes n + 5 into the third word of the leaf's 16 bytes, so the leaf reaches beyond the
        // n points. A walk trusting it would read past the arrays.
        poke<uint32_t>(b, nodesAt + 16 * leaf + 8, n + 5);
        cases.push_back({"leafPastN", b, "", "-"});
    }
    {
        std::string b = bytes;
        // The sample count is the last 4 of a point's 40 bytes, at offset 36; point 0 starts at
        // byte 64.
        poke<int32_t>(b, 64 + 36, -1);
        cases.push_back({"negativeCount", b, "", "point 0 has a negative sample count"});
    }
    {
        // More paths than a run gathers into a point: a box lookup's sum
        // would overflow.
        std::string b = bytes;
        // One point further on, at 64 + 40 + 36. The value is 2^31 - 1, while the accepted limit
        // is 2^30.
        poke<int32_t>(b, 64 + 40 + 36, 2147483647);
        cases.push_back({"countOf2To31", b, "", "point 1 claims 2147483647 samples, more than the 1073741824 a point gathers"});
    }
    {
        // The points of a sparse file: its length says 2097152, its hole
        // holds none of them.
        const uint32_t points = 1u << 21;
        // Keeps the first 64 bytes and raises the point count to 2^21, so the points should fill
        // 83886080 bytes. The tail, the real node count and nodes, goes right behind that range.
        // The length therefore agrees with the counts and a plain size check would pass; the
        // refusal has to come from how much data the file really holds.
        std::string b = bytes.substr(0, 64);
        poke<uint32_t>(b, 60, points);
        const uint32_t m = uint32_t(source.kdTree->nodes.size());
        cases.push_back({"pointsInAHole", b, "",
            "it claims " + std::to_string(points) + " points and " + std::to_string(m) +
                " nodes, more than the file holds",
            bytes.substr(nodesAt - 4), 64 + 40 * uint64_t(points)});
    }
    {
        // No points; 2000 split nodes, each the left child of the one before.
        std::string b = bytes.substr(0, 60);
        // Four zero bytes at offset 60 are the point count; the node count follows.
        b.append(4, '\0');
        const uint32_t m = 2000;
        b.append(reinterpret_cast<const char*>(&m), 4);
        for (uint32_t i = 0; i + 1 < m; ++i) {
            // Bit 2 set says there is a left child, which is the next node; the axis bits are 0
            // and the index bits say there is no right child. The chain ends in an empty leaf at
            // depth 1999, past the limit of 1024, where a recursive walk would use one stack frame
            // per level.
            const uint32_t node[4] = {4u | (kNoKdNode << 3), 0, 0, 0};
            b.append(reinterpret_cast<const char*>(node), 16);
        }
        const uint32_t last[4] = {KD_LEAF_WORD, 0, 0, 0};
        b.append(reinterpret_cast<const char*>(last), 16);
        cases.push_back({"deepChain", b, "", "the tree is deeper than 1024 levels"});
    }

    PathTracerCache cache;
    ASSERT_TRUE(cache.load(good));
    // The cache starts out with a good file loaded. These two pointers are compared after each
    // refused load, to show that a failure does not swap in a half-read cloud or tree.
    const PathTracerPointCloud* cloud = cache.pointCloud;
    const PathTracerKdTree* tree = cache.kdTree;
    Logger::instance().setLevelEnabled(LOG_ERROR, true);
    {
        // The block ends this capture before the loop starts its own.
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(cache.load(dir.file("missing.ptc")));
        EXPECT_NE(capture.text().find(
                      "[ERROR]    Could not open file " + dir.file("missing.ptc") + ": No such file or directory\n"),
            std::string::npos);
    }
    for (const Case& c : cases) {
        const std::string file = dir.write(c.name + ".ptc", c.bytes);
        if (!c.tail.empty()) {
            // Opening for both reading and writing keeps what is there, where output alone would
            // truncate it. Seeking past the end and writing leaves the gap between as the hole.
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(std::streamoff(c.tailAt));
            out.write(c.tail.data(), std::streamsize(c.tail.size()));
            ASSERT_TRUE(out.good()) << c.name;
        }
        std::string expected = c.line;
        if (!c.reason.empty()) {
            expected = "[ERROR]    Invalid Path Tracer cache file " + file + ": ";
            // With "-" the expected text stops after the file name, so any reason passes as long
            // as the file is called invalid.
            if (c.reason != "-") {
                expected += c.reason + "\n";
            }
        }
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(cache.load(file)) << c.name;
        const std::string& text = capture.text();
        EXPECT_NE(text.find(expected), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(cache.pointCloud, cloud);
        EXPECT_EQ(cache.kdTree, tree);
    }
}

// A cache a run made records the light it holds after its nodes, its
// length last; a file without (version 1) loads with no record, and a
// record that does not fit is damage.
TEST(PathTracerCacheFile, TheRecordOfItsLightReadsBackOrTheFileIsRefused)
{
    zrtest::TempDir dir;
    PathTracerCache source;
    fillRandom(source, 7);
    const std::string unrecorded = dir.file("unrecorded.ptc");
    ASSERT_TRUE(source.save(unrecorded));
    // The length is given because the record contains zero bytes; without it the string would stop
    // at the first one.
    source.lightRecord = std::string("\x01\x03\0\0\0\0", 6);
    const std::string recorded = dir.file("recorded.ptc");
    ASSERT_TRUE(source.save(recorded));
    const std::string plain = zrtest::readFile(unrecorded);
    const std::string bytes = zrtest::readFile(recorded);
    // The record's 6 bytes plus a 4 byte length, and nothing else changes in size.
    ASSERT_EQ(bytes.size(), plain.size() + 6 + 4);
    int32_t version = 0;
    std::memcpy(&version, &bytes[31], 4);
    // Saving picks the version by itself: 2 when there is a record to write, 1 when there is none.
    EXPECT_EQ(version, 2);
    std::memcpy(&version, &plain[31], 4);
    EXPECT_EQ(version, 1);

    PathTracerCache loaded;
    ASSERT_TRUE(loaded.load(recorded));
    ASSERT_TRUE(loaded.fileRecord.has_value());
    EXPECT_EQ(*loaded.fileRecord, source.lightRecord);
    // The same cache object is loaded again, so this also shows that the record from the previous
    // file is dropped.
    ASSERT_TRUE(loaded.load(unrecorded));
    EXPECT_FALSE(loaded.fileRecord.has_value());
    PathTracerPointCloud* cloud = nullptr;
    std::optional<std::string> record;
    // readPoints hands a new cloud to the caller, who deletes it, and passes the record back
    // through the optional.
    ASSERT_TRUE(loaded.readPoints(recorded, cloud, &record));
    delete cloud;
    EXPECT_EQ(record, source.lightRecord);

    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        std::string b = bytes;
        // 4294967280 bytes, far more than the file has; a start computed as end minus length would
        // wrap around or go negative.
        poke<uint32_t>(b, b.size() - 4, 0xFFFFFFF0u);
        cases.push_back({"lengthPastTheFile", b});
    }
    {
        std::string b = bytes;
        // One more than the 6 bytes present, so the record would begin in the last byte of the
        // last node.
        poke<uint32_t>(b, b.size() - 4, 7);
        cases.push_back({"lengthIntoTheNodes", b});
    }
    // With two bytes gone, the last four are two of the record and two of the length. In
    // little-endian order they read as 393216 in place of 6.
    cases.push_back({"lengthCut", bytes.substr(0, bytes.size() - 2)});
    // Drops the last three record bytes but puts the length back, so it still says 6 while 3 are
    // left.
    cases.push_back({"recordCut", bytes.substr(0, bytes.size() - 7) + bytes.substr(bytes.size() - 4)});
    {
        // A version 1 file carrying bytes after its nodes.
        std::string b = bytes;
        poke<int32_t>(b, 31, 1);
        cases.push_back({"recordInAVersion1File", b});
    }
    Logger::instance().setLevelEnabled(LOG_ERROR, true);
    for (const Case& c : cases) {
        const std::string file = dir.write(c.name + ".ptc", c.bytes);
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(loaded.load(file)) << c.name;
        EXPECT_NE(capture.text().find("[ERROR]    Invalid Path Tracer cache file " + file + ": "), std::string::npos)
            << c.name << ": " << capture.text();
    }
}

TEST(PathTracerCacheFile, WriteFailuresAreReported)
{
    Logger::instance().setLevelEnabled(LOG_ERROR, true);
    PathTracerCache cache;
    fillRandom(cache, 6);
    {
        zrtest::StdoutCapture capture;
        // On Linux this device opens normally and fails writes as if the disk were full, so the
        // error comes from writing and not from opening.
        EXPECT_FALSE(cache.save("/dev/full"));
        EXPECT_NE(capture.text().find("[ERROR]    Could not write to file /dev/full!\n"), std::string::npos)
            << capture.text();
    }
    zrtest::TempDir dir;
    const std::string file = dir.file("cache.ptc");
    ASSERT_TRUE(cache.save(file));
    PathTracerCache reused;
    ASSERT_TRUE(reused.load(file));
    const std::string again = dir.file("again.ptc");
    zrtest::StdoutCapture capture;
    // A cache that came from a file cannot be saved again: the check of tree against points
    // refuses it, and save returns false.
    EXPECT_FALSE(reused.save(again));
    EXPECT_NE(capture.text().find("[ERROR]    Path Tracer cache " + again +
                  " not saved: its KD tree does not match the cached points\n"),
        std::string::npos)
        << capture.text();
    // The refusal leaves no cache data at the new path.
    EXPECT_TRUE(zrtest::readFile(again).empty());
}

TEST(PathTracerCacheFile, HeaderAndPointsForMerging)
{
    zrtest::TempDir dir;
    PathTracerCache cache;
    fillRandom(cache, 8);
    // Set before saving, while the local flag below starts as false, so a true result can only
    // have come from the file.
    cache.precalculated = true;
    const std::string file = dir.file("cache.ptc");
    ASSERT_TRUE(cache.save(file));
    BoundingBox bounds;
    bool precalculated = false;
    ASSERT_TRUE(cache.readHeader(file, bounds, precalculated));
    EXPECT_TRUE(precalculated);
    EXPECT_EQ(bounds.max.x, cache.pointCloud->bounds.max.x);
    PathTracerPointCloud* points = nullptr;
    // The points are read into a separate cloud owned by this test; the cache's own cloud stays in
    // place and serves as the reference for the count.
    ASSERT_TRUE(cache.readPoints(file, points));
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->samples.size(), cache.pointCloud->samples.size());
    delete points;
}

} // namespace
