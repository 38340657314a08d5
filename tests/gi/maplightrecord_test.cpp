// The record of a map's light kept beside it: bound to the bytes its writer
// wrote, so that it follows a copy of both and leaves a map of other bytes,
// and read in memory near its size whatever it claims.
#include "testsupport.h"

#include "gi/cacheclouds.h"
#include "gi/lightrecord.h"
#include "gi/maplightrecord.h"
#include "pointcloud/pointcloudfile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace zr;

std::string someRecord(float scale = 0.5f)
{
    LightRecord record;
    record.direct = true;
    RecordedLight light;
    light.name = "lamp";
    light.scale = scale;
    record.lights.push_back(light);
    return encodeLightRecord(record);
}

// A cache of `count` samples along x.
void fill(IrradianceCache& cloud, int count)
{
    for (int i = 0; i < count; ++i) {
        auto* s = static_cast<IrradianceSample*>(cloud.getFactory().createSample());
        s->position = Vec3<float>(float(i), 0.0f, 0.0f);
        s->irradiance = Vec3<float>(1.0f, 2.0f, 3.0f);
        cloud.addSample(s);
    }
}

bool saveMap(const std::string& map, int count, const std::string& record)
{
    IrradianceCache cloud;
    fill(cloud, count);
    zrtest::StdoutCapture quiet;
    return record.empty() ? savePointCloud(map, cloud) : saveWithLightRecord(map, cloud, record);
}

// The record beside a map in the form that held the map's file stamp.
std::string stampForm(const std::string& record)
{
    std::string bytes = "ZRR photon map light record";
    const uint64_t stamp[4] = {1, 2, 3, 4};
    bytes.append(reinterpret_cast<const char*>(stamp), sizeof(stamp));
    const uint32_t size = uint32_t(record.size());
    bytes.append(reinterpret_cast<const char*>(&size), sizeof(size));
    return bytes + record;
}

TEST(MapLightRecord, FollowsTheMapsBytes)
{
    enum Change { None, CopiedElsewhere, MapRewritten, RecordRemoved, RecordOfAnotherMap, StampForm, MadeSparse };
    const struct {
        const char* name;
        Change change;
        FileLightRecord::State state;
        const char* why; // "" when the record is read
        bool unreadable;
    } rows[] = {
        {"kept", None, FileLightRecord::Recorded, "", false},
        {"map and record copied to other files", CopiedElsewhere, FileLightRecord::Recorded, "", false},
        {"map written again with other bytes", MapRewritten, FileLightRecord::OtherBytes,
            ".light beside it was written for another map", false},
        {"no record beside it", RecordRemoved, FileLightRecord::Unrecorded, ".light beside it", false},
        {"the record of another map", RecordOfAnotherMap, FileLightRecord::OtherBytes,
            ".light beside it was written for another map", false},
        {"a record of the earlier form", StampForm, FileLightRecord::Unrecorded,
            ".light beside it is no record of its light", false},
        // 96 KiB on the disk: told at once, not digested hole by hole.
        {"the map made 64 GiB sparse", MadeSparse, FileLightRecord::Unrecorded,
            "it cannot be read whole: it holds fewer bytes on the disk than its length", true},
    };
    const std::string record = someRecord();
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        const std::string name = "map" + std::to_string(index++) + ".pm";
        std::string map = dir.file(name);
        ASSERT_TRUE(saveMap(map, 3, record));
        const std::string beside = zrtest::readFile(mapLightRecordFile(map));
        ASSERT_FALSE(beside.empty());
        if (row.change == CopiedElsewhere) {
            map = dir.write("copy-" + name, zrtest::readFile(map));
            dir.write("copy-" + name + ".light", beside);
        } else if (row.change == MapRewritten) {
            ASSERT_TRUE(saveMap(map, 4, ""));
        } else if (row.change == RecordRemoved) {
            ASSERT_EQ(std::remove(mapLightRecordFile(map).c_str()), 0);
        } else if (row.change == RecordOfAnotherMap) {
            const std::string other = dir.file("other.pm");
            ASSERT_TRUE(saveMap(other, 5, record));
            dir.write(name + ".light", zrtest::readFile(mapLightRecordFile(other)));
        } else if (row.change == StampForm) {
            dir.write(name + ".light", stampForm(record));
        } else if (row.change == MadeSparse) {
            ASSERT_EQ(truncate(map.c_str(), off_t(64) << 30), 0);
        }
        bool unreadable = false;
        const FileLightRecord read = readMapLightRecord(map, unreadable);
        EXPECT_EQ(unreadable, row.unreadable) << read.why;
        EXPECT_EQ(read.state, row.state) << read.why;
        if (read.state == FileLightRecord::Recorded) {
            EXPECT_EQ(read.record, record);
        } else {
            EXPECT_NE(read.why.find(row.why), std::string::npos) << read.why;
        }
    }
}

// The map is written with the record of its own bytes, whatever lay beside
// it before; an empty record writes the map alone, leaving an earlier
// record beside it, which then names other bytes.
TEST(MapLightRecord, TheRecordNamesTheBytesItsWriterWrote)
{
    zrtest::TempDir dir;
    const std::string map = dir.file("map.pm");
    ASSERT_TRUE(saveMap(map, 3, someRecord(0.5f)));
    ASSERT_TRUE(saveMap(map, 4, someRecord(0.25f)));
    bool unreadable = false;
    FileLightRecord read = readMapLightRecord(map, unreadable);
    ASSERT_EQ(read.state, FileLightRecord::Recorded) << read.why;
    EXPECT_EQ(read.record, someRecord(0.25f));
    ASSERT_TRUE(saveMap(map, 5, ""));
    read = readMapLightRecord(map, unreadable);
    EXPECT_EQ(read.state, FileLightRecord::OtherBytes) << read.why;
}

// A record whose one light lists 16.7 million unlinked instances of empty
// name (a 64 MiB file) is read in memory near its size: the names stay as
// the record stores them.
TEST(MapLightRecord, ARecordOfMillionsOfNamesIsReadInMemoryNearItsSize)
{
    zrtest::TempDir dir;
    const std::string map = dir.file("map.pm");
    const uint32_t names = (MAX_LIGHT_RECORD_BYTES - 64) / 4;
    {
        LightRecord record;
        RecordedLight light;
        for (uint32_t i = 0; i < names; ++i) {
            light.unlinked.push_back("");
        }
        record.lights.push_back(std::move(light));
        ASSERT_TRUE(saveMap(map, 3, encodeLightRecord(record)));
    }
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    bool unreadable = false;
    const FileLightRecord read = readMapLightRecord(map, unreadable);
    ASSERT_EQ(read.state, FileLightRecord::Recorded) << read.why;
    std::string reason;
    const std::optional<LightRecord> decoded = decodeLightRecord(read.record, reason);
    ASSERT_TRUE(decoded) << reason;
    ASSERT_EQ(decoded->lights.size(), 1u);
    EXPECT_EQ(decoded->lights[0].unlinked.size(), names);
    rusage after;
    getrusage(RUSAGE_SELF, &after);
#if !defined(__SANITIZE_ADDRESS__)
    // The peak grows by no more than the record read and its one list.
    const long bytes = long(read.record.size());
    EXPECT_LT((after.ru_maxrss - before.ru_maxrss) * 1024L, 2 * bytes + (16L << 20))
        << before.ru_maxrss << " KiB before, " << after.ru_maxrss << " KiB after";
#endif
}

} // namespace
