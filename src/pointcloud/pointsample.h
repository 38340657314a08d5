// The plain point sample, the sample storage of a factory and the factory
// base every sample kind derives from.
#pragma once

#include "platform/alignedblockpool.h"
#include "platform/vec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class PointCloudVisitor;

class PointSample {
public:
    PointSample() : position(0.0f, 0.0f, 0.0f) {}
    PointSample(const PointSample&) = default;
    PointSample& operator=(const PointSample&) = default;
    virtual ~PointSample() = default;

    // Calls the visitor operation of the sample's own kind with the sample:
    // how files read (fill) and write a sample.
    virtual void accept(PointCloudVisitor& visitor);

    Vec3<float> position;
};

// Sample kind ids of factories and files.
enum PointSampleTypeId : int32_t {
    POINT_SAMPLE_BASE = 0,
    POINT_SAMPLE_MOTION_VECTOR = 1,
    POINT_SAMPLE_IRRADIANCE = 2,
    POINT_SAMPLE_OCCLUSION = 3,
    POINT_SAMPLE_PHOTON = 4,
    POINT_SAMPLE_SSS = 5,
    POINT_SAMPLE_WEXEL = 6,
    POINT_SAMPLE_FLOAT_ARRAY = 7,
    POINT_SAMPLE_RGB_ARRAY = 8,
    POINT_SAMPLE_PATH_TRACER = 9,
    POINT_SAMPLE_RADIANCE = 10,
};

// Data type codes of variables: 7 a 4-byte float, 4 a 4-byte integer, 1 a
// byte. Files store the component size, never the code.
enum PointDataType : int32_t {
    POINT_DATA_BYTE = 1,
    POINT_DATA_INT = 4,
    POINT_DATA_FLOAT = 7,
};

// Bytes of one component of a data type code 0 to 8; 0 for other codes.
uint32_t pointDataTypeSize(int32_t code);

// One per-sample variable, in the order in which files hold the fields.
struct VariableDefinition {
    std::string name;
    int32_t dataType;
    uint64_t count;
};

// Bump storage of samples: blocks aligned to 16 bytes, freed all at once.
// Not locked: the owner serialises its use.
class PointSamplePool {
public:
    PointSamplePool() = default;
    ~PointSamplePool() { clear(); }
    PointSamplePool(const PointSamplePool&) = delete;
    PointSamplePool& operator=(const PointSamplePool&) = delete;

    // Memory for one sample of `stride` bytes, opening a new block of
    // `perBlock` slots when none is left. Throws std::bad_alloc when a block
    // cannot be allocated.
    void* take(size_t stride, uint64_t perBlock);
    // Frees every block; the list keeps its capacity.
    void clear();

    uint64_t getRemaining() const { return remaining; }
    size_t getBlockCount() const { return blocks.size(); }

private:
    uint64_t remaining = 0;
    unsigned char* next = nullptr;
    std::vector<void*> blocks; // oldest first
};

// Block slots of the pool rule: as many samples as fit into 64 KiB.
constexpr uint64_t samplesPerBlock(size_t stride) { return 65536 / stride; }

// Makes, copies and owns the samples of one kind and describes the kind's
// variables. The base makes plain samples from its own pool, without a lock:
// base samples are made by one thread at a time.
class PointSampleFactory {
public:
    PointSampleFactory();
    virtual ~PointSampleFactory();
    PointSampleFactory(const PointSampleFactory&) = delete;
    PointSampleFactory& operator=(const PointSampleFactory&) = delete;

    // A new sample with every field copied from `source`, which must be of
    // the factory's kind.
    virtual PointSample* copySample(const PointSample& source);
    // A new sample with every field zero.
    virtual PointSample* createSample();
    // Frees every sample the factory made.
    virtual void clear();

    // The name of a type id, empty for an id without one.
    static std::string typeName(int32_t typeId);

    void addVariableDefinition(const VariableDefinition& definition);

    int32_t getTypeId() const { return typeId; }
    const std::vector<VariableDefinition>& getVariables() const { return variables; }
    // Bytes of one sample in a binary file: size times count over the
    // variables.
    uint64_t getPointSize() const;
    const PointSamplePool& getPool() const { return pool; }

protected:
    PointSamplePool pool;
    int32_t typeId;
    std::vector<VariableDefinition> variables;
};

} // namespace zr
