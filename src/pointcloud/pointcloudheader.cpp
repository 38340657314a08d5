/*
 * Fills the fixed-size fields of a header and refuses headers that contradict themselves or ask
 * for more data than their file holds. A failed check clears the valid flag and returns false, so
 * a reader can stop at the first refusal. The size check runs the variable count check first and
 * otherwise hands back the flag as it found it, so a header already invalid stays invalid.
 */
#include "pointcloud/pointcloudheader.h"

#include "platform/log.h"
#include "pointcloud/pointsample.h"

#include <cstdio>
#include <cstring>

namespace zr {

namespace {

constexpr uint32_t MAX_VARIABLES = 1024;
constexpr uint32_t MAX_UNCHECKED_COUNT = 16384;

} // namespace

void setHeaderBounds(PointCloudHeader& header, const BoundingBox& box)
{
    header.bboxMin[0] = box.min.x;
    header.bboxMin[1] = box.min.y;
    header.bboxMin[2] = box.min.z;
    header.bboxMax[0] = box.max.x;
    header.bboxMax[1] = box.max.y;
    header.bboxMax[2] = box.max.z;
}

void setHeaderText(char (&field)[32], const char* text)
{
    // The length stops at 32, so longer text is cut and leaves no terminating zero. `text` must
    // not point into the field, which is cleared before the copy.
    const size_t length = strnlen(text, sizeof(field));
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text, length);
}

void logInvalidHeader(const std::string& fileName, const char* reason)
{
    logMessage(LOG_ERROR, 6, "Invalid header in point cloud file %s: %s", fileName.c_str(), reason);
}

bool checkHeaderKind(PointCloudHeader& header, const std::string& fileName)
{
    const std::string name(header.typeName, strnlen(header.typeName, sizeof(header.typeName)));
    const std::string kind = PointSampleFactory::typeName(int32_t(header.typeId));
    // Without the empty test, a header with no type name and an unknown id, say 11, would match,
    // since both strings are empty.
    if (!kind.empty() && name == kind) {
        return true;
    }
    if (!fileName.empty()) {
        const std::string reason =
            "its type \"" + name + "\" is not that of its type id " + std::to_string(header.typeId);
        logInvalidHeader(fileName, reason.c_str());
    }
    header.contradictory = true;
    header.valid = false;
    return false;
}

bool checkVariableCount(PointCloudHeader& header, const std::string& fileName)
{
    if (header.numVariables > MAX_VARIABLES) {
        char reason[64];
        std::snprintf(reason, sizeof(reason), "numVariables %u above %u", header.numVariables, MAX_VARIABLES);
        logInvalidHeader(fileName, reason);
        header.valid = false;
        return false;
    }
    return true;
}

bool checkHeaderSizes(PointCloudHeader& header, uint64_t bytesAfterHeader, const std::string& fileName)
{
    if (!checkVariableCount(header, fileName)) {
        return false;
    }
    char reason[96];
    for (const VariableRecord& v : header.variables) {
        if (v.count <= MAX_UNCHECKED_COUNT) {
            continue;
        }
        uint64_t perPoint = 0, total = 0;
        // The second product can exceed 64 bits, so overflow counts as not fitting. A count of
        // 20000 with size 4 and 1000 points needs 80000 bytes per point, 80000000 in all, and is
        // refused when fewer follow the header.
        const bool overflow = __builtin_mul_overflow(uint64_t(v.count), uint64_t(v.size), &perPoint) ||
                              __builtin_mul_overflow(perPoint, uint64_t(header.numPoints), &total);
        if (overflow || total > bytesAfterHeader) {
            std::snprintf(reason, sizeof(reason), "dataTypeCount %u above %u does not fit the file", v.count,
                          MAX_UNCHECKED_COUNT);
            logInvalidHeader(fileName, reason);
            header.valid = false;
            return false;
        }
    }
    return header.valid;
}

} // namespace zr
