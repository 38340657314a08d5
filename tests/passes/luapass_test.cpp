// The Lua pass: its set-up from a script, bset, evaluation of samples, the
// script functions over samples, frame, point and lights, hostile scripts on
// several threads, aborts and the pool of script states.
#include "luapasstest.h"

#include "platform/inputfile.h"
#include "platform/programerrors.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace luapasstest;

// Counts occurrences that do not overlap, resuming after each match. `line` must not be empty: the
// search would then find the same position again and never end.
size_t countOf(const std::string& text, const std::string& line)
{
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
        ++count;
    }
    return count;
}

// A valid bake() returning as many values as the default output size of 4, for tests concerned
// with the set-up alone. It starts with a newline so that it can be appended directly to other
// source.
const char* const BAKE4 = "\nfunction bake() return {0, 0, 0, 0} end\n";

TEST(LuaPassTest, BsetStoresOrRefusesSettings)
{
    // Each check reads the settings after setup() has run. A refused value leaves the default in
    // place, so those rows compare with defaults: 180 degrees stored as pi, 2 bands, 128 and 256
    // samples, output size 4. Accepted numbers are cut to whole ones, 10.9 bands becoming 10. NaN
    // and 1e300 must be refused before they become integers, because C++ leaves such a conversion
    // undefined.
    const struct {
        const char* calls;
        const char* line;
        std::function<bool(const LuaPassSettings&)> check;
    } cases[] = {
        {"bset('gather.coneangle', 90)", "", [](const LuaPassSettings& s) { return s.coneAngle == 1.5707964f; }},
        {"bset('gather.coneangle', 400)", "[ERROR]    gather.coneangle out of range [0,360]\n",
         [](const LuaPassSettings& s) { return s.coneAngle == 3.1415927f; }},
        {"bset('gather.coneangle', 0/0)", "[ERROR]    gather.coneangle out of range [0,360]\n",
         [](const LuaPassSettings& s) { return s.coneAngle == 3.1415927f; }},
        {"bset('basis.sh.bands', 0)", "[ERROR]    basis.sh.bands out of range [1,10]\n",
         [](const LuaPassSettings& s) { return s.shBands == 2; }},
        {"bset('basis.sh.bands', -1)", "[ERROR]    basis.sh.bands out of range [1,10]\n",
         [](const LuaPassSettings& s) { return s.shBands == 2; }},
        {"bset('basis.sh.bands', 10.9)", "", [](const LuaPassSettings& s) { return s.shBands == 10; }},
        {"bset('gather.minsamples', '64')", "", [](const LuaPassSettings& s) { return s.gather.minSamples == 64; }},
        {"bset('gather.minsamples', 0)", "[ERROR]    gather.minsamples out of range [1,524287]\n",
         [](const LuaPassSettings& s) { return s.gather.minSamples == 128; }},
        {"bset('gather.maxsamples', 524288)", "[ERROR]    gather.maxsamples out of range [1,524287]\n",
         [](const LuaPassSettings& s) { return s.gather.maxSamples == 256; }},
        {"bset('gather.maxsamples', 0/0)", "[ERROR]    gather.maxsamples out of range [1,524287]\n",
         [](const LuaPassSettings& s) { return s.gather.maxSamples == 256; }},
        {"bset('output.size', 0)", "[ERROR]    output.size out of range [1,1024]\n",
         [](const LuaPassSettings& s) { return s.outputSize == 4; }},
        {"bset('output.size', 1e300)", "[ERROR]    output.size out of range [1,1024]\n",
         [](const LuaPassSettings& s) { return s.outputSize == 4; }},
        {"bset('output.size', -1e300)", "[ERROR]    output.size out of range [1,1024]\n",
         [](const LuaPassSettings& s) { return s.outputSize == 4; }},
        {"bset('output.size', 12)", "", [](const LuaPassSettings& s) { return s.outputSize == 12; }},
        {"bset('gather.clamp', 1)", "[ERROR]    gather.clamp must be boolean\n",
         [](const LuaPassSettings& s) { return !s.gather.clamp; }},
        {"bset('gather.clamp', true)", "", [](const LuaPassSettings& s) { return s.gather.clamp; }},
        {"bset('gather.minsamples', true)", "[ERROR]    gather.minsamples must be number\n",
         [](const LuaPassSettings& s) { return s.gather.minSamples == 128; }},
        {"bset('gather.space', {})", "[ERROR]    gather.space must be string\n",
         [](const LuaPassSettings& s) { return s.gather.space == 2; }},
        {"bset('Gather.clamp', true)", "[ERROR]    Lua pass, bset: unknown setting Gather.clamp\n",
         [](const LuaPassSettings& s) { return !s.gather.clamp; }},
        {"bset({}, 1)", "[ERROR]    Lua pass, bset: argument 1 type error. Use bset(<string>, <->)\n",
         [](const LuaPassSettings&) { return true; }},
        {"bset('gather.sampletype', 'none') bset('gather.sampletype', 'occ')", "",
         [](const LuaPassSettings& s) { return !s.gatherEnabled && s.gather.sampleType == 0; }},
        {"bset('gather.sampletype', 'indirect illumination')", "",
         [](const LuaPassSettings& s) { return s.gatherEnabled && s.gather.sampleType == 1; }},
        {"bset('gather.sampletype', 5)", "[ERROR]    unknown gather.sampletype\n",
         [](const LuaPassSettings& s) { return s.gather.sampleType == 3; }},
        {"bset('gather.space', 'ws')", "", [](const LuaPassSettings& s) { return s.gather.space == 0; }},
        {"bset('gather.space', 'tangent')", "[ERROR]    unknown gather.space\n",
         [](const LuaPassSettings& s) { return s.gather.space == 2; }},
        {"bset('gather.distribution', 'cosine weighted')", "",
         [](const LuaPassSettings& s) { return s.distribution == 0; }},
        {"bset('gather.distribution', 'x')", "[ERROR]    unknown gather.distribution\n",
         [](const LuaPassSettings& s) { return s.distribution == 1; }},
        {"bset('basis.type', 'ptm')", "", [](const LuaPassSettings& s) { return s.basisType == 1; }},
        {"bset('basis.type', 'SH')", "[ERROR]    unknown basis.type\n",
         [](const LuaPassSettings& s) { return s.basisType == 0; }},
        {"bset('gather.maxraylength', 5)", "", [](const LuaPassSettings& s) { return s.gather.maxRayLength == 5.0f; }},
        {"bset('basis.rgb', true) bset('basis.sh.signless', false)", "",
         [](const LuaPassSettings& s) { return s.basisRgb && !s.shSignless; }},
        {"assert(bset('output.size', 8) == 8)", "", [](const LuaPassSettings& s) { return s.outputSize == 8; }},
        {"bset('gather.useRadianceCache', true)",
         "[INFO]     Lua pass: Enabled Radiance Cache without a compatible setup\n"
         "[INFO]     Lua pass: Make sure you use SH as basis and Final Gather as Primary GI\n"
         "[INFO]     Lua pass: Make sure that Final Gather \"Use Cache\" is set to \"Radiance SH\"\n",
         [](const LuaPassSettings& s) { return !s.useRadianceCache; }},
    };
    // Each row gets its own floor and pass, so no setting carries over from an earlier row. Some
    // rows show rules that are easy to miss: names are case-sensitive, a number is accepted where
    // a string is wanted (5 is an unknown sample type, not a wrong type), and a later sample type
    // does not switch the gather back on after 'none'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls);
        LuaFloor floor;
        zrtest::StdoutCapture capture;
        std::unique_ptr<LuaPass> pass = floor.make(std::string("function setup() ") + c.calls + " end" + BAKE4);
        const std::string printed = capture.text();
        // An empty `line` is found in any text, so for accepted values the check on the settings
        // carries the test.
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        // A refused setting is logged, not raised: setup() continues with its next statement.
        EXPECT_EQ(printed.find("LUA error"), std::string::npos) << printed;
        EXPECT_TRUE(c.check(pass->getSettings()));
    }
}

TEST(LuaPassTest, SetUpOutcomes)
{
    zrtest::TempDir dir;
    // What decides `fails` is whether the pass can still bake. A refused bset alone does not fail
    // the set-up, but an error raised by setup() does, also when it follows such a refusal. bake()
    // may be left out once a basis is chosen, as the row whose basis() calls getSampleCount shows.
    // Two equal basis functions, or five functions over two samples, give a fit without a unique
    // solution and are refused. The row where basis() tests z relies on its being called for
    // several directions.
    const struct {
        const char* label;
        std::string source;
        bool fails;
        std::vector<std::string> lines;
    } cases[] = {
        {"no setup", BAKE4, false, {"[INFO]     Lua pass: setup function not found, using default settings\n"}},
        {"setup", std::string("function setup() end") + BAKE4, false, {"[INFO]     Lua pass: executing setup\n"}},
        {"setup raising", std::string("function setup() error('s') end") + BAKE4, true,
         {"LUA error running function: ", "[ERROR]    Lua pass: setup() failed: "}},
        {"setup raising a table", std::string("function setup() error({}) end") + BAKE4, true,
         {"[ERROR]    Lua pass: setup() failed: (error object is not a string)\n"}},
        {"setup raising after a refused bset",
         std::string("function setup() bset('output.size', 0) error('late', 0) end") + BAKE4, true,
         {"[ERROR]    output.size out of range [1,1024]\n", "[ERROR]    Lua pass: setup() failed: late\n"}},
        {"setup with a refused bset", std::string("function setup() bset('output.size', 0) end") + BAKE4, false,
         {"[ERROR]    output.size out of range [1,1024]\n", "[INFO]     Lua pass: executing setup\n"}},
        {"setup raised by a raising globals table",
         std::string("setmetatable(_G, {__index = function() error('g', 0) end})") + BAKE4, true,
         {"[ERROR]    Lua pass: setup() failed: g\n"}},
        {"no bake", "function setup() end", true,
         {"[ERROR]    Lua pass: function bake() not found (must be present for custom bake).\n"}},
        {"binary chunk", "\x1bLua", true,
         {"binary chunks are not accepted\n", "[ERROR]    Failed to load lua script ",
          "[ERROR]    Lua pass: function bake() not found (must be present for custom bake).\n"}},
        {"basis without samples", "function setup() bset('gather.sampletype', 'n') bset('basis.type', 'sh') end", true,
         {"[ERROR]    Lua pass: basis must be set to \"none\" if sample type is \"none\".\n"}},
        {"custom basis without basis()", std::string("function setup() bset('basis.type', 'c') end") + BAKE4, true,
         {"[ERROR]    Lua pass: function basis() not found.\n"}},
        {"basis() of equal functions", "function setup() bset('basis.type', 'custom') end\n"
                                       "function basis(x, y, z) return {1, 1} end", true,
         {"[ERROR]    Lua pass: cannot fit the basis to the gather samples\n"}},
        {"more basis functions than samples",
         "function setup() bset('basis.type', 'custom') bset('gather.minsamples', 2) end\n"
         "function basis(x, y, z) return {1, x, y, z, x * y} end", true,
         {"[ERROR]    Lua pass: cannot fit the basis to the gather samples\n"}},
        {"basis() of varying size", "function setup() bset('basis.type', 'custom') end\n"
                                    "function basis(x, y, z) if z > 0.5 then return {1, z} end return {1} end", true,
         {"[ERROR]    Lua pass: error in basis function, returned array must have fixed size\n"}},
        {"basis() raising", "function setup() bset('basis.type', 'custom') end\n"
                            "function basis() error('b') end", true,
         {"[ERROR]    Lua pass, baking() function: error in basis function. \n"}},
        {"basis() of a bad table", "function setup() bset('basis.type', 'custom') end\n"
                                   "function basis() return {x = 1} end", true,
         {"[ERROR]    Lua pass, baking() function: error in basis function. Table key not integer number\n"}},
        {"basis() calling a bake function",
         "function setup() bset('basis.type', 'custom') end\n"
         "function basis(x, y, z) getSampleCount() return {1, x, y, z} end", false,
         {"[ERROR]    Lua pass, getSampleCount: must be called from within bake function\n"}},
        {"raising globals table", std::string("setmetatable(_G, {__index = function() error('x') end})\n"
                                              "function setup() end") + BAKE4, false,
         {"[INFO]     Lua pass: executing setup\n", "LUA error running function: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LuaFloor floor;
        zrtest::StdoutCapture capture;
        std::unique_ptr<LuaPass> pass = floor.make(c.source);
        const std::string printed = capture.text();
        // The two flags are separate: a failed set-up is reported by setupFailed() alone, as
        // nothing has been rendered yet.
        EXPECT_EQ(pass->setupFailed(), c.fails) << printed;
        EXPECT_FALSE(pass->disabledWhileRendering());
        // The lines are searched one by one, so neither their order nor other output between them
        // matters.
        for (const std::string& line : c.lines) {
            EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
        }
        // Made whether or not the set-up succeeded.
        ASSERT_NE(pass->getWideOutputMapper(), nullptr);
        // The mapper must have the size finally in force. After a refused bset('output.size', 0)
        // that is still 4.
        EXPECT_EQ(pass->getWideOutputMapper()->getSize(), pass->getSettings().outputSize);
        EXPECT_EQ(pass->name, "tpLua");
    }
}

// A script whose name came to hold another file, a link or nothing after
// the run checked it ends the set-up with that reason and its error number,
// which the run ends with: it is no script without a bake function.
TEST(LuaPassTest, AScriptReplacedAfterItsCheckEndsTheSetUpWithThatReason)
{
    const std::vector<zrtest::Replacement> replacements = zrtest::replacementsOf("other.lua", BAKE4);
    for (const auto& replacement : replacements) {
        SCOPED_TRACE(replacement.name);
        zrtest::TempDir dir;
        const std::string path = dir.write("pass.lua", BAKE4);
        // The check has to come before the replacement, since the later read is judged against the
        // file seen here.
        ASSERT_EQ(zr::checkInput(path), 0);
        replacement.replace(dir, path);
        LuaFloor floor;
        zrtest::StdoutCapture capture;
        // Built directly, because floor.make takes script source, while this test needs the pass
        // to open the path that was checked and then replaced.
        std::unique_ptr<LuaPass> pass(new LuaPass(path, false, floor.registry, floor.giSettings, nullptr));
        const std::string printed = capture.text();
        EXPECT_TRUE(pass->setupFailed());
        // The reason is kept as an error number beside the printed text, so a caller can end the
        // run with it.
        EXPECT_EQ(pass->scriptReadError(), zr::INPUT_REPLACED);
        EXPECT_NE(printed.find("[ERROR]    Could not read lua script " + path + ": it was replaced after the run "
                               "checked it\n"),
            std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("function bake() not found"), std::string::npos) << printed;
    }
}

TEST(LuaPassTest, RadianceCacheSetUp)
{
    // Both angles end as 360 degrees, stored as 2 pi. Only the one that was not 180 is worth a
    // message, which `angleLine` records.
    const struct {
        float degrees;
        bool angleLine;
    } cases[] = {{90.0f, true}, {180.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        LuaFloor floor;
        // These three settings have to be in place before the pass is made, since setup() checks
        // them when the cache is requested. With the defaults the request is turned down, as the
        // last row of the bset test shows.
        floor.giSettings.enableGI.value = true;
        floor.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
        floor.giSettings.fgUseCache.setValue(FinalGatherCacheType::RadianceSH);
        zrtest::StdoutCapture capture;
        // Four bands are requested but the cache allows three, so the set-up lowers the number and
        // says so. Three bands have 3 * 3 = 9 coefficients, which is why the output size is 9.
        std::unique_ptr<LuaPass> pass = floor.make(
            "function setup() bset('gather.useRadianceCache', true) bset('basis.type', 'sh') bset('basis.sh.bands', 4) "
            "bset('gather.coneangle', " + std::to_string(c.degrees) + ") bset('output.size', 9) end");
        const std::string printed = capture.text();
        const LuaPassSettings& s = pass->getSettings();
        EXPECT_TRUE(s.useRadianceCache);
        EXPECT_EQ(s.shBands, 3u);
        EXPECT_EQ(s.coneAngle, 6.2831855f);
        EXPECT_TRUE(s.gather.useHorizonColor);
        EXPECT_NE(printed.find("Lua pass: Using Radiance Cache for Lua pass."), std::string::npos);
        EXPECT_NE(printed.find("Lua pass: Using more than 3 bands with Radiance Cache"), std::string::npos);
        EXPECT_EQ(printed.find("Lua pass: Using non 180 degrees cone angle") != std::string::npos, c.angleLine);

        // Without bake() the cache's coefficients times pi, luminance first.
        floor.world.gi.radianceSH0 = Color(1.0f, 2.0f, 3.0f, 1.0f);
        floor.world.build();
        const SampleResult r = floor.sample(*pass);
        ASSERT_EQ(r.wide.size(), 9u);
        // The colour (1, 2, 3) has the luminance 0.299 + 1.174 + 0.342 = 1.815, and times pi that
        // is about 5.702.
        EXPECT_NEAR(r.wide[0], (0.299f + 2 * 0.587f + 3 * 0.114f) * 3.14159265f, 1e-5f);
        EXPECT_FALSE(pass->disabledWhileRendering());
    }
}

TEST(LuaPassTest, EvaluatesSamples)
{
    // Without a gather the sample functions still answer: getSampleCount returns the configured
    // minimum, and the third gather vector is the floor's normal (0, 1, 0). The last script
    // overwrites the global `listate` with a vec3; the functions must not depend on that global,
    // so 12 still comes back.
    const struct {
        const char* label;
        std::string source;
        std::vector<float> wide;
    } cases[] = {
        {"bake() values", "function bake() return {1, 2, 3, 4} end", {1, 2, 3, 4}},
        {"holes are zeros", "function setup() bset('output.size', 3) end function bake() return {[1] = 1, [3] = 3} end",
         {1, 0, 3}},
        {"frame without a gather",
         "function setup() bset('gather.sampletype', 'none') end\n"
         "function bake() local z = getGatherSpaceVector(3) return {getSampleCount() > 0 and 1 or 0, getX(z), getY(z), "
         "getZ(z)} end",
         {1, 0, 1, 0}},
        {"state kept away from scripts",
         "listate = vec3(1, 2, 3)\n"
         "function setup() bset('gather.sampletype', 'none') bset('gather.minsamples', 12) end\n"
         "function bake() return {getSampleCount(), 0, 0, 0} end",
         {12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LuaFloor floor;
        floor.world.build();
        std::unique_ptr<LuaPass> pass = floor.make(c.source);
        ASSERT_FALSE(pass->setupFailed());
        const SampleResult r = floor.sample(*pass);
        // A primary ray gets opaque red whether or not the bake succeeded. The result itself is in
        // `wide`, and failures show in the pass's flag.
        expectColor(r.colour, 1, 0, 0, 1);
        EXPECT_EQ(r.wide, c.wide);
        EXPECT_FALSE(pass->disabledWhileRendering());
    }
}

TEST(LuaPassTest, BasisCoefficientsWithoutBake)
{
    // With no bake() the coefficients themselves are the output. Two SH bands give 2 * 2 = 4
    // values, and three colour channels make that 12; PTM has 6 per channel. In the last row three
    // bands need 9 values in an output of 4, which is an error and disables the pass.
    const struct {
        const char* settings;
        uint32_t size;
        bool fits;
    } cases[] = {
        {"bset('basis.type', 'sh')", 4, true},
        {"bset('basis.type', 'sh') bset('basis.rgb', true) bset('output.size', 12)", 12, true},
        {"bset('basis.type', 'ptm') bset('output.size', 6)", 6, true},
        // Six coefficients per channel in an output of 8: what fits is kept.
        {"bset('basis.type', 'ptm') bset('basis.rgb', true) bset('output.size', 8)", 8, true},
        {"bset('basis.type', 'sh') bset('basis.sh.bands', 3)", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        LuaFloor floor;
        floor.addLights();
        floor.world.build();
        std::unique_ptr<LuaPass> pass =
            floor.make(std::string("function setup() bset('gather.sampletype', 'ddyni') bset('gather.minsamples', 64) ") +
                c.settings + " end");
        // The mismatch between output and basis size is not noticed during the set-up. It shows
        // only when the first sample is stored.
        ASSERT_FALSE(pass->setupFailed());
        zrtest::StdoutCapture capture;
        const SampleResult r = floor.sample(*pass);
        const std::string printed = capture.text();
        ASSERT_EQ(r.wide.size(), c.size);
        EXPECT_EQ(pass->disabledWhileRendering(), !c.fits);
        if (c.fits) {
            // The values depend on the gather's random directions, so the test asks only that none
            // is infinite or NaN.
            for (float v : r.wide) {
                EXPECT_TRUE(std::isfinite(v));
            }
        } else {
            // One sample was taken, so each message appears once: first the reason, then the
            // notice that the pass is off.
            EXPECT_EQ(countOf(printed, "[ERROR]    Lua pass: output size incorrect\n"), 1u);
            EXPECT_EQ(countOf(printed, "[ERROR]    Lua pass disabled: later samples get no values\n"), 1u);
        }
    }
}

TEST(LuaPassTest, OtherRaysTakeTheSurfaceShadersColour)
{
    LuaFloor floor;
    floor.world.build();
    std::unique_ptr<LuaPass> pass = floor.make("function bake() return {1, 2, 3, 4} end");
    // Rays that do not come straight from the camera need the floor's real colour, or reflections
    // and gathered light would turn red. bake() would have returned 1 to 4, so the zeros show that
    // nothing was stored for them.
    for (uint8_t type : {RAY_REFLECTION, RAY_FINAL_GATHER, RAY_OCCLUSION}) {
        const SampleResult r = floor.sample(*pass, 1.0f, type);
        expectColor(r.colour, FLOOR_COLOUR.r, FLOOR_COLOUR.g, FLOOR_COLOUR.b, FLOOR_COLOUR.a);
        EXPECT_EQ(r.wide, (std::vector<float>{0, 0, 0, 0}));
    }
}

TEST(LuaPassTest, TargetIntersection)
{
    LuaFloor floor;
    floor.world.build();
    // The first five values are read directly. The last three are lengths of differences between
    // the gather axes and the target's tangents and normal, so 0 means that they coincide.
    std::unique_ptr<LuaPass> pass = floor.make(
        "function setup() bset('gather.sampletype', 'none') bset('output.size', 8) end\n"
        "function bake() local n = getNormal() return {getX(n), getY(n), getZ(n), getX(getPoint()), "
        "getX(getTangentU()), length(getGatherSpaceVector(1) - getTangentU()), "
        "length(getGatherSpaceVector(2) - getTangentV()), length(getGatherSpaceVector(3) - n)} end",
        true);
    ASSERT_FALSE(pass->setupFailed());
    int32_t index = -1, size = 0;
    // The entry is registered while the pass is being made with the target option on, so the
    // look-up has to follow make(). The index then tells where in a sample's extra data the target
    // belongs.
    ASSERT_TRUE(floor.registry.find("targetIntersection", index, size));
    // The stored target's frame, the hit's own point.
    ShadingIntersection target;
    // reset() comes first, so that the fields not set below hold defined values when the whole
    // structure is copied.
    target.reset();
    target.normal = Vec3<float>(0, 0, 1);
    target.tangentU = Vec3<float>(1, 0, 0);
    target.tangentV = Vec3<float>(0, 1, 0);
    // The callback runs before the evaluation and plants the target in the sample's extra data.
    // The target's normal is (0, 0, 1) while the floor's is (0, 1, 0), so the result shows which
    // of them the script was given. The 0.5 is the x of the hit itself.
    SampleResult r = floor.sample(*pass, *floor.world.pass, 0.5f, RAY_PRIMARY, [&](IntersectionExtraData*& frame) {
        std::memcpy(frame->getEntry(index), &target, sizeof target);
    });
    // In tangent space the gather frame is the target's.
    EXPECT_EQ(r.wide, (std::vector<float>{0, 0, 1, 0.5f, 1, 0, 0, 0}));

    zrtest::StdoutCapture capture;
    // The extra data is passed as a reference to the pointer, so the callback can take it away
    // altogether. The pass has to notice the null before using it; it logs the cause and switches
    // itself off.
    r = floor.sample(*pass, *floor.world.pass, 0.5f, RAY_PRIMARY, [](IntersectionExtraData*& frame) { frame = nullptr; });
    expectColor(r.colour, 1, 0, 0, 1);
    EXPECT_EQ(capture.text(),
        "[ERROR]    Lua pass: sample has no target intersection\n"
        "[ERROR]    Lua pass disabled: later samples get no values\n");
    EXPECT_TRUE(pass->disabledWhileRendering());
}

// Runs `expression` in bake() on the floor at (1, 0, 0) under two point
// lights and returns it packed as {kind, values...}: 1 vec3, 2 number,
// 3 boolean, 4 nil, 5 string (its length), 6 table (size, first, last).
const char* const PACKED_BAKE =
    "function setup() bset('gather.sampletype', 'none') bset('gather.minsamples', 12) "
    "bset('gather.space', 'sos') end\n"
    "local function pack(r)\n"
    "  if r == nil then return {4, 0, 0, 0} end\n"
    "  if type(r) == 'number' then return {2, r, 0, 0} end\n"
    "  if type(r) == 'boolean' then return {3, r and 1 or 0, 0, 0} end\n"
    "  if type(r) == 'string' then return {5, #r, 0, 0} end\n"
    "  if type(r) == 'table' then return {6, #r, r[1] or 0, r[#r] or 0} end\n"
    "  return {1, getX(r), getY(r), getZ(r)}\n"
    "end\n"
    "function bake() return pack(EXPRESSION) end\n";

TEST(LuaPassTest, ScriptFunctionsAtTheShadingPoint)
{
    // The distances from the point (1, 0, 0) to the two lights. Light falls off with the square of
    // the distance, so the white light at sqrt(8) contributes 1/8 = 0.125 per channel, and the
    // other one 1/5 of its colour: 0.2, 0.1 and 0.05.
    const float s5 = std::sqrt(5.0f), s8 = std::sqrt(8.0f);
    // Light rows use sums over both lights, or compare a light with itself, so they do not depend
    // on which comes first. Indices are cut to whole numbers: 1.9 means 1, and 12.9 is still
    // sample 12. An index past the last light is not treated alike: direction and colour give a
    // zero vector and the distance gives -1, while the name gives nil and a message.
    // getBasisCoefficients counts from 0, unlike the others.
    const struct {
        const char* expression;
        std::vector<float> packed;
        const char* line;
    } cases[] = {
        {"getLights()", {2, 2, 0, 0}, ""},
        {"getLightDir()", {4, 0, 0, 0}, "[ERROR]    getLightDir: index out of range [1, nLights]\n"},
        {"getLightDir(0)", {4, 0, 0, 0}, "[ERROR]    getLightDir: index out of range [1, nLights]\n"},
        {"getLightDir(-1)", {4, 0, 0, 0}, "[ERROR]    getLightDir: index out of range [1, nLights]\n"},
        {"getLightDir(3)", {1, 0, 0, 0}, ""},
        {"dot3(getLightDir(2, 1), getLightDir(1))", {2, 1, 0, 0}, ""},
        {"dot3(getLightDir(1.9), getLightDir(1))", {2, 1, 0, 0}, ""},
        {"dot3(getLightDir('2'), getLightDir(2))", {2, 1, 0, 0}, ""},
        {"dot3(getLightDir(1), getLightDir(2))", {2, (-1.0f / s5 + 2.0f / s5) / std::sqrt(2.0f), 0, 0}, ""},
        {"getLightDist(1) + getLightDist(2)", {2, s5 + s8, 0, 0}, ""},
        {"getLightDist(3)", {2, -1, 0, 0}, ""},
        {"getLightColUnshadowed(1) + getLightColUnshadowed(2)", {1, 0.2f + 0.125f, 0.1f + 0.125f, 0.05f + 0.125f}, ""},
        {"getLightCol(1) + getLightCol(2)", {1, 0.2f + 0.125f, 0.1f + 0.125f, 0.05f + 0.125f}, ""},
        {"getLightCol(3)", {1, 0, 0, 0}, ""},
        {"getLightName(1) .. getLightName(2)", {5, 7, 0, 0}, ""},
        {"getLightName(3)", {4, 0, 0, 0}, "[ERROR]    getLightName: index out of range [1, nLights]\n"},
        {"getLightName(0)", {4, 0, 0, 0}, "[ERROR]    getLightName: index out of range [1, nLights]\n"},
        {"getLightAmb(1)", {3, 0, 0, 0}, ""},
        {"getLightAmb(3)", {3, 0, 0, 0}, ""},
        {"getLightInd(2)", {3, 0, 0, 0}, ""},
        {"getLightCastShadows(3)", {3, 0, 0, 0}, ""},
        {"getLightCastShadows(0)", {4, 0, 0, 0}, "[ERROR]    getLightCastShadows: index out of range [1, nLights]\n"},
        {"getSampleCount()", {2, 12, 0, 0}, ""},
        {"getSampleValue(1e300)", {4, 0, 0, 0}, "[ERROR]    Lua pass, getSampleValue: index out of range\n"},
        {"getSampleValue(0)", {4, 0, 0, 0}, "[ERROR]    Lua pass, getSampleValue: index out of range\n"},
        {"getSampleValue(13)", {4, 0, 0, 0}, "[ERROR]    Lua pass, getSampleValue: index out of range\n"},
        {"getSampleValue(12.9)", {1, 0, 0, 0}, ""},
        {"getSampleValue('x')", {4, 0, 0, 0},
         "[ERROR]    Lua pass, getSampleValue: argument 1 type error. Use getSampleValue(<number>)\n"},
        {"getSampleDirection(1, 5)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, getSampleDirection: argument 2 type error. Use getSampleDirection(<number>, <boolean>)\n"},
        {"length(getSampleDirection(3, true))", {2, 1, 0, 0}, ""},
        {"length(getSampleDirection(3, false))", {2, 1, 0, 0}, ""},
        {"getSampleMean()", {1, 0, 0, 0}, ""},
        {"getSampleProjectedSum(vec3(0, 0, 1), true)", {1, 0, 0, 0}, ""},
        {"getSampleProjectedSum(1, true)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, getSampleProjectedSum: argument 1 type error. Use getSampleProjectedSum(<vec3>, "
         "<boolean>)\n"},
        {"getPoint()", {1, 1, 0, 0}, ""},
        {"getPoint(1, 2)", {1, 1, 0, 0}, ""},
        {"getNormal()", {1, 0, 1, 0}, ""},
        {"getViewDir()", {1, 0, 1, 0}, ""},
        {"getT()", {2, 1, 0, 0}, ""},
        {"getZ(getUV())", {2, 0, 0, 0}, ""},
        {"getdTdX()", {1, 0, 0, 0}, ""},
        {"getdTdY()", {1, 0, 0, 0}, ""},
        {"getGatherSpaceVector(3)", {1, 0, 1, 0}, ""},
        {"length(getGatherSpaceVector(1.9) - getGatherSpaceVector(1))", {2, 0, 0, 0}, ""},
        {"length(getGatherSpaceVector(1))", {2, 1, 0, 0}, ""},
        {"length(getGatherSpaceVector('2') - getGatherSpaceVector(2))", {2, 0, 0, 0}, ""},
        {"getGatherSpaceVector(0.5)", {4, 0, 0, 0}, "[ERROR]    Lua pass, getGatherSpaceVector: index out of range\n"},
        {"getGatherSpaceVector(4)", {4, 0, 0, 0}, "[ERROR]    Lua pass, getGatherSpaceVector: index out of range\n"},
        {"worldToGather(gatherToWorld(vec3(1, 2, 3)))", {1, 1, 2, 3}, ""},
        {"gatherToWorld(listate)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, gatherToWorld: argument 1 type error. Use gatherToWorld(<vec3>)\n"},
        {"evalSHBasis(vec3(0, 0, 1), 2)", {6, 4, 0.282095f, 0}, ""},
        {"evalSHBasis(vec3(0, 0, 5), 2)[3]", {2, 0.488603f, 0, 0}, ""},
        {"evalSHBasis(vec3(0, 0, 0), 2)[2]", {2, 0.488603f, 0, 0}, ""},
        {"evalSHBasis(vec3(1, 2, 3), 1)", {6, 1, 0.282095f, 0.282095f}, ""},
        {"#evalSHBasis(vec3(1, 2, 3), 3)", {2, 9, 0, 0}, ""},
        {"evalSHBasis(vec3(1, 0, 0), 0)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, evalSHBasis: number of bands out of range [1,10]\n"},
        {"evalSHBasis(vec3(1, 0, 0), 11)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, evalSHBasis: number of bands out of range [1,10]\n"},
        {"evalSHBasis(2)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, evalSHBasis: argument 1 type error. Use evalSHBasis(<vec3>, <number>)\n"},
        {"evalSHBasis(vec3(1, 0, 0))", {4, 0, 0, 0},
         "[ERROR]    Lua pass, evalSHBasis: argument 2 type error. Use evalSHBasis(<vec3>, <number>)\n"},
        {"getBasisCoefficients(4)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, getBasisCoefficients: index out of range [0,3]\n"},
        {"getBasisCoefficients(-1)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, getBasisCoefficients: index out of range [0,3]\n"},
        {"getBasisCoefficients(1)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, getBasisCoefficients: basis function not properly initialized\n"},
        {"bset('output.size', 4)", {4, 0, 0, 0},
         "[ERROR]    Lua pass, bset: must be called from within setup function\n"},
        {"shootRay(getPoint())", {4, 0, 0, 0}, ""},
        {"shootRay(getPoint(), 5)", {4, 0, 0, 0}, ""},
        {"shootOccRay(getPoint(), vec3(0, 1, 0))", {2, -1, 0, 0}, ""},
        {"shootOccRay(getPoint(), vec3(0, -1, 0), 'x')", {2, -1, 0, 0}, ""},
    };
    // One floor serves all rows, since only the script changes; each row makes its own pass.
    LuaFloor floor;
    floor.addLights();
    floor.world.build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        std::string source = PACKED_BAKE;
        // 10 is the length of the placeholder word EXPRESSION in the source.
        source.replace(source.find("EXPRESSION"), 10, c.expression);
        zrtest::StdoutCapture capture;
        std::unique_ptr<LuaPass> pass = floor.make(source);
        ASSERT_FALSE(pass->setupFailed());
        const std::string before = capture.text();
        // A second capture, so that the messages of the set-up stay out of `printed`, which is
        // compared whole below.
        zrtest::StdoutCapture during;
        const SampleResult r = floor.sample(*pass);
        const std::string printed = during.text();
        ASSERT_EQ(r.wide.size(), 4u) << printed;
        // The kind is compared exactly and on its own, because a wrong type would make the three
        // values after it meaningless.
        EXPECT_EQ(r.wide[0], c.packed[0]) << printed;
        for (size_t i = 1; i < 4; ++i) {
            // The tolerance grows with the expected value and never drops below 1e-5, so rows
            // expecting 0 do not demand an exact result.
            EXPECT_NEAR(r.wide[i], c.packed[i], 1e-5f * std::max(1.0f, std::fabs(c.packed[i])));
        }
        // An exact match, so a row with an empty line also proves that the call printed nothing.
        EXPECT_EQ(printed, c.line);
        // A wrong argument costs the script only that one result. The pass goes on, since bake()
        // still returned a table of the right size.
        EXPECT_FALSE(pass->disabledWhileRendering());
    }
}

// A script on the floor shooting at a red plate 0.5 above it and 1 to 2
// along x, 1.5811 from the script's point along (1.5, 0.5, 0), near the
// origin and 1e5 out along x. The rays start past the point (by the bias,
// 0.005, or a float spacing there, 0.0078), which the script does not see:
// the distance found and the reach count from its point, and shootRay sees
// the plate, not the floor it starts on. Before, shootOccRay counted both
// from the moved start: the distance came out short by the move, and a
// reach 0.003 short of the plate found it.
TEST(LuaPassTest, ScriptRaysCountFromTheScriptsPoint)
{
    // The ray meets the plate at (x + 1.5, 0.5, 0), so the distance is sqrt(2.25 + 0.25) = 1.5811.
    // The direction given to the script has that same length; a distance measured in multiples of
    // it would come out as 1.
    const double d = std::sqrt(1.5 * 1.5 + 0.5 * 0.5);
    for (const float x : {0.0f, 1e5f}) {
        SCOPED_TRACE(testing::Message() << "floor at x = " << x);
        LuaFloor floor(x);
        // One corner and two edges: the plate spans x + 1 to x + 2 and z from -1 to 1 at height
        // 0.5, so the ray hits its middle, well clear of the borders.
        floor.world.addQuad("plate", Vec3<float>(x + 1.0f, 0.5f, -1.0f), Vec3<float>(1, 0, 0), Vec3<float>(0, 0, 2),
            floor.world.material("plate", Color(1.0f, 0.0f, 0.0f, 1.0f)));
        floor.world.build();
        char shortReach[32], longReach[32];
        // The two reaches, about 1.5781 and 1.5841, lie on either side of the plate. The margin of
        // 0.003 is smaller than the distance by which the start is moved, so a reach counted from
        // the moved start would still find the plate in the short case.
        std::snprintf(shortReach, sizeof(shortReach), "%.9g", d - 0.003);
        std::snprintf(longReach, sizeof(longReach), "%.9g", d + 0.003);
        const std::string at = "getPoint(), vec3(1.5, 0.5, 0)";
        const struct {
            std::string expression;
            std::vector<float> packed;
        } cases[] = {
            {"shootOccRay(" + at + ")", {2, float(d), 0, 0}},
            {"shootOccRay(" + at + ", " + shortReach + ")", {2, -1, 0, 0}},
            {"shootOccRay(" + at + ", " + longReach + ")", {2, float(d), 0, 0}},
            {"shootRay(" + at + ")", {1, 1, 0, 0}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.expression);
            std::string source = PACKED_BAKE;
            source.replace(source.find("EXPRESSION"), 10, c.expression);
            std::unique_ptr<LuaPass> pass = floor.make(source);
            ASSERT_FALSE(pass->setupFailed());
            const SampleResult r = floor.sample(*pass, x);
            ASSERT_EQ(r.wide.size(), 4u);
            EXPECT_EQ(r.wide[0], c.packed[0]);
            // 0.002 is less than either move of the start, 0.005 or 0.0078, so a distance counted
            // from there would fail.
            for (size_t i = 1; i < 4; ++i) {
                // Within a few roundings of the plate's point far out.
                EXPECT_NEAR(r.wide[i], c.packed[i], 0.002f);
            }
        }
    }
}

TEST(LuaPassTest, BakeFunctionsRefuseOutsideBake)
{
    // The functions that need a sample to work on. In setup() there is none, so each has to refuse
    // before it touches sample data.
    const char* const names[] = {"getSampleCount", "getSampleValue", "getSampleDirection", "getSampleMean",
        "getSampleProjectedSum", "getGatherSpaceVector", "getBasisCoefficients", "evalSHBasis", "gatherToWorld",
        "worldToGather", "getPoint", "getNormal", "getTangentU", "getTangentV", "getViewDir", "getUV", "getdTdX",
        "getdTdY", "getT", "getLights", "getLightDir", "getLightDist", "getLightCol", "getLightColUnshadowed",
        "getLightAmb", "getLightInd", "getLightName", "getLightCastShadows", "shootRay", "shootOccRay"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        LuaFloor floor;
        zrtest::StdoutCapture capture;
        std::unique_ptr<LuaPass> pass =
            floor.make(std::string("function setup() assert(") + name + "(1, true) == nil) end" + BAKE4);
        EXPECT_NE(capture.text().find(std::string("[ERROR]    Lua pass, ") + name +
                      ": must be called from within bake function\n"),
            std::string::npos)
            << capture.text();
        EXPECT_EQ(capture.text().find("LUA error"), std::string::npos);
    }
}

// A script failing one of the ways a sample can fail, on 4 threads at once.
TEST(LuaPassTest, HostileScriptsDisableThePassOnce)
{
    zrtest::TempDir dir;
    const std::string binary = dir.write("b.luac", "\x1bLuaQ");
    // Left open on purpose: each source closes setup() with its own `end`, and may add further
    // settings before that.
    const std::string none = "function setup() bset('gather.sampletype', 'none') ";
    // `lines` names what each failure prints before the general message about the output size.
    // After a raised error the result is still read, and so reported as not being a table. The
    // short array has no line of its own, because {1, 2} is a valid table that merely lacks the
    // third value.
    const struct {
        const char* label;
        std::string source;
        std::vector<std::string> lines;
    } cases[] = {
        {"error object not a string", none + "end function bake() error({}) end",
         {"LUA error running function: (error object is not a string)\n",
          "[ERROR]    Lua pass: error in bake() function\n",
          "[ERROR]    Lua pass: failed to read array returned from bake() function. Returned value not table\n"}},
        {"key too large", none + "end function bake() return {[1e12] = 1} end",
         {"[ERROR]    Lua pass: failed to read array returned from bake() function. Table key above 1024\n"}},
        {"short array", none + "bset('output.size', 3) end function bake() return {1, 2} end", {}},
        {"endless table", none + "end function bake() local t = {} for i = 1, 1e12 do t[i] = i end end",
         {"LUA memory allocation error\n", "[ERROR]    Lua pass: error in bake() function\n"}},
        {"binary chunk through dofile", none + "end function bake() return dofile('" + binary + "') end",
         {"LUA error running function: binary chunks are not accepted\n",
          "[ERROR]    Lua pass: error in bake() function\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LuaFloor floor;
        floor.world.build();
        std::unique_ptr<LuaPass> pass = floor.make(c.source);
        ASSERT_FALSE(pass->setupFailed());
        // One list per thread, so that storing results needs no lock.
        std::vector<std::vector<SampleResult>> results(4);
        zrtest::StdoutCapture capture;
        onThreads(4, [&](int t) {
            auto data = floor.threadData();
            for (int i = 0; i < 4; ++i) {
                results[size_t(t)].push_back(floor.sample(*pass, *data, 0.25f * float(i)));
            }
            data->rayCounter.reset();
        });
        const std::string printed = capture.text();
        for (const std::string& line : c.lines) {
            // At least once, not exactly once: several threads may be inside bake() when the first
            // of them fails, and each then reports its own error.
            EXPECT_GE(countOf(printed, line), 1u) << line << "\n" << printed;
        }
        EXPECT_GE(countOf(printed, "[ERROR]    Lua pass: output size incorrect\n"), 1u) << printed;
        // The notice itself must appear a single time, however many threads fail together.
        EXPECT_EQ(countOf(printed, "[ERROR]    Lua pass disabled: later samples get no values\n"), 1u) << printed;
        EXPECT_TRUE(pass->disabledWhileRendering());
        // setupFailed() was false after the set-up and is true now, so it also reports a pass that
        // failed while rendering.
        EXPECT_TRUE(pass->setupFailed());
        for (const auto& thread : results) {
            for (const SampleResult& r : thread) {
                expectColor(r.colour, 1, 0, 0, 1);
            }
        }
        // Later samples: red at once, nothing stored, nothing said.
        zrtest::StdoutCapture later;
        const SampleResult r = floor.sample(*pass);
        expectColor(r.colour, 1, 0, 0, 1);
        // The output keeps its configured size and holds zeros, so whatever reads it need not
        // handle a missing result.
        EXPECT_EQ(r.wide, std::vector<float>(pass->getSettings().outputSize, 0.0f));
        EXPECT_EQ(later.text(), "");
    }
}

TEST(LuaPassTest, RunawayStatesShareOneMemoryLimit)
{
    LuaFloor floor;
    floor.world.build();
    // The table would need far more memory than is allowed, so each call can end only through a
    // refused allocation.
    std::unique_ptr<LuaPass> pass = floor.make(
        "function setup() bset('gather.sampletype', 'none') end\n"
        "function bake() local t = {} for i = 1, 1e12 do t[i] = i end end");
    zrtest::StdoutCapture capture;
    // Eight scripts grow at the same time, each in a state of its own. With a limit per state the
    // total could reach eight times the limit.
    onThreads(8, [&](int) {
        auto data = floor.threadData();
        floor.sample(*pass, *data);
        data->rayCounter.reset();
    });
    EXPECT_NE(capture.text().find("LUA memory allocation error\n"), std::string::npos);
    // The peak is taken over the pool's one budget, so it covers all states together.
    EXPECT_LE(pass->getPool().getBudget().peak.load(), LuaMemoryBudget::DEFAULT_LIMIT);
    EXPECT_TRUE(pass->disabledWhileRendering());
}

TEST(LuaPassTest, AbortCutsSetUpShort)
{
    // The three places where script code runs while a pass is being made. An endless loop in one
    // of them would keep make() from returning.
    const struct {
        const char* label;
        const char* source;
    } cases[] = {
        {"top level", "while true do end\nfunction bake() return {0, 0, 0, 0} end"},
        {"setup()", "function setup() while true do end end\nfunction bake() return {0, 0, 0, 0} end"},
        {"basis()", "function setup() bset('basis.type', 'custom') end\n"
                    "function basis() while true do end end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LuaFloor floor;
        AbortSwitch abort;
        // Started before make(), which does not return until the script has been cut off.
        AbortThrower thrower(abort);
        zrtest::StdoutCapture capture;
        std::unique_ptr<LuaPass> pass = floor.make(c.source, false, &abort);
        const std::string printed = capture.text();
        // The pass cannot be used after an abort, so it counts as failed, but the checks below
        // require that no error is printed: the user stopped the run, and the script is not to
        // blame.
        EXPECT_TRUE(pass->setupFailed());
        EXPECT_TRUE(abort.aborted.load());
        EXPECT_EQ(printed.find("[ERROR]    Lua pass"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("LUA error"), std::string::npos) << printed;
    }
}

TEST(LuaPassTest, AbortEndsBakeCallsWithoutFailingThePass)
{
    LuaFloor floor;
    floor.world.build();
    std::unique_ptr<LuaPass> pass = floor.make(
        "function setup() bset('gather.sampletype', 'none') end\nfunction bake() while true do end end");
    ASSERT_FALSE(pass->setupFailed());
    AbortSwitch abort;
    // Connected only after the set-up, so the set-up cannot be cut short here and the abort falls
    // into the bake() calls.
    pass->setAbortInterface(&abort);
    AbortThrower thrower(abort);
    std::vector<SampleResult> results(4);
    zrtest::StdoutCapture capture;
    onThreads(4, [&](int t) {
        auto data = floor.threadData();
        results[size_t(t)] = floor.sample(*pass, *data);
        data->rayCounter.reset();
    });
    const std::string printed = capture.text();
    EXPECT_EQ(printed, "");
    // An abort is not a failure of the script: neither the pass nor its pool may be marked as
    // failed, in contrast to a bake() that raises.
    EXPECT_FALSE(pass->disabledWhileRendering());
    EXPECT_FALSE(pass->getPool().hasFailed());
    for (const SampleResult& r : results) {
        expectColor(r.colour, 1, 0, 0, 1);
        // The interrupted samples keep their zeros, and nothing from a half-finished call is
        // stored.
        EXPECT_EQ(r.wide, (std::vector<float>{0, 0, 0, 0}));
    }
}

TEST(LuaPassTest, PoolKeepsThirtyOneIdleStates)
{
    zrtest::TempDir dir;
    LuaScriptPool pool(dir.write("s.lua", "x = 1"), nullptr);
    // All 32 pairs are taken before one is given back, so the pool cannot reuse a state and has to
    // create 32.
    std::vector<LuaScriptPool::Pair> pairs(32);
    for (auto& pair : pairs) {
        ASSERT_TRUE(pool.acquire(pair));
    }
    // The releases run at the same time, so the limit on idle states has to hold under contention
    // too. The second argument tells whether the state failed.
    onThreads(32, [&](int t) { pool.release(pairs[size_t(t)], false); });
    EXPECT_EQ(pool.idleCount(), 31u);
    LuaScriptPool::Pair pair;
    ASSERT_TRUE(pool.acquire(pair));
    // A failed release ends the pool as a whole: the 30 states still idle are dropped as well, and
    // later calls to acquire() are refused.
    pool.release(pair, true);
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_FALSE(pool.acquire(pair));
}

TEST(LuaPassTest, EightThreadsNeverShareAState)
{
    LuaFloor floor;
    floor.addLights();
    floor.world.build();
    // The script reads values belonging to the sample being evaluated and also keeps a global
    // between calls, so two threads in one state would disturb each other visibly.
    std::unique_ptr<LuaPass> pass = floor.make(
        "function setup() bset('gather.sampletype', 'none') bset('gather.minsamples', 12) end\n"
        "function bake() calls = (calls or 0) + 1 local p = getPoint() return {getX(p), getLights(), "
        "getSampleCount(), calls > 0 and 1 or 0} end");
    onThreads(8, [&](int t) {
        auto data = floor.threadData();
        for (int i = 0; i < 8; ++i) {
            // Each combination of thread and sample has its own x: thread 3 at sample 2 uses -2 +
            // 1 + 0.03 = -0.97. Points of different threads at the same step are at least 0.01
            // apart, far more than the tolerance, so a point taken from another thread's sample
            // would be noticed.
            const float x = -2.0f + 0.5f * float(i) + 0.01f * float(t);
            const SampleResult r = floor.sample(*pass, *data, x);
            EXPECT_NEAR(r.wide[0], x, 1e-5f);
            EXPECT_EQ(r.wide[1], 2.0f);
            EXPECT_EQ(r.wide[2], 12.0f);
            EXPECT_EQ(r.wide[3], 1.0f);
        }
        data->rayCounter.reset();
    });
    EXPECT_FALSE(pass->disabledWhileRendering());
    // At most one state per thread is in use at a time, and released ones are reused, so no more
    // than eight can be idle at the end.
    EXPECT_LE(pass->getPool().idleCount(), 8u);
}

} // namespace
