// The record of a map's light kept beside it: bound to the map's bytes, so
// that it follows a copy of both and leaves a map of other bytes.
#include "testsupport.h"

#include "gi/lightrecord.h"
#include "photon/maplightrecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace zr;

std::string someRecord()
{
    LightRecord record;
    record.direct = true;
    RecordedLight light;
    light.name = "lamp";
    light.scale = 0.5f;
    record.lights.push_back(light);
    return encodeLightRecord(record);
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
    enum Change { None, CopiedElsewhere, MapRewritten, RecordRemoved, RecordOfAnotherMap, StampForm };
    const struct {
        const char* name;
        Change change;
        const char* why; // "" when the record is read
    } rows[] = {
        {"kept", None, ""},
        {"map and record copied to other files", CopiedElsewhere, ""},
        {"map written again with other bytes", MapRewritten, ".light beside it was written for another map"},
        {"no record beside it", RecordRemoved, ".light beside it"},
        {"the record of another map", RecordOfAnotherMap, ".light beside it was written for another map"},
        {"a record of the earlier form", StampForm, ".light beside it is no record of its light"},
    };
    const std::string record = someRecord();
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        const std::string name = "map" + std::to_string(index++) + ".pm";
        std::string map = dir.write(name, "the bytes of a map");
        ASSERT_TRUE(writeMapLightRecord(map, record));
        const std::string beside = zrtest::readFile(mapLightRecordFile(map));
        if (row.change == CopiedElsewhere) {
            map = dir.write("copy-" + name, zrtest::readFile(map));
            dir.write("copy-" + name + ".light", beside);
        } else if (row.change == MapRewritten) {
            dir.write(name, "the bytes of a map!");
        } else if (row.change == RecordRemoved) {
            ASSERT_EQ(std::remove(mapLightRecordFile(map).c_str()), 0);
        } else if (row.change == RecordOfAnotherMap) {
            const std::string other = dir.write("other.pm", "the bytes of another map");
            ASSERT_TRUE(writeMapLightRecord(other, record));
            dir.write(name + ".light", zrtest::readFile(mapLightRecordFile(other)));
        } else if (row.change == StampForm) {
            dir.write(name + ".light", stampForm(record));
        }
        std::string why;
        const std::optional<std::string> read = readMapLightRecord(map, why);
        EXPECT_EQ(read.has_value(), *row.why == '\0') << why;
        if (read) {
            EXPECT_EQ(*read, record);
        } else {
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
        }
    }
}

} // namespace
