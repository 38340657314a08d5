/*
 * Builds temporary mesh files in memory from a MeshSpec, opens them and checks both what is read
 * back and how damaged files are refused. The tests pass their bytes through openBytes, which
 * writes the file, opens it and records success, log text and the reader. Valid meshes are then
 * read as a stream: a vertex, its UV pairs, the next vertex, and after the last vertex the
 * triangles. Damaged files are made by overwriting single fields or cutting the file short, and
 * have to fail with one log line while opening.
 */
#include "allocationcap.h"
#include "meshfixture.h"
#include "sceneio/tempmesh.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using namespace zr;
using sceneiotest::MeshSpec;

// Everything a test learns from opening one file.
struct Opened {
    bool ok = false;
    // Kept apart from ok, so a test can check that a refused tag or version leaves no reader
    // behind.
    bool hasReader = false;
    std::string log;
    // Tests go on reading vertices and triangles through this after openBytes has returned.
    std::unique_ptr<qtm::TempMeshFile> file;
};

// Opens `bytes` as "v.qtm" in a temporary working directory, so messages
// name the file as a relative path.
Opened openBytes(const std::string& bytes)
{
    zrtest::TempDir dir;
    dir.write("v.qtm", bytes);
    // Declared after dir and therefore destroyed before it. It must be in place before the open,
    // because the expected messages contain the bare name "v.qtm".
    zrtest::ScopedCwd cwd(dir.path());
    Opened opened;
    opened.file.reset(new qtm::TempMeshFile);
    zrtest::StdoutCapture out;
    // If the open itself fails, the header is not looked at and ok stays false.
    if (opened.file->open("v.qtm", false))
        opened.ok = qtm::openTempMesh(*opened.file);
    opened.log = out.text();
    opened.hasReader = opened.file->mesh != nullptr;
    return opened;
}

// Overwrites four bytes in place in the machine's byte order and never grows the string, so offset
// + 4 must not exceed its size. Copying with memcpy also allows unaligned offsets such as 10.
void putU32(std::string& bytes, size_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, 4);
}

// Pins the byte layout. The header takes 57 bytes, four vertices of 48 bytes take 192 and two
// triangles of 12 bytes take 24, so the version 1 file has 273 bytes. Version 2 adds a 4-byte
// colour flag after the bounds, and colours add 16 bytes per vertex, which makes 341.
TEST(TempMesh, RecordSizesOfBothVersions)
{
    MeshSpec v1 = sceneiotest::squareMesh(1);
    v1.uvSetNames.clear();
    v1.uvs.clear();
    const std::string v1Bytes = sceneiotest::meshBytes(v1);
    // "square" + NUL, three counts, "m" + NUL and its count, the bounds.
    const size_t v1Header = 8 + 7 + 4 + 4 + 4 + 2 + 4 + 24;
    EXPECT_EQ(v1Bytes.size(), v1Header + 4 * 48 + 2 * 12);
    // The triangles follow the last vertex directly.
    uint32_t index = 0;
    // Skips five indices to reach the last corner of the second triangle, at byte 57 + 192 + 20 =
    // 269.
    std::memcpy(&index, &v1Bytes[v1Header + 4 * 48 + 4 * 5], 4);
    EXPECT_EQ(index, 3u);

    MeshSpec v2 = v1;
    v2.version = 2;
    EXPECT_EQ(sceneiotest::meshBytes(v2).size(), v1Bytes.size() + 4);
    v2.colors = true;
    EXPECT_EQ(sceneiotest::meshBytes(v2).size(), v1Bytes.size() + 4 + 4 * 16);
    const std::string colored = sceneiotest::meshBytes(v2);
    uint32_t flag = 0;
    std::memcpy(&flag, &colored[v1Header], 4);
    EXPECT_EQ(flag, 1u);
}

TEST(TempMesh, WrittenMeshesReadBack)
{
    MeshSpec spec;
    spec.version = 2;
    spec.colors = true;
    spec.name = "box";
    spec.uvSetNames = {"map1", "lightmap"};
    const float red[4] = {1, 0, 0, 1};
    const float blue[4] = {0, 0, 1, 0.5f};
    spec.addVertex(0, 0, 0, 0, 0, 1, red);
    spec.addVertex(1, 0, 0, 0, 0, 1, blue);
    spec.addVertex(0, 1, 0, 0, 0, 1, red);
    spec.vertices[6] = 1.0f; // a tangent on the first vertex
    // Ordered by vertex, then by UV set, two floats each. Set 1 of vertex 1 starts at (1 * 2 + 1)
    // * 2 = 6 and holds 0.75 and 0.5.
    spec.uvs = {0, 0, 0.5f, 0.5f, 1, 0, 0.75f, 0.5f, 0, 1, 0.5f, 0.75f};
    spec.groups.push_back({"a", {0, 1, 2}});
    spec.groups.push_back({"b", {2, 1, 0, 0, 1, 2}});
    // No vertex has a z below 0, so reading -1 back shows that the bounds come from the header and
    // are not recomputed from the vertices.
    spec.boundsMin[2] = -1.0f;

    const Opened o = openBytes(sceneiotest::meshBytes(spec));
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_EQ(o.log, "");
    qtm::QuarnTempMeshBase& mesh = *o.file->mesh;
    EXPECT_EQ(mesh.getVersion(), 2u);
    EXPECT_TRUE(mesh.hasVertexColors());
    EXPECT_EQ(mesh.name, "box");
    EXPECT_EQ(mesh.vertexCount, 3u);
    EXPECT_EQ(mesh.uvSetNames, spec.uvSetNames);
    ASSERT_EQ(mesh.groups.size(), 2u);
    EXPECT_EQ(mesh.groups[1].materialName, "b");
    EXPECT_EQ(mesh.groups[1].triangleCount, 2u);
    EXPECT_EQ(mesh.getTriangleCount(), 3u);
    EXPECT_EQ(mesh.boundsMin[2], -1.0f);
    EXPECT_EQ(mesh.boundsMax[1], 1.0f);
    for (uint32_t v = 0; v < 3; ++v) {
        float record[16] = {};
        // Reads move forward through the file, so each vertex must be followed by one readUV per
        // UV set before the next vertex or the triangles are read.
        mesh.readVertex(record);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(record[i], spec.vertices[v * 16 + i]) << "vertex " << v << " float " << i;
        for (uint32_t s = 0; s < 2; ++s) {
            float uv[2] = {};
            mesh.readUV(uv);
            EXPECT_EQ(uv[0], spec.uvs[(v * 2 + s) * 2]);
            EXPECT_EQ(uv[1], spec.uvs[(v * 2 + s) * 2 + 1]);
        }
    }
    uint32_t triangle[3] = {};
    mesh.readTriangle(triangle);
    EXPECT_EQ(triangle[2], 2u);
    // Triangles run on across groups without a break: group "a" has one, so the second read
    // already returns the first of group "b", which is 2, 1, 0.
    mesh.readTriangle(triangle);
    EXPECT_EQ(triangle[0], 2u);
    mesh.readTriangle(triangle);
    EXPECT_FALSE(o.file->failed());
    // Past the end: the output stays and the file is marked.
    triangle[0] = 77;
    mesh.readTriangle(triangle);
    EXPECT_EQ(triangle[0], 77u);
    EXPECT_TRUE(o.file->failed());

    // Version 1 never carries colours, and the colour floats stay as given.
    spec.version = 1;
    const Opened v1 = openBytes(sceneiotest::meshBytes(spec));
    ASSERT_TRUE(v1.ok) << v1.log;
    EXPECT_FALSE(v1.file->mesh->hasVertexColors());
    float record[16];
    // The filler shows how far a version 1 read goes: 12 floats, matching the 48-byte vertex, so
    // index 11 is overwritten and index 12 is not.
    std::fill(record, record + 16, 9.0f);
    v1.file->mesh->readVertex(record);
    EXPECT_EQ(record[11], 0.0f);
    EXPECT_EQ(record[12], 9.0f);
}

TEST(TempMesh, EmptyNameWithoutGroupsIsValid)
{
    MeshSpec spec;
    spec.name = "";
    const Opened o = openBytes(sceneiotest::meshBytes(spec));
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_EQ(o.file->mesh->name, "");
    EXPECT_EQ(o.file->mesh->getTriangleCount(), 0u);
}

TEST(TempMesh, UnknownTagOrVersionGivesNoReader)
{
    const std::string good = sceneiotest::meshBytes(sceneiotest::squareMesh());
    std::string fourLetters = good;
    fourLetters.insert(3, "X"); // "QTMX" and a NUL
    std::string version3 = good;
    putU32(version3, 4, 3);
    std::string version0 = good;
    putU32(version0, 4, 0);
    std::string binary = good;
    // The explicit length is needed because the first byte is a NUL, which would otherwise end the
    // literal. The message writes the quote and the backslash as hex too, so they cannot be
    // confused with its own quoting.
    binary.replace(0, 4, std::string("\0\x01\"\\", 4));
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {fourLetters, "tag \"QTMX\" found where \"QTM\" is expected"},
        {binary, "tag \"\\x00\\x01\\x22\\x5C\" found where \"QTM\" is expected"},
        {version3, "version 3 found where 1 or 2 is expected"},
        {version0, "version 0 found where 1 or 2 is expected"},
        {"QTM", "file ends inside the header"},
        {good.substr(0, 6), "file ends inside the header"},
        {"", "file ends inside the header"},
    };
    // The log line, the stored reason and the text for the user must all carry the same reason.
    for (const auto& c : cases) {
        const Opened o = openBytes(c.bytes);
        EXPECT_FALSE(o.ok) << c.reason;
        EXPECT_FALSE(o.hasReader) << c.reason;
        EXPECT_EQ(o.log, "[ERROR]    Invalid temporary mesh file v.qtm: " + c.reason + "\n");
        EXPECT_EQ(o.file->failureReason, c.reason);
        EXPECT_EQ(qtm::loadFailureText(*o.file), "Cannot load v.qtm: " + c.reason);
    }
}

// A version 1 mesh "v" with one vertex and one triangle (0, 0, 0) in group
// "m", padded with zeros to 200 bytes: vertexCount at offset 10,
// uvSetCount at 14, groupCount at 18, the triangle count at 24.
std::string paddedMesh()
{
    MeshSpec spec;
    spec.version = 1;
    spec.name = "v";
    spec.addVertex(0, 0, 0);
    spec.groups.push_back({"m", {0, 0, 0}});
    std::string bytes = sceneiotest::meshBytes(spec);
    // The mesh itself takes 112 bytes: 52 of header, 48 for the vertex and 12 for the triangle.
    // The other 88 are trailing zeros, which the padded base case expects to be accepted.
    bytes.resize(200, '\0');
    return bytes;
}

TEST(TempMesh, BadHeadersAreRefusedWithTheirReason)
{
    const std::string base = paddedMesh();
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason; // empty: valid
    };
    std::vector<Case> cases;
    cases.push_back({"padded base", base, ""});
    const struct {
        const char* field;
        size_t offset;
    } counts[] = {{"vertex count", 10}, {"uv set count", 14}, {"group count", 18}, {"triangle count", 24}};
    for (const auto& count : counts) {
        // The largest signed and the largest unsigned 32-bit number. A size check done in 32 bits
        // would wrap: 0xFFFFFFFF * 48 read as signed is -48, which looks smaller than any file.
        for (uint32_t value : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
            std::string bytes = base;
            putU32(bytes, count.offset, value);
            cases.push_back({count.field, bytes, std::string(count.field) + " " + std::to_string(value) +
                                                     " does not fit the file size"});
        }
    }
    {
        MeshSpec spec = sceneiotest::squareMesh();
        spec.name = std::string(3000, 'a');
        cases.push_back({"name without NUL", sceneiotest::meshBytes(spec), "string longer than 2047 bytes"});
        // The limit does not count the NUL: 2047 characters pass, while the 2048 of the material
        // below are refused.
        spec.name = std::string(2047, 'a');
        cases.push_back({"longest name", sceneiotest::meshBytes(spec), ""});
        spec = sceneiotest::squareMesh();
        spec.groups[0].material = std::string(2048, 'm');
        cases.push_back({"material of 2048", sceneiotest::meshBytes(spec), "string longer than 2047 bytes"});
        std::string unterminated = "QTM";
        unterminated.push_back('\0');
        unterminated += std::string("\x02\0\0\0", 4) + "abc";
        // The name stops after three characters because the file does, so the reason is the short
        // header and not the length limit.
        cases.push_back({"file ends in the name", unterminated, "file ends inside the header"});
    }
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        MeshSpec spec = sceneiotest::squareMesh();
        spec.boundsMax[1] = bad;
        cases.push_back({"bounds", sceneiotest::meshBytes(spec), "bounds are not finite"});
        spec = sceneiotest::squareMesh(1);
        spec.boundsMin[0] = -bad;
        cases.push_back({"version 1 bounds", sceneiotest::meshBytes(spec), "bounds are not finite"});
    }

    // Set up after the case files are built, so the test's own large strings come before it. Zero
    // refusals at the end mean that bad counts are rejected before memory is requested for them.
    sceneiotest::AllocationCap cap;
    for (const Case& c : cases) {
        const Opened o = openBytes(c.bytes);
        if (c.reason.empty()) {
            EXPECT_TRUE(o.ok) << c.what << ": " << o.log;
            continue;
        }
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_EQ(o.log, "[ERROR]    Invalid temporary mesh file v.qtm: " + c.reason + "\n") << c.what;
    }
    EXPECT_EQ(cap.refused(), 0u);
}

// Cuts a valid file at every length below its full size. Cuts inside the vertices or triangles
// must fail as well, although openBytes reads none of them, so opening has to compare the counts
// with the file size.
TEST(TempMesh, EveryTruncationFailsWithOneLineAndNoLargeAllocation)
{
    MeshSpec spec;
    spec.colors = true;
    spec.uvSetNames = {"map1", "lightmap"};
    const float white[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; ++i)
        spec.addVertex(float(i & 1), float(i >> 1), 0, 0, 0, 1, white);
    spec.uvs.assign(4 * 2 * 2, 0.5f);
    spec.groups.push_back({"white", {0, 1, 2}});
    spec.groups.push_back({"red", {1, 3, 2}});
    const std::string bytes = sceneiotest::meshBytes(spec);
    ASSERT_TRUE(openBytes(bytes).ok);

    sceneiotest::AllocationCap cap;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const Opened o = openBytes(bytes.substr(0, cut));
        EXPECT_FALSE(o.ok) << "cut at " << cut;
        // The tag and the version take the first 8 bytes, and without both no reader can be
        // chosen. From there on the reason depends on where the cut falls, so only its form is
        // checked.
        if (cut < 8) {
            EXPECT_FALSE(o.hasReader) << "cut at " << cut;
            EXPECT_EQ(o.log, "[ERROR]    Invalid temporary mesh file v.qtm: file ends inside the header\n")
                << "cut at " << cut;
            continue;
        }
        const std::string prefix = "[ERROR]    Invalid temporary mesh file v.qtm: ";
        EXPECT_EQ(o.log.compare(0, prefix.size(), prefix), 0) << "cut at " << cut << ": " << o.log;
        // The first line break is also the last character, so the log is exactly one line.
        EXPECT_EQ(o.log.find('\n'), o.log.size() - 1) << "cut at " << cut << ": " << o.log;
        // The reason logged is the one kept for the error text.
        EXPECT_EQ(prefix + o.file->failureReason + "\n", o.log) << "cut at " << cut;
    }
    EXPECT_EQ(cap.refused(), 0u);
    // The bound is 2 MiB, or 2097152 bytes, for any single request made while opening the cut
    // files.
    EXPECT_LT(cap.largest(), size_t(2) << 20);
}

} // namespace
