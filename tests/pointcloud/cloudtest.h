// Shared pieces of the point cloud file tests: a cloud of every kind, filled
// with reproducible values, and the fields of a sample for comparison.
#pragma once

#include "pointcloud/arraysamples.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/samplekinds.h"
#include "xml/xmlnumber.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace cloudtest {

using namespace zr;

using RadianceCloud = KindPointCloud<RadianceSampleFactory>;
using IrradianceCloud = KindPointCloud<IrradianceSampleFactory>;

// A sample's stored fields: floats, face normals (which XML leaves out) and
// integers, in the order the kind lists them.
struct Fields {
    std::vector<float> floats;
    // Kept apart from floats so that a comparison can treat face normals separately. Only kinds 2
    // and 10 put anything here.
    std::vector<float> face;
    std::vector<int64_t> ints;
};

inline void add(std::vector<float>& out, const Vec3<float>& v)
{
    out.insert(out.end(), {v.x, v.y, v.z});
}

// Appends the n floats starting at v. With n of 0 the range is empty and nothing is added, so an
// array sample of size 0 needs no special case.
inline void add(std::vector<float>& out, const float* v, size_t n)
{
    out.insert(out.end(), v, v + n);
}

// Flattens a sample so that two can be compared value by value. typeId picks an unchecked
// static_cast, so it must name the sample's real type. The position comes first for any id; id 0
// and ids without a case yield nothing more.
inline Fields fieldsOf(int32_t typeId, const PointSample& sample)
{
    Fields f;
    add(f.floats, sample.position);
    switch (typeId) {
    case 2: {
        const auto& s = static_cast<const IrradianceSample&>(sample);
        add(f.floats, s.normal);
        add(f.face, s.facenormal);
        add(f.floats, s.irradiance);
        add(f.floats, s.rgrad);
        add(f.floats, s.tgrad);
        f.floats.insert(f.floats.end(), {s.radius, s.time, s.animdist, s.occlusion});
        // Widening to int64_t keeps the sign, so a depth of -128 stays -128.
        f.ints.push_back(s.depth);
        break;
    }
    case 4: {
        const auto& s = static_cast<const PhotonPointSample&>(sample);
        add(f.floats, s.normal);
        add(f.floats, s.incident);
        add(f.floats, s.flux);
        break;
    }
    case 6: {
        const auto& s = static_cast<const WexelPointSample&>(sample);
        add(f.floats, s.normal);
        f.ints.push_back(s.index);
        break;
    }
    case 7: {
        const auto& s = static_cast<const FloatArrayPointSample&>(sample);
        add(f.floats, s.normal);
        add(f.floats, s.values, s.size);
        // The size is stored beside the values, so a change of length shows up even where the
        // arrays are empty.
        f.ints.insert(f.ints.end(), {s.index, s.size});
        break;
    }
    case 8: {
        const auto& s = static_cast<const RGBArrayPointSample&>(sample);
        add(f.floats, s.normal);
        // The channels follow one another whole, not interleaved. With size 5 the sample gives 3 +
        // 3 + 15 = 21 floats.
        add(f.floats, s.rvalues, s.size);
        add(f.floats, s.gvalues, s.size);
        add(f.floats, s.bvalues, s.size);
        f.ints.insert(f.ints.end(), {s.index, s.size});
        break;
    }
    case 9: {
        const auto& s = static_cast<const PathTracerSample&>(sample);
        add(f.floats, s.normal);
        add(f.floats, s.irradiance);
        f.ints.push_back(s.numSamples);
        break;
    }
    case 10: {
        const auto& s = static_cast<const RadianceSample&>(sample);
        add(f.floats, s.normal);
        add(f.face, s.facenormal);
        f.floats.push_back(s.radius);
        add(f.floats, s.ugrad);
        add(f.floats, s.vgrad);
        // Five arrays of 9 make 45 floats. With position, normal, radius, two gradients and
        // occlusion the total is 59, plus 3 in face.
        add(f.floats, s.rvalues, 9);
        add(f.floats, s.gvalues, 9);
        add(f.floats, s.bvalues, 9);
        add(f.floats, s.ugradvalues, 9);
        add(f.floats, s.vgradvalues, 9);
        f.floats.push_back(s.occlusion);
        break;
    }
    default:
        break;
    }
    return f;
}

// Overwrites every stored float of a sample with values from `next` and its
// integers from `nextInt`.
inline void fillSample(int32_t typeId, PointSample& sample, const std::function<float()>& next,
                       const std::function<uint32_t()>& nextInt)
{
    // The three calls are function arguments, and C++ leaves their order open. Which draw lands in
    // x, y or z is therefore up to the compiler.
    auto vec = [&](Vec3<float>& v) { v = Vec3<float>(next(), next(), next()); };
    // Writes into storage the sample already has; nothing is allocated here.
    auto arr = [&](float* v, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            v[i] = next();
        }
    };
    vec(sample.position);
    // The cases mirror those in fieldsOf. A field added to one switch must be added to the other,
    // or it is compared without being filled, or filled without being compared.
    switch (typeId) {
    case 2: {
        auto& s = static_cast<IrradianceSample&>(sample);
        vec(s.normal);
        vec(s.facenormal);
        vec(s.irradiance);
        vec(s.rgrad);
        vec(s.tgrad);
        s.radius = next();
        s.time = next();
        s.animdist = next();
        s.occlusion = next();
        // The cast keeps the low eight bits as a signed value: 0xFFFFFFFF becomes -1 and
        // 0xFFFFFF80 becomes -128.
        s.depth = int8_t(nextInt());
        break;
    }
    case 4: {
        auto& s = static_cast<PhotonPointSample&>(sample);
        vec(s.normal);
        vec(s.incident);
        vec(s.flux);
        break;
    }
    case 6: {
        auto& s = static_cast<WexelPointSample&>(sample);
        vec(s.normal);
        s.index = nextInt();
        break;
    }
    case 7: {
        auto& s = static_cast<FloatArrayPointSample&>(sample);
        vec(s.normal);
        // The size is read, not set: it has to be right already when the sample comes from its
        // factory.
        arr(s.values, s.size);
        s.index = nextInt();
        break;
    }
    case 8: {
        auto& s = static_cast<RGBArrayPointSample&>(sample);
        vec(s.normal);
        arr(s.rvalues, s.size);
        arr(s.gvalues, s.size);
        arr(s.bvalues, s.size);
        s.index = nextInt();
        break;
    }
    case 9: {
        auto& s = static_cast<PathTracerSample&>(sample);
        vec(s.normal);
        vec(s.irradiance);
        s.numSamples = int32_t(nextInt());
        break;
    }
    case 10: {
        auto& s = static_cast<RadianceSample&>(sample);
        vec(s.normal);
        vec(s.facenormal);
        s.radius = next();
        vec(s.ugrad);
        vec(s.vgrad);
        arr(s.rvalues, 9);
        arr(s.gvalues, 9);
        arr(s.bvalues, 9);
        arr(s.ugradvalues, 9);
        arr(s.vgradvalues, 9);
        s.occlusion = next();
        break;
    }
    default:
        break;
    }
}

// One kind of cloud as the round trips use it.
struct Kind {
    std::string label;
    // Must match the samples that the factory of make's cloud creates, because fillSample and
    // fieldsOf cast by it. It is not unique: both floatArray kinds use 7, so the label tells them
    // apart.
    int32_t typeId;
    // Builds a new cloud at each call and hands it to the caller.
    std::function<std::unique_ptr<PointCloud>()> make;
    // Integer values the samples take in turn (indexes, depths, counts).
    std::vector<uint32_t> ints;
};

inline std::vector<Kind> allKinds()
{
    // The pathTracer lambda captures the box by value, since it runs after this function has
    // returned.
    const BoundingBox box(Vec3<float>(-1, -1, -1), Vec3<float>(1, 1, 1));
    // Kinds without integer fields still list one 0, because fillCloud takes a remainder by the
    // list's size. The other lists favour extremes, such as -128 and 127 for the depth.
    return {
        {"point", 0, [] { return std::unique_ptr<PointCloud>(new PointCloud()); }, {0}},
        {"irradiance", 2, [] { return std::unique_ptr<PointCloud>(new IrradianceCloud(nullptr)); },
         {uint32_t(-1), 127, 0, uint32_t(-128)}},
        {"photon", 4, [] { return std::unique_ptr<PointCloud>(new PhotonPointCloud()); }, {0}},
        {"wexel", 6, [] { return std::unique_ptr<PointCloud>(new WexelPointCloud()); }, {0xFFFFFFFFu, 0, 17}},
        {"floatArray5", 7, [] { return std::unique_ptr<PointCloud>(new FloatArrayPointCloud(5)); },
         {0xFFFFFFFFu, 3}},
        {"floatArray0", 7, [] { return std::unique_ptr<PointCloud>(new FloatArrayPointCloud(0)); },
         {0xFFFFFFFFu, 3}},
        {"rgbArray5", 8, [] { return std::unique_ptr<PointCloud>(new RGBArrayPointCloud(5)); }, {0xFFFFFFFFu, 9}},
        {"pathTracer", 9, [box] { return std::unique_ptr<PointCloud>(new PathTracerPointCloud(box)); },
         {0, 12345, 0x7FFFFFFFu}},
        {"radiance", 10, [] { return std::unique_ptr<PointCloud>(new RadianceCloud(nullptr)); }, {0}},
    };
}

// Fills `cloud` with `count` samples of reproducible values.
inline void fillCloud(const Kind& kind, PointCloud& cloud, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    // The generator's sequence is fixed by the standard, but the mapping to floats is the
    // library's own. A seed thus repeats its values within one build, not necessarily across
    // standard libraries.
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    size_t nextIndex = 0;
    const auto next = [&] { return value(rng); };
    // The counter runs on across samples. A wexel cloud gets 0xFFFFFFFF, 0, 17, then 0xFFFFFFFF
    // again.
    const auto nextInt = [&] { return kind.ints[nextIndex++ % kind.ints.size()]; };
    for (int i = 0; i < count; ++i) {
        PointSample* s = cloud.getFactory().createSample();
        // Filled before it is added, so that the cloud sees the final position when it takes the
        // sample in.
        fillSample(kind.typeId, *s, next, nextInt);
        cloud.addSample(s);
    }
    // Arbitrary numbers, not a meaningful transform. They are drawn after the samples, so they
    // depend on count as well as on seed.
    for (int i = 0; i < 16; ++i) {
        cloud.objectToWorld.m[i] = value(rng);
    }
}

// A float as six significant digits bring it back.
inline float sixDigits(float v)
{
    float out = 0.0f;
    // Goes through the real writer and reader instead of rounding by arithmetic, so the expected
    // value has the same rounding as the text: 123.456789 comes back as 123.457.
    readFloatText(floatText(v, FloatTextStyle::SixDigits), out);
    return out;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal; here they differ. A NaN matches itself if
// its bits are the same.
inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

} // namespace cloudtest
