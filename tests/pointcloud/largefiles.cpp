// Point cloud files past 4 GiB and 2 GiB: 64-bit positions through the
// header check, the input stream and the output stream's header rewrite.
#include "cloudtest.h"
#include "pointcloud/pointcloudfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zr;
using namespace cloudtest;

namespace {

// Twelve variables make a header of 176 + 12 * 40 = 656 bytes. A record holds 62 floats, 16 for
// the position, vectors and radius, 5 * 9 for the arrays and 1 for the occlusion, so 248 bytes.
constexpr uint64_t RADIANCE_HEADER = 656;
constexpr uint64_t RADIANCE_RECORD = 248;

// Skips the test when the temporary folder lacks `bytes` of free space.
bool enoughSpace(const zrtest::TempDir& dir, uint64_t bytes)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(dir.path(), error);
    // The error code form of space does not throw. A folder that cannot be queried counts as
    // lacking room, so the test is skipped and does not fail.
    return !error && space.available >= bytes;
}

RadianceSample* makeRecord(RadianceCloud& cloud, float seed)
{
    RadianceSample* s = static_cast<RadianceSample*>(cloud.getFactory().createSample());
    uint32_t n = 0;
    fillSample(10, *s, [&] { return seed + float(n++) * 0.25f; }, [] { return 0u; });
    return s;
}

TEST(LargePointCloudFileTest, SparseFileOver4GiBReadsToItsLastRecord)
{
    zrtest::TempDir dir;
    // 64 MiB are enough for a file of over 4 GiB, because the gap between header and last record
    // is left as a hole, which takes no disk blocks where the file system supports sparse files.
    if (!enoughSpace(dir, 64ull << 20)) {
        GTEST_SKIP() << "not enough free space in " << dir.path();
    }
    const uint32_t points = 17400000;
    // 656 + 17399999 * 248 = 4315200408, which is 20233112 bytes past 4 GiB. An offset cut to 32
    // bits would land at 20233112, inside the hole.
    const uint64_t lastOffset = RADIANCE_HEADER + uint64_t(points - 1) * RADIANCE_RECORD;
    ASSERT_EQ(lastOffset, 4315200408ull);
    RadianceCloud cloud(nullptr);
    RadianceSample* last = makeRecord(cloud, 3.0f);
    cloud.addSample(last);
    const std::string record = dir.file("record.pc");
    {
        zrtest::StdoutCapture quiet;
        // Saving a cloud of one sample yields a genuine header and record to build the big file
        // from.
        ASSERT_TRUE(savePointCloud(record, cloud));
    }
    std::string bytes = zrtest::readFile(record);
    ASSERT_EQ(bytes.size(), RADIANCE_HEADER + RADIANCE_RECORD);
    // Offset 164 holds the header's point count. It is raised from 1 to 17400000 so that it agrees
    // with the size the file is about to get.
    std::memcpy(&bytes[164], &points, 4);
    const std::string path = dir.file("sparse.pc");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(RADIANCE_HEADER));
        // Seeking past the end and writing there leaves a gap that reads as zeros, so the records
        // before the last are all zero.
        out.seekp(std::streamoff(lastOffset));
        out.write(bytes.data() + RADIANCE_HEADER, std::streamsize(RADIANCE_RECORD));
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(std::filesystem::file_size(path), 4315200656ull);

    PointCloudHeader h;
    ASSERT_TRUE(readPointCloudHeader(path, h));
    EXPECT_EQ(h.numPoints, points);

    PointCloudInputStream in(path);
    RadianceCloud factory(nullptr);
    RadianceSample* s = static_cast<RadianceSample*>(factory.getFactory().createSample());
    uint32_t read = 0;
    while (!in.atEnd()) {
        // A fatal check, so that a failed read ends the test at once and cannot keep the loop
        // turning on a stream that never reaches its end.
        ASSERT_TRUE(in.readSample(*s)) << "sample " << read;
        ++read;
    }
    EXPECT_EQ(read, points);
    // After the loop the sample still holds the last record read. The others are zeros, so the
    // fields match only if the stream followed 64-bit offsets to the end.
    const Fields expected = fieldsOf(10, *last);
    const Fields got = fieldsOf(10, *s);
    EXPECT_EQ(got.floats, expected.floats);
    EXPECT_EQ(got.face, expected.face);
}

TEST(LargePointCloudFileTest, OutputStreamPast2GiBRewritesItsHeader)
{
    zrtest::TempDir dir;
    if (!enoughSpace(dir, 3ull << 30)) {
        GTEST_SKIP() << "not enough free space in " << dir.path();
    }
    const uint32_t points = 8700000;
    const std::string path = dir.file("big.pc");
    RadianceCloud templateCloud(nullptr);
    RadianceSample* s = makeRecord(templateCloud, 1.0f);
    {
        PointCloudOutputStream out(path, templateCloud);
        // Stops one short, writing 8699999 records from one reused sample; the last record is
        // written separately with values that stand out.
        for (uint32_t i = 0; i + 1 < points; ++i) {
            s->position = Vec3<float>(float(i % 1000), float(i / 1000), 0);
            ASSERT_TRUE(out.writeSample(*s));
        }
        // Here x is the only negative one and z the only one above 0, so the box in the header can
        // show -5 and 7 only if this last sample was counted.
        s->position = Vec3<float>(-5, 2, 7);
        s->occlusion = 0.75f;
        ASSERT_TRUE(out.writeSample(*s));
        ASSERT_TRUE(out.finish());
    }
    // 656 + 8700000 * 248 = 2157600656, about 10 MB beyond 2 GiB. The header at the start is
    // therefore completed after the write position has passed the signed 32-bit range.
    ASSERT_EQ(std::filesystem::file_size(path), 2157600656ull);
    PointCloudHeader h;
    ASSERT_TRUE(readPointCloudHeader(path, h));
    EXPECT_EQ(h.numPoints, points);
    EXPECT_EQ(h.bboxMin[0], -5.0f);
    EXPECT_EQ(h.bboxMax[2], 7.0f);

    // The last record, read where it must lie.
    std::ifstream in(path, std::ios::binary);
    // The file size less one record: 2157600656 - 248 = 2157600408.
    in.seekg(std::streamoff(2157600408ull));
    std::string record(RADIANCE_RECORD, '\0');
    in.read(&record[0], std::streamsize(RADIANCE_RECORD));
    ASSERT_TRUE(in.good());
    float x = 0, occlusion = 0;
    std::memcpy(&x, record.data(), 4);
    // Position opens the record and occlusion closes it, so checking both ends shows that the
    // whole record lies where it should.
    std::memcpy(&occlusion, record.data() + RADIANCE_RECORD - 4, 4);
    EXPECT_EQ(x, -5.0f);
    EXPECT_EQ(occlusion, 0.75f);
    in.seekg(0, std::ios::end);
    EXPECT_EQ(uint64_t(in.tellg()), 2157600656ull);
}

} // namespace
