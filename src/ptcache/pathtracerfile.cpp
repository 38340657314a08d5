// The path tracer cache file: magic, version, bounds, precalculated flag,
// the points in KD order and the KD tree's nodes, packed little-endian;
// version 2 adds, after the nodes, the record of the light the cache holds
// and that record's length as the file's last four bytes. Version 1 files
// (no record) are still read. Damaged files are refused before anything
// they claim is allocated.
#include "gi/lightrecord.h"
#include "platform/fstream.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracercache.h"
#include "ptcache/pathtracerkdtree.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cache file is written in the host's byte order");

namespace {

const char MAGIC[] = "ZRR ambervortex pathtracercache";
constexpr size_t MAGIC_SIZE = 31;
// Without a record of its light, the first version's layout.
constexpr int32_t VERSION_UNRECORDED = 1;
constexpr int32_t VERSION = 2;
constexpr uint64_t HEADER_SIZE = 64; // through the point count
constexpr uint64_t POINT_SIZE = 40;
constexpr uint64_t NODE_SIZE = 16;
constexpr size_t BUFFER_SIZE = 64 * 1024;
constexpr uint32_t MAX_TREE_DEPTH = 1024;
// The most paths a point gathers: far beyond what runs deposit into one,
// appended to or merged, and low enough that neither sums overflow.
constexpr int32_t MAX_POINT_SAMPLES = int32_t(1) << 30;

class CacheWriter {
public:
    explicit CacheWriter(const std::string& path) : file(path, 1) { buffer.reserve(BUFFER_SIZE); }

    bool isOpen() const { return file.stream.good(); }
    void put(const void* data, size_t bytes)
    {
        const char* p = static_cast<const char*>(data);
        buffer.insert(buffer.end(), p, p + bytes);
        if (buffer.size() >= BUFFER_SIZE) {
            flush();
        }
    }
    template <class T>
    void put(const T& value)
    {
        put(&value, sizeof(T));
    }
    // Flushes and closes; false when any byte could not be written.
    bool finish()
    {
        flush();
        const bool closed = file.close();
        return closed && ok;
    }
    // The errno of the first call that failed, 0 when none did.
    int error() const { return file.stream.error(); }

private:
    void flush()
    {
        if (!buffer.empty()) {
            file.stream.write(buffer.data(), std::streamsize(buffer.size()));
            if (ok && !file.stream.good()) {
                file.stream.noteError(errno);
            }
            ok = ok && file.stream.good();
            buffer.clear();
        }
    }

    FileResource file;
    std::vector<char> buffer;
    bool ok = true;
};

class CacheReader {
public:
    explicit CacheReader(const std::string& path) : file(path, 0) {}

    bool isOpen() const { return file.stream.good(); }
    // The file's length, measured without moving the read position.
    uint64_t size()
    {
        std::istream& s = file.stream;
        const std::streampos here = s.tellg();
        s.seekg(0, std::ios_base::end);
        const std::streamoff end = s.tellg();
        s.clear();
        s.seekg(here);
        return end > 0 ? uint64_t(end) : 0;
    }
    // The bytes of the file that are not holes (FileResource::heldBytes).
    uint64_t held() const { return file.heldBytes(); }
    void seek(uint64_t offset)
    {
        file.stream.clear();
        file.stream.seekg(std::streamoff(offset));
    }
    // Reads up to `bytes`; the count actually read.
    size_t get(void* data, size_t bytes)
    {
        file.stream.read(static_cast<char*>(data), std::streamsize(bytes));
        const size_t got = size_t(file.stream.gcount());
        file.stream.clear();
        return got;
    }
    template <class T>
    bool get(T& value)
    {
        return get(&value, sizeof(T)) == sizeof(T);
    }

private:
    FileResource file;
};

struct Header {
    BoundingBox bounds;
    bool precalculated = false;
    int32_t version = 0;
    // Where the node section ends: the file's end, or its record's start.
    uint64_t end = 0;
    std::optional<std::string> record;
};

bool invalid(const std::string& path, const std::string& reason);

// Set while the run's check looks at a file before the work: what it
// finds wrong the cache's own load says, once, when it reads the file.
thread_local bool quietReads = false;

// Holds quietReads for one look, whatever ends it.
struct QuietReads {
    QuietReads() { quietReads = true; }
    ~QuietReads() { quietReads = false; }
    QuietReads(const QuietReads&) = delete;
    QuietReads& operator=(const QuietReads&) = delete;
};

// The magic and version lines of a file that is not a readable cache; true
// when both match.
bool readMagicAndVersion(CacheReader& in, const std::string& path, Header& header)
{
    if (path.empty()) {
        return false;
    }
    if (!in.isOpen()) {
        if (!quietReads) {
            logUnopenedCache(5, path);
        }
        return false;
    }
    char magic[MAGIC_SIZE];
    if (in.get(magic, MAGIC_SIZE) != MAGIC_SIZE || std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0) {
        if (!quietReads) {
            logMessage(LOG_ERROR, 5, "Not a Path Tracer cache file!");
        }
        return false;
    }
    // A version cut short counts as 0.
    int32_t version = 0;
    if (!in.get(version)) {
        version = 0;
    }
    if (version != VERSION && version != VERSION_UNRECORDED) {
        if (!quietReads) {
            logMessage(LOG_ERROR, 5, "Path Tracer cache file has old version number, rebuild cache!");
        }
        return false;
    }
    header.version = version;
    return true;
}

// The record of a version 2 file, from its end; leaves the read position
// after the version.
bool readRecord(CacheReader& in, const std::string& path, Header& header)
{
    const uint64_t fileSize = in.size();
    header.end = fileSize;
    if (header.version == VERSION_UNRECORDED) {
        return true;
    }
    uint32_t size = 0;
    const uint64_t leastEnd = HEADER_SIZE + 4;
    if (fileSize < leastEnd + 4) {
        return invalid(path, "the record of its light is missing");
    }
    in.seek(fileSize - 4);
    if (!in.get(size) || size > MAX_LIGHT_RECORD_BYTES || uint64_t(size) + 4 > fileSize - leastEnd) {
        return invalid(path, "the length of the record of its light does not fit the file size");
    }
    header.end = fileSize - 4 - size;
    std::string bytes(size, '\0');
    in.seek(header.end);
    if (in.get(&bytes[0], size) != size) {
        return invalid(path, "the record of its light is truncated");
    }
    header.record = std::move(bytes);
    in.seek(MAGIC_SIZE + 4);
    return true;
}

bool invalid(const std::string& path, const std::string& reason)
{
    if (quietReads) {
        return false;
    }
    logMessage(LOG_ERROR, 5, "Invalid Path Tracer cache file %s: %s", path.c_str(), reason.c_str());
    return false;
}

bool finite(const float* v, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(v[i])) {
            return false;
        }
    }
    return true;
}

// Reads bounds and flag after magic and version.
bool readHeaderBody(CacheReader& in, const std::string& path, Header& header)
{
    float b[6];
    uint8_t flag = 0;
    if (in.get(b, sizeof(b)) != sizeof(b) || !in.get(flag)) {
        return invalid(path, "the header is truncated");
    }
    if (!finite(b, 6)) {
        return invalid(path, "the bounds are not finite");
    }
    header.bounds = BoundingBox(Vec3<float>(b[0], b[1], b[2]), Vec3<float>(b[3], b[4], b[5]));
    header.precalculated = flag != 0;
    return true;
}

// Checks the point and node counts against the file's length; leaves the
// read position at the first point.
bool readCounts(CacheReader& in, const std::string& path, uint64_t fileSize, uint32_t& pointCount,
    uint32_t& nodeCount)
{
    if (!in.get(pointCount)) {
        return invalid(path, "the point count is missing");
    }
    const uint64_t nodeCountAt = HEADER_SIZE + POINT_SIZE * pointCount;
    if (nodeCountAt + 4 > fileSize) {
        return invalid(path, "point count " + std::to_string(pointCount) + " does not fit the file size");
    }
    in.seek(nodeCountAt);
    if (!in.get(nodeCount) || nodeCountAt + 4 + NODE_SIZE * nodeCount != fileSize) {
        return invalid(path, "node count " + std::to_string(nodeCount) + " does not fit the file size");
    }
    // Points and nodes are made as they are read: a sparse file's holes,
    // which read as zeros, hold none of them.
    if (fileSize > in.held()) {
        return invalid(path, "it claims " + std::to_string(pointCount) + " points and " + std::to_string(nodeCount) +
            " nodes, more than the file holds");
    }
    in.seek(HEADER_SIZE);
    return true;
}

// Reads and checks the points into a new cloud over the bounds.
bool readPointRecords(CacheReader& in, const std::string& path, uint32_t count, const BoundingBox& bounds,
    std::unique_ptr<PathTracerPointCloud>& cloud)
{
    cloud.reset(new PathTracerPointCloud(bounds, createRWLock(false)));
    std::vector<char> buffer(BUFFER_SIZE - BUFFER_SIZE % POINT_SIZE);
    const uint64_t perChunk = buffer.size() / POINT_SIZE;
    PointSampleFactory& factory = cloud->getFactory();
    for (uint64_t done = 0; done < count;) {
        const uint64_t chunk = std::min<uint64_t>(perChunk, count - done);
        if (in.get(buffer.data(), size_t(chunk * POINT_SIZE)) != chunk * POINT_SIZE) {
            return invalid(path, "the points are truncated");
        }
        for (uint64_t i = 0; i < chunk; ++i, ++done) {
            const char* record = buffer.data() + i * POINT_SIZE;
            float f[9];
            int32_t numSamples;
            std::memcpy(f, record, sizeof(f));
            std::memcpy(&numSamples, record + 36, 4);
            if (!finite(f, 9)) {
                return invalid(path, "point " + std::to_string(done) + " is not finite");
            }
            if (numSamples < 0) {
                return invalid(path, "point " + std::to_string(done) + " has a negative sample count");
            }
            if (numSamples > MAX_POINT_SAMPLES) {
                return invalid(path, "point " + std::to_string(done) + " claims " + std::to_string(numSamples) +
                    " samples, more than the " + std::to_string(MAX_POINT_SAMPLES) + " a point gathers");
            }
            PathTracerSample* s = static_cast<PathTracerSample*>(factory.createSample());
            s->position = Vec3<float>(f[0], f[1], f[2]);
            s->normal = Vec3<float>(f[3], f[4], f[5]);
            s->irradiance = Vec3<float>(f[6], f[7], f[8]);
            s->numSamples = numSamples;
            cloud->addSample(s);
        }
    }
    return true;
}

// The structure the walks rely on: children where the bits say, every node
// reached once from node 0 within the depth the recursive walks allow, and
// the leaves covering the points once in node order.
bool checkNodes(const std::vector<KdNode>& nodes, uint32_t pointCount, const std::string& path)
{
    const uint64_t m = nodes.size();
    uint64_t covered = 0;
    for (uint64_t i = 0; i < m; ++i) {
        const KdNode& node = nodes[i];
        const std::string at = "node " + std::to_string(i);
        if (node.axis() != 3 && !std::isfinite(node.split)) {
            return invalid(path, at + " has a split position that is not finite");
        }
        if (node.hasLeft() && i + 1 >= m) {
            return invalid(path, at + " has a left child past the last node");
        }
        if (node.hasRight() && (node.right() <= i || node.right() >= m)) {
            return invalid(path, at + " has a right child out of order");
        }
        if (node.axis() != 3) {
            if (node.count != 0) {
                return invalid(path, at + " is a split node that holds points");
            }
            continue;
        }
        if (node.first != covered || uint64_t(node.first) + node.count > pointCount) {
            return invalid(path, at + " has points outside 0 .. " + std::to_string(pointCount) + " - 1 or out of order");
        }
        covered += node.count;
    }
    if (covered != pointCount) {
        return invalid(path, "the leaves do not cover every point");
    }
    if (m == 0) {
        return true;
    }
    std::vector<uint8_t> seen(m, 0);
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, 0u}};
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        if (depth > MAX_TREE_DEPTH) {
            return invalid(path, "the tree is deeper than " + std::to_string(MAX_TREE_DEPTH) + " levels");
        }
        if (seen[index]) {
            return invalid(path, "node " + std::to_string(index) + " is reached twice");
        }
        seen[index] = 1;
        const KdNode& node = nodes[index];
        if (node.hasRight()) {
            stack.emplace_back(node.right(), depth + 1);
        }
        if (node.hasLeft()) {
            stack.emplace_back(index + 1, depth + 1);
        }
    }
    return true;
}

// Reads the node section after the points (its count was checked).
bool readNodes(CacheReader& in, const std::string& path, uint32_t count, std::vector<KdNode>& nodes)
{
    uint32_t stored = 0;
    if (!in.get(stored) || stored != count) {
        return invalid(path, "the node count is missing");
    }
    nodes.resize(count);
    if (count && in.get(nodes.data(), size_t(count) * NODE_SIZE) != size_t(count) * NODE_SIZE) {
        return invalid(path, "the nodes are truncated");
    }
    return true;
}

// Everything before the node section, checked, into a new cloud.
bool readHeaderAndPoints(CacheReader& in, const std::string& path, Header& header, uint32_t& nodeCount,
    std::unique_ptr<PathTracerPointCloud>& cloud)
{
    uint32_t pointCount = 0;
    return readMagicAndVersion(in, path, header) && readRecord(in, path, header) && readHeaderBody(in, path, header) &&
        readCounts(in, path, header.end, pointCount, nodeCount) &&
        readPointRecords(in, path, pointCount, header.bounds, cloud);
}

} // namespace

bool beginsPathTracerCacheFile(const std::string& bytes)
{
    return bytes.compare(0, MAGIC_SIZE, MAGIC, MAGIC_SIZE) == 0;
}

bool PathTracerCache::save(const std::string& path)
{
    if (path.empty() || !pointCloud) {
        return false;
    }
    const std::vector<PointSample*>& samples = pointCloud->samples;
    const uint64_t orderSize = kdTree ? kdTree->order.size() : 0;
    if (orderSize != samples.size()) {
        logMessage(LOG_ERROR, 5, "Path Tracer cache %s not saved: its KD tree does not match the cached points",
            path.c_str());
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Saving path tracer cache to file %s", path.c_str());
    CacheWriter out(path);
    if (!out.isOpen()) {
        logMessage(LOG_ERROR, 5, "Could not write to file %s!", path.c_str());
        logWriteFailure(5, path, out.error());
        return false;
    }
    const std::string record = keptLightRecord(lightRecord, path);
    out.put(MAGIC, MAGIC_SIZE);
    out.put(record.empty() ? VERSION_UNRECORDED : VERSION);
    const BoundingBox& b = pointCloud->bounds;
    const float box[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    out.put(box, sizeof(box));
    out.put(uint8_t(precalculated ? 1 : 0));
    out.put(uint32_t(samples.size()));
    if (kdTree) {
        for (uint64_t index : kdTree->order) {
            const PathTracerSample& s = *static_cast<const PathTracerSample*>(samples[index]);
            const float f[9] = {s.position.x, s.position.y, s.position.z, s.normal.x, s.normal.y, s.normal.z,
                s.irradiance.x, s.irradiance.y, s.irradiance.z};
            out.put(f, sizeof(f));
            out.put(s.numSamples);
        }
    }
    const uint32_t nodeCount = kdTree ? uint32_t(kdTree->nodes.size()) : 0;
    out.put(nodeCount);
    if (nodeCount) {
        out.put(kdTree->nodes.data(), nodeCount * NODE_SIZE);
    }
    if (!record.empty()) {
        out.put(record.data(), record.size());
        out.put(uint32_t(record.size()));
    }
    if (!out.finish()) {
        logMessage(LOG_ERROR, 5, "Could not write to file %s!", path.c_str());
        logWriteFailure(5, path, out.error());
        return false;
    }
    return true;
}

bool PathTracerCache::readHeader(const std::string& path, BoundingBox& boundsOut, bool& precalculatedOut)
{
    CacheReader in(path);
    Header header;
    if (!readMagicAndVersion(in, path, header) || !readRecord(in, path, header) || !readHeaderBody(in, path, header)) {
        return false;
    }
    boundsOut = header.bounds;
    precalculatedOut = header.precalculated;
    return true;
}

bool appendWritesPathTracerCacheFile(const std::string& path)
{
    const QuietReads quiet;
    CacheReader in(path);
    Header header;
    const bool read =
        readMagicAndVersion(in, path, header) && readRecord(in, path, header) && readHeaderBody(in, path, header);
    return !read || appendsTo(header.precalculated);
}

bool PathTracerCache::readPoints(const std::string& path, PathTracerPointCloud*& cloudOut,
    std::optional<std::string>* recordOut)
{
    CacheReader in(path);
    Header header;
    uint32_t nodeCount = 0;
    std::unique_ptr<PathTracerPointCloud> cloud;
    if (!readHeaderAndPoints(in, path, header, nodeCount, cloud)) {
        return false;
    }
    cloudOut = cloud.release();
    if (recordOut) {
        *recordOut = std::move(header.record);
    }
    return true;
}

bool PathTracerCache::load(const std::string& path)
{
    if (!cacheUnreplaced(path, "pt file")) {
        return false;
    }
    CacheReader in(path);
    Header header;
    uint32_t nodeCount = 0;
    std::unique_ptr<PathTracerPointCloud> cloud;
    if (!readHeaderAndPoints(in, path, header, nodeCount, cloud)) {
        return false;
    }
    std::unique_ptr<PathTracerKdTree> tree(new PathTracerKdTree());
    const uint32_t pointCount = uint32_t(cloud->samples.size());
    if (!readNodes(in, path, nodeCount, tree->nodes) || !checkNodes(tree->nodes, pointCount, path)) {
        return false;
    }
    tree->refreshArrays(cloud->samples);
    replacePointCloud(cloud.release());
    delete kdTree;
    kdTree = tree.release();
    bounds = header.bounds;
    precalculated = header.precalculated;
    fileRecord = std::move(header.record);
    return true;
}

} // namespace zr
