// Temporary mesh files: one triangle mesh per binary, little-endian file,
// tag "QTM" and a NUL, versions 1 and 2. The header names the mesh, its
// UV sets and material groups and gives its box; the body holds the vertex
// records (with the UV pairs after each), then the triangles group by group.
//
// Readers check the header before anything is sized by it: strings end
// within 2048 bytes, counts are below 2^31 and what they announce fits the
// rest of the file, and the bounds are finite. A failed check logs
// "Invalid temporary mesh file <path>: <reason>", keeps the reason in the
// file's `failureReason` and fails readHeader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zr {
namespace qtm {

// The tag string, written and compared with its NUL.
extern const char* const TAG;

class QuarnTempMeshBase;

// One open temporary mesh file and the reader (or writer) bound to it. The
// file is read in large blocks; the reader's operations take their fields
// from the block in file order.
class TempMeshFile {
public:
    TempMeshFile() = default;
    // Deletes the reader, then closes the file if it is still open.
    ~TempMeshFile();
    TempMeshFile(const TempMeshFile&) = delete;
    TempMeshFile& operator=(const TempMeshFile&) = delete;

    // Opens `path` through the file-system object, "rb" or "wb"; false,
    // with the system's reason in `failureReason`, when it cannot be
    // opened. The path is kept for messages.
    bool open(const std::string& path, bool write);
    // Closes the file; false when a write or the close failed.
    bool close();

    // Copies the next `bytes` bytes of the file; false, with the failure
    // flag set and `out` untouched, when the file ends first.
    bool read(void* out, size_t bytes);
    // Copies up to `count` records of `recordBytes` bytes each and returns
    // how many whole ones it copied: fewer, with the failure flag set, when
    // the file ends first. Long runs go straight from the file to `out`.
    size_t readRecords(void* out, size_t recordBytes, size_t count);
    // Bytes from the read position to the end of the file.
    uint64_t remaining() const { return fileSize - consumed; }
    // Appends bytes; a short write sets the failure flag.
    void write(const void* data, size_t bytes);
    // A read ran past the end or a write came short.
    bool failed() const { return failure; }

    std::string path;
    // Why reading the file failed, for the caller's error text; empty until
    // a read was refused.
    std::string failureReason;
    FILE* file = nullptr;
    // Owned; made by openTempMesh or set by a writer's owner.
    QuarnTempMeshBase* mesh = nullptr;

private:
    // Copies up to `bytes` bytes of what is left and returns how many.
    size_t copyOut(char* target, size_t bytes);

    std::vector<char> block;
    size_t blockPosition = 0;
    size_t blockEnd = 0;
    uint64_t fileSize = 0;
    uint64_t consumed = 0;
    bool failure = false;
};

struct TempMeshGroup {
    std::string materialName;
    uint32_t triangleCount = 0;
};

// The reader and writer of version 1; version 2 overrides what differs.
// Vertex records in memory are 16 floats: position 0-2, normal 3-5,
// tangent 6-8, bitangent 9-11, colour 12-15 (left as they were when the
// file has no colours).
class QuarnTempMeshBase {
public:
    QuarnTempMeshBase() = default;
    virtual ~QuarnTempMeshBase() = default;
    QuarnTempMeshBase(const QuarnTempMeshBase&) = delete;
    QuarnTempMeshBase& operator=(const QuarnTempMeshBase&) = delete;

    virtual uint32_t getVersion() const = 0;
    // Reads and checks the header after tag and version; false, logged,
    // when a check fails.
    virtual bool readHeader();
    // The body, in file order: per vertex readVertex then one readUV per UV
    // set, then readTriangle group by group. A read past the end leaves the
    // output and sets the file's failure flag.
    virtual void readVertex(float out[16]);
    virtual void readUV(float out[2]);
    virtual void readTriangle(uint32_t out[3]);
    // The same in bulk: `count` vertex records as they lie in the file
    // (vertexRecordSize() bytes each: position, normal, tangent and
    // bitangent, the colour when the file has colours, then the UV pairs),
    // or `count` triangles. The number of whole records read; fewer, with
    // the file's failure flag set, when the file ends first.
    uint32_t readVertexRecords(float* out, uint32_t count);
    uint32_t readTriangles(uint32_t* out, uint32_t count);
    // Tag, version and header; the body is written in the order above.
    virtual void writeHeader();
    virtual void writeVertex(const float vertex[16]);
    virtual void writeUV(const float uv[2]);
    virtual void writeTriangle(const uint32_t triangle[3]);
    virtual bool hasVertexColors() const { return false; }
    virtual void setVertexColors(bool on) { (void)on; }

    // The sum of the groups' triangle counts.
    uint32_t getTriangleCount() const;
    // Bytes of one vertex record with its UV pairs.
    uint64_t vertexRecordSize() const;
    // The float at which a vertex record's UV pairs start.
    uint32_t uvOffsetInRecord() const { return hasVertexColors() ? 16u : 12u; }
    void bind(TempMeshFile& file) { source = &file; }
    // Logs "Invalid temporary mesh file <path>: <reason>", keeps the reason
    // in the bound file's `failureReason` and returns false.
    bool reject(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    std::string name;
    uint32_t vertexCount = 0;
    std::vector<std::string> uvSetNames;
    std::vector<TempMeshGroup> groups;
    float boundsMin[3] = {0.0f, 0.0f, 0.0f};
    float boundsMax[3] = {0.0f, 0.0f, 0.0f};
    // Not owned.
    TempMeshFile* source = nullptr;

protected:
    // Everything up to and including the bounds.
    bool readCommonHeader();
    // The vertices and triangles the header announces fit the rest.
    bool checkBodySize();
};

class QuarnTempMeshV1 : public QuarnTempMeshBase {
public:
    uint32_t getVersion() const override { return 1; }
};

class QuarnTempMeshV2 : public QuarnTempMeshBase {
public:
    uint32_t getVersion() const override { return 2; }
    bool readHeader() override;
    void readVertex(float out[16]) override;
    void writeHeader() override;
    void writeVertex(const float vertex[16]) override;
    bool hasVertexColors() const override { return vertexColors; }
    void setVertexColors(bool on) override { vertexColors = on; }

    bool vertexColors = false;
};

// The error text of a scene load that could not read the file:
// "Cannot load <path>: <failureReason>".
std::string loadFailureText(const TempMeshFile& file);

// Reads tag and version of the open file, makes the matching reader, stores
// it in `meshFile.mesh` and reads the header. A wrong tag or version (or a
// file too short to hold them) gives false without a reader, refused like a
// bad header: the reason names the tag or version found and the one
// expected.
bool openTempMesh(TempMeshFile& meshFile);

} // namespace qtm
} // namespace zr
