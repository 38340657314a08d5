// The environment shaders and the placeholder surface shader.
#include "shadingtest.h"

#include "shading/dummysurfaceshader.h"
#include "shading/environmentshaders.h"
#include "texture/texture.h"

#include <cmath>

namespace {

using namespace shadingtest;

// Records the last lookup and answers a fixed texel.
class RecordingTexture : public ZRTexture {
public:
    // The method is const, so the record goes into mutable fields. They keep the latest call's
    // values, so read them right after the shade being checked.
    Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx, const Vec2<float>& dTdy) const override
    {
        lastUV = uv;
        lastDx = dTdx;
        lastDy = dTdy;
        return texel;
    }
    bool getMinMax(const Vec2<float>&, const Vec2<float>&, float&, float&, bool) const override { return false; }
    Vec2<int> getResolution() const override { return Vec2<int>(4, 2); }
    bool isHDR() const override { return hdr; }

    Color texel = Color(0.5f, 0.25f, 1.0f, 0.75f);
    // ImageFilterWidthAlphaAndGamma flips this after its shaders are built and expects another
    // colour, so the shader has to ask isHDR() when it shades, not once at construction.
    bool hdr = false;
    mutable Vec2<float> lastUV{0.0f, 0.0f};
    mutable Vec2<float> lastDx{0.0f, 0.0f};
    mutable Vec2<float> lastDy{0.0f, 0.0f};
};

// Shades a ray from the origin with neither a hit nor a render pass in the context. The weight
// travels in ray.weight1, so the result is the environment's colour times that weight, alpha
// included.
Color shadeAlong(const EnvironmentShaderInterface& shader, const Vec3<float>& d, uint8_t type = RAY_PRIMARY,
    const Color& weight = Color::WHITE)
{
    Ray ray = makeRay(Vec3<float>(0.0f, 0.0f, 0.0f), d, type);
    ray.weight1 = weight;
    ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    return shader.shade(out, context);
}

TEST(EnvironmentShaders, GradientBlendsUpperAndLower)
{
    const GradientEnvironmentShader sky(Color(1, 0, 0, 1), Color(0, 0, 1, 1), 1.0f, "sky");
    expectColor(shadeAlong(sky, Vec3<float>(0, 1, 0)), 1, 0, 0, 1);
    expectColor(shadeAlong(sky, Vec3<float>(0, -1, 0)), 0, 0, 1, 1);
    // At the horizon each end colour counts for a quarter: red and blue come to 0.25, and alpha, 1
    // in both, to 0.25 + 0.25 = 0.5.
    expectColor(shadeAlong(sky, Vec3<float>(1, 0, 0)), 0.25f, 0, 0.25f, 0.5f);
    expectColor(shadeAlong(sky, Vec3<float>(0, 1, 0), RAY_PRIMARY, Color(0.5f, 1, 1, 0.5f)), 0.5f, 0, 0, 0.5f);
}

TEST(EnvironmentShaders, ConstantIsGammaCorrectedOnceWithoutAlpha)
{
    // Gamma 0.5 raises the colour to the power 1 / 0.5 = 2, so 0.5 becomes 0.25 in the constructor
    // while alpha stays 0.5. A second correction in shade would turn 0.25 into 0.0625.
    const ConstantEnvironmentShader constant(grey(0.5f, 0.5f), 0.5f, "constant");
    expectColor(constant.colour, 0.25f, 0.25f, 0.25f, 0.5f);
    expectColor(shadeAlong(constant, Vec3<float>(0, 0, 1), RAY_PRIMARY, Color(1, 2, 4, 2)), 0.25f, 0.5f, 1.0f, 1.0f);
}

TEST(EnvironmentShaders, ImageLooksUpLatitudeAndLongitude)
{
    RecordingTexture texture;
    // The two shaders differ in the flag alone: with it v runs from 0 to 1 along y, without it
    // along z.
    const IBLEnvironmentShader remapped(&texture, true, 0.0f, 0.001f, "ibl", 1.0f);
    const IBLEnvironmentShader plain(&texture, false, 0.0f, 0.001f, "ibl", 1.0f);
    const struct {
        const IBLEnvironmentShader* shader;
        Vec3<float> direction;
        float v;
    } rows[] = {
        {&remapped, {0, 1, 0}, 1.0f},
        {&remapped, {0, -1, 0}, 0.0f},
        {&remapped, {1, 0, 0}, 0.5f},
        {&plain, {0, 0, 1}, 1.0f},
        {&plain, {0, 0, -1}, 0.0f},
        {&plain, {0, 1, 0}, 0.5f},
    };
    for (const auto& row : rows) {
        float u, v;
        row.shader->directionToUV(row.direction, u, v);
        EXPECT_NEAR(v, row.v, 1e-6f) << row.direction.x << " " << row.direction.y << " " << row.direction.z;
        EXPECT_TRUE(std::isfinite(u)); // the poles clamp instead of dividing 0 by 0
    }
    // A quarter turn shifts u by -0.25.
    const IBLEnvironmentShader turned(&texture, true, 90.0f, 0.001f, "ibl", 1.0f);
    // The raw u values are compared without wrapping, so a new direction must not cross the seam
    // between the two shaders. The turn leaves latitude alone, hence the exact match of v.
    for (const Vec3<float>& d : {Vec3<float>(1, 0, 0), Vec3<float>(0.6f, 0.0f, -0.8f), Vec3<float>(-0.6f, 0.0f, 0.8f)}) {
        float u0, v0, u1, v1;
        remapped.directionToUV(d, u0, v0);
        turned.directionToUV(d, u1, v1);
        EXPECT_NEAR(u1, u0 - 0.25f, 1e-6f);
        EXPECT_EQ(v1, v0);
    }
}

TEST(EnvironmentShaders, ImageFilterWidthAlphaAndGamma)
{
    RecordingTexture texture;
    const IBLEnvironmentShader ibl(&texture, true, 0.0f, 0.001f, "ibl", 0.5f);
    Color c = shadeAlong(ibl, Vec3<float>(0, 1, 0), RAY_FINAL_GATHER, Color(1, 1, 0.5f, 1));
    // A final gather ray raises a narrower filter to 0.005; the 0.02 of the blurred shader below
    // is already wider and stays. A primary ray keeps 0.001.
    EXPECT_EQ(texture.lastDx.x, 0.005f);
    EXPECT_EQ(texture.lastDy.y, 0.005f);
    expectColor(c, 0.25f, 0.0625f, 0.5f, 0.0f); // 8-bit texels squared, alpha always 0
    shadeAlong(ibl, Vec3<float>(0, 1, 0), RAY_PRIMARY);
    EXPECT_EQ(texture.lastDx.x, 0.001f);
    const IBLEnvironmentShader blurred(&texture, true, 0.0f, 0.02f, "ibl", 0.5f);
    shadeAlong(blurred, Vec3<float>(0, 1, 0), RAY_FINAL_GATHER);
    EXPECT_EQ(texture.lastDx.x, 0.02f);
    texture.hdr = true;
    // HDR texels skip the gamma step and come back as stored, but the texel's alpha of 0.75 is
    // still replaced by 0.
    expectColor(shadeAlong(ibl, Vec3<float>(0, 1, 0)), 0.5f, 0.25f, 1.0f, 0.0f);
    const IBLEnvironmentShader empty(nullptr, true, 0.0f, 0.001f, "ibl", 1.0f);
    expectColor(shadeAlong(empty, Vec3<float>(0, 1, 0)), 0, 0, 0, 0);
}

TEST(EnvironmentShaders, DummySurfaceIsOpaqueBlack)
{
    DummySurfaceShader dummy("dummySurfaceShader", new ShadingSampleInterface());
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1));
    ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    dummy.shade(context, out);
    expectColor(out, 0, 0, 0, 1);
    dummy.getTransparency(context, out);
    expectColor(out, 0, 0, 0, 1);
    dummy.shadeShadow(context, out);
    expectColor(out, 0, 0, 0, 1);
    EXPECT_EQ(dummy.createUVOverride({"uv"}), nullptr);
}

} // namespace
