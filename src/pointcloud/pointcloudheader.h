// The header of a point cloud file in memory.
#pragma once

#include "platform/mtx4.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// A variable as a file describes it: the component size in bytes (never the
// data type code) and the component count. The name is a 32-byte field that
// holds no terminating zero when it is full.
struct VariableRecord {
    char name[32];
    uint32_t size;
    uint32_t count;
};

// Every field starts at zero; a reader that does not find a field leaves it
// so.
class PointCloudHeader {
public:
    PointCloudHeader() = default;

    bool valid = false;
    uint32_t version = 0;
    char description[32] = {};
    char typeName[32] = {};
    uint32_t typeId = 0;
    uint32_t compression = 0;
    float bboxMin[3] = {};
    float bboxMax[3] = {};
    Mtx4<float> objectToWorld = {};
    uint32_t numPoints = 0;
    uint32_t pointSize = 0;
    uint32_t numVariables = 0;
    std::vector<VariableRecord> variables;
    // Its type name is not the name of the kind its type id gives (or it
    // has none): a header that names no one kind, which no reader takes.
    bool contradictory = false;
};

// The box's corners into the header's.
void setHeaderBounds(PointCloudHeader& header, const BoundingBox& box);

// Copies at most 32 characters of `text` into a 32-byte field and fills the
// rest with zeros.
void setHeaderText(char (&field)[32], const char* text);

} // namespace zr

namespace zr {

// The checks that keep a header from sizing anything beyond its file: at
// most 1024 variables, and a variable of more than 16384 components only
// when its count times size times the point count fits the bytes after the
// header. A failed check logs "Invalid header in point cloud file ..." and
// clears the valid flag; returns the flag.
bool checkHeaderSizes(PointCloudHeader& header, uint64_t bytesAfterHeader, const std::string& fileName);

// The first of those checks alone, for a reader that has yet to read the
// variable records.
bool checkVariableCount(PointCloudHeader& header, const std::string& fileName);

// Whether the header's type name and type id name one kind of sample; when
// they do not, logs "Invalid header in point cloud file ...: its type ... is
// not that of its type id ..." (unless `fileName` is "", for a check that
// logs its own refusal), sets `contradictory` and clears the valid flag. Every reader of a header takes its kind through this, so that the
// check of a cache's kind and its loader see one kind.
bool checkHeaderKind(PointCloudHeader& header, const std::string& fileName);

// The error line of a header found invalid, with its reason.
void logInvalidHeader(const std::string& fileName, const char* reason);

} // namespace zr
