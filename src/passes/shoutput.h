// The spherical-harmonics output shared by the illumination passes of point
// cloud bakes: three bands per colour channel of the light at a point, the
// indirect part from a gather fitted by least squares (or the radiance
// cache), the direct part projected light by light.
#pragma once

#include "platform/densematrix.h"
#include "shading/gatherparameters.h"
#include "tilerender/outputmapper.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zr {

class GISettingsBase;
class IntersectionExtraDataRegistry;
class LightSource;
class ShaderContext;

struct PassOutputMode {
    enum Value : uint32_t {
        Standard = 0,
        SphericalHarmonics = 2,
    };
};

// Coefficients per channel: three bands.
constexpr uint32_t SH_COEFFICIENTS = 9;
// Floats of one SH result: red, then green, then blue coefficients.
constexpr uint32_t SH_RESULT_FLOATS = 3 * SH_COEFFICIENTS;
// 16 pi / 17 as a float: scales a light's SH projection.
constexpr float SH_DIRECT_SCALE = 2.956793f;

// The SH state of an illumination pass.
struct SHWideOutput {
    GatherParameters gather;
    bool useRadianceCache = false;
    // 9 rows, one column per gather cell; empty in the standard mode.
    DenseMatrix shFitMatrix;
};

// Sets the gather up for SH (indirect samples, world space, 700 to 1000
// samples), decides on the radiance cache, fits the matrix over the cells
// of a sample set seeded with the generator's default seed, and makes the mapper and slot of
// `floatCount` floats, the wide output of `baseName` (a pass's or
// component's name).
void setupSHWideOutput(SHWideOutput& sh, const std::string& baseName, uint32_t floatCount,
    const GISettingsBase& giSettings, IntersectionExtraDataRegistry& registry, std::set<std::string>& extraDataNames,
    std::unique_ptr<WideOutputMapper>& mapper, std::unique_ptr<WideOutputSlot>& slot);

// The name of a pass's wide output: the pass's name, then "WideOutput".
std::string wideOutputName(const std::string& passName);

// Writes the indirect light's coefficients (SH_RESULT_FLOATS) into `out`:
// a gather projected through the fit matrix, or the radiance cache's
// coefficients times pi.
void indirectSH(ShaderContext& context, const SHWideOutput& sh, float* out);

// Adds the SH projection of one light's direct light at P to `out`
// (SH_RESULT_FLOATS). `basis` is scratch space.
void addDirectSH(LightSource& light, ShaderContext& context, const Vec3<float>& P, std::vector<float>& basis,
    float* out);

} // namespace zr
