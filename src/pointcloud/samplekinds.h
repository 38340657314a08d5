// The sample kinds of fixed records (radiance, photon, Wexel), their
// factories and clouds, and the motion-vector record that only the files
// know.
#pragma once

#include "pointcloud/fixedkindfactory.h"
#include "pointcloud/pointcloud.h"

#include <vector>

namespace zr {

class RadianceSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override;

    Vec3<float> normal{0.0f, 0.0f, 0.0f};
    Vec3<float> facenormal{0.0f, 0.0f, 0.0f}; // the frame's normal axis
    float radius = 0.0f;
    Vec3<float> ugrad{0.0f, 0.0f, 0.0f}; // the frame's first axis
    Vec3<float> vgrad{0.0f, 0.0f, 0.0f}; // the frame's second axis
    // Nine spherical-harmonic coefficients per channel, in the sample's frame.
    float rvalues[9] = {};
    float gvalues[9] = {};
    float bvalues[9] = {};
    // Change of each coefficient per unit along ugrad and vgrad.
    float ugradvalues[9] = {};
    float vgradvalues[9] = {};
    float occlusion = 0.0f;
};

class PhotonPointSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override;

    Vec3<float> normal{0.0f, 0.0f, 0.0f};
    Vec3<float> incident{0.0f, 0.0f, 0.0f};
    Vec3<float> flux{0.0f, 0.0f, 0.0f}; // r, g, b
};

class WexelPointSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override;

    uint32_t index = 0;
    Vec3<float> normal{0.0f, 0.0f, 0.0f};
};

// A position with a list of motion vectors; files carry only the first.
// No factory makes it.
class MotionVectorSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override;

    std::vector<Vec3<float>> motionVectors;
};

class RadianceSampleFactory : public FixedKindFactory<RadianceSample> {
public:
    RadianceSampleFactory();
};

class PhotonPointSampleFactory : public FixedKindFactory<PhotonPointSample> {
public:
    PhotonPointSampleFactory();
};

class WexelPointSampleFactory : public FixedKindFactory<WexelPointSample> {
public:
    WexelPointSampleFactory();
};

class WexelPointCloud : public KindPointCloud<WexelPointSampleFactory> {
public:
    explicit WexelPointCloud(ZRRWLock* lock = nullptr) : KindPointCloud(lock) {}
    explicit WexelPointCloud(const BoundingBox& bounds, ZRRWLock* lock = nullptr) : KindPointCloud(bounds, lock) {}

    using PointCloud::addSample;
    // Makes a sample with the kind's factory and adds it.
    void addSample(const Vec3<float>& position, uint32_t index, const Vec3<float>& normal);
};

class PhotonPointCloud : public KindPointCloud<PhotonPointSampleFactory> {
public:
    explicit PhotonPointCloud(ZRRWLock* lock = nullptr) : KindPointCloud(lock) {}
    explicit PhotonPointCloud(const BoundingBox& bounds, ZRRWLock* lock = nullptr) : KindPointCloud(bounds, lock) {}
};

} // namespace zr
