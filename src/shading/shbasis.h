// Basis functions over directions: real spherical harmonics of up to eleven
// bands, the polynomial texture map basis, the rotation and irradiance of
// three-band SH. Coefficient order: band l, then m from -l to l, index
// l l + l + m. Pure functions on caller-owned arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zr {

// The most bands the tables cover; larger counts count as this.
constexpr uint32_t SH_MAX_BANDS = 11;

// out = the n x n basis values at (phi, theta); `signless` drops the
// Condon-Shortley phase.
void evalSHBands(std::vector<float>& out, float phi, float theta, uint32_t bands, bool signless);
// The same for a unit direction (theta from +z, phi from +x towards +y).
void evalSHBasisDirection(std::vector<float>& out, const float direction[3], uint32_t bands, bool signless);
// u u, v v, u v, u, v, 1.
void evalPTMBasis(std::vector<float>& out, float u, float v);
// Sum of products over the shorter length, in eight-wide blocks.
float dotFloatVectors(const std::vector<float>& a, const std::vector<float>& b);
float dotFloatVectors(const float* a, const float* b, size_t n);
// Rotates three channels of nine coefficients by the transpose of the row-
// major 3x3 `m`: a lobe around d ends up around M^T d. Inputs are copied
// first, so they may alias the outputs.
void rotateSH3(float* outR, float* outG, float* outB, const float* inR, const float* inG, const float* inB,
    const float m[9]);
// Irradiance of three-band SH radiance at a normal.
void shIrradiance(float out[3], const float normal[3], const float* red, const float* green, const float* blue);

} // namespace zr
