/*
 * Checks createLight, which turns a light element into a light object and reports through a flag
 * whether that light is to be indexed. The first test walks through the light kinds, changing an
 * element and making the light again, and looks at class, position, direction, scales, ramp and
 * attenuation. The second makes two lights per row, one from a base element and one from a changed
 * copy, and compares their digests. There a row fails both when a change that matters is missed
 * and when one that does not matter is recorded.
 */
#include "sceneio/scenelights.h"
#include "sceneio/xmllightsource.h"
#include "shading/analyticlights.h"
#include "shading/arealights.h"
#include "shading/attenuation.h"
#include "shading/environmentlight.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace zr;
using LightType = XMLLightSourceBase::LightType;

// Takes ownership of the raw pointer createLight returns. An unknown type comes through as an
// empty pointer, so callers check for null before using the light.
std::unique_ptr<LightSource> make(const XMLLightSourceCompact& e, bool& indexed)
{
    return std::unique_ptr<LightSource>(createLight(e, indexed, nullptr));
}

TEST(SceneLights, KindsPlacementAndScales)
{
    XMLLightSourceCompact point;
    point.name = "p";
    point.objectToWorld(0, 0) = 7.0f; // the placement's rotation does not move it
    point.objectToWorld(0, 3) = 1.0f;
    point.objectToWorld(1, 3) = 2.0f;
    point.objectToWorld(2, 3) = 3.0f;
    point.directLightScale = 2.0f;
    point.indirectLightScale = 0.5f;
    point.rampColors = {{1, 0, 0, 0.25f}, {0, 1, 0, 0.75f}};
    // Starts out true so that the check below proves createLight writes the flag rather than
    // leaving it alone.
    bool indexed = true;
    auto light = make(point, indexed);
    EXPECT_FALSE(indexed);
    auto* p = dynamic_cast<SimplePointLight*>(light.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "p");
    EXPECT_EQ(p->position.x, 1.0f);
    EXPECT_EQ(p->position.y, 2.0f);
    EXPECT_EQ(p->position.z, 3.0f);
    // The direct scale lands in entry 0 and the indirect scale in entry 5; the other nine stay at
    // 1.
    const LightScales expected = {2, 1, 1, 1, 1, 0.5f, 1, 1, 1, 1, 1};
    EXPECT_EQ(p->scales, expected);
    ASSERT_EQ(p->rampColors.size(), 2u);
    // The fourth component of a ramp entry is its position, not its alpha. So {0, 1, 0, 0.75} is
    // stored as a colour with alpha 1, and the 0.25 of the first entry goes to rampPositions[0].
    EXPECT_EQ(p->rampColors[1], Color(0, 1, 0, 1));
    EXPECT_EQ(p->rampPositions[0], 0.25f);
    // Default: standard attenuation clamped to one.
    EXPECT_NE(dynamic_cast<ClampedStandardAttenuation*>(p->attenuation), nullptr);

    point.attenuationType = XMLLightSourceBase::AttenuationType::SARNIC;
    point.falloffExponent = 2.0f;
    point.decayCutoff = 10.0f;
    // Assigning to light destroys the previous light, so p must not be used from here on.
    light = make(point, indexed);
    auto* sarnic = dynamic_cast<SarnicAttenuation*>(dynamic_cast<SimplePointLight*>(light.get())->attenuation);
    ASSERT_NE(sarnic, nullptr);
    EXPECT_EQ(sarnic->exponent, 2.0f);
    EXPECT_EQ(sarnic->cutoff, 10.0f);
    point.attenuationType = XMLLightSourceBase::AttenuationType::STANDARD;
    // Turning the clamp off selects the plain standard class in place of the clamped one seen by
    // default.
    point.decayClampToOne = false;
    light = make(point, indexed);
    EXPECT_NE(dynamic_cast<StandardAttenuation*>(dynamic_cast<SimplePointLight*>(light.get())->attenuation), nullptr);

    XMLLightSourceCompact directional;
    directional.type = LightType::DIRECTIONAL;
    directional.rampColors = {{1, 1, 1, 0}};
    light = make(directional, indexed);
    auto* d = dynamic_cast<SimpleDirectionalLight*>(light.get());
    ASSERT_NE(d, nullptr);
    Vec3<float> towards;
    d->getDirection(towards, Vec3<float>(0, 0, 0));
    // The direction points towards the light, opposite to the way it shines. It follows the second
    // column of the placement, which is (0, 1, 0) by default.
    EXPECT_EQ(towards.y, 1.0f); // the light shines along (0, -1, 0)
    directional.objectToWorld(1, 1) = 0.0f;
    directional.objectToWorld(2, 1) = 2.0f; // second column (0, 0, 2)
    light = make(directional, indexed);
    dynamic_cast<SimpleDirectionalLight*>(light.get())->getDirection(towards, Vec3<float>(0, 0, 0));
    // The column (0, 0, 2) has length 2 and comes back as (0, 0, 1), so a scale in the placement
    // does not lengthen the direction.
    EXPECT_EQ(towards.z, 1.0f);

    // These kinds must all yield a light, and none of them sets the indexed flag.
    for (uint32_t type : {LightType::SPOT, LightType::AREA, LightType::WINDOW}) {
        XMLLightSourceCompact e;
        e.type = type;
        light = make(e, indexed);
        EXPECT_NE(light, nullptr) << type;
        EXPECT_FALSE(indexed);
    }
    // The temporary owner lives until the end of the full expression, so the raw pointer is still
    // valid while the cast is checked.
    EXPECT_NE(dynamic_cast<SimpleAreaLight*>(make([] {
        XMLLightSourceCompact e;
        e.type = LightType::AREA;
        return e;
    }(), indexed).get()), nullptr);

    XMLLightSourceCompact environment;
    environment.type = LightType::ENVIRONMENT;
    light = make(environment, indexed);
    EXPECT_NE(dynamic_cast<EnvironmentLight*>(light.get()), nullptr);
    EXPECT_TRUE(indexed);
    // The environment light is indexed only while it casts shadows; with them off the light is
    // still made, but the flag turns false.
    environment.castShadows = false;
    light = make(environment, indexed);
    EXPECT_FALSE(indexed);

    XMLLightSourceCompact unknown;
    unknown.type = 9;
    EXPECT_EQ(make(unknown, indexed), nullptr);
}

// A light's digest holds what determines the light it gives, and nothing
// else: not its shadow samples (the noise of its direct light), values its
// kind reads not, nor a turn of a light that gives the same light every
// way (a point light without a ramp, a directional light about its
// direction).
TEST(SceneLights, TheDigestHoldsWhatDeterminesTheLightAlone)
{
    // A quarter turn about y: (x, z) to (z, -x).
    const auto turnAboutY = [](XMLLightSourceCompact& e) {
        // The second column is left untouched, which is why the directional row with this turn
        // expects an equal digest: that light takes its direction from that column. The
        // translation in the fourth column stays as well, so the light turns in place.
        e.objectToWorld(0, 0) = 0.0f;
        e.objectToWorld(0, 2) = 1.0f;
        e.objectToWorld(2, 0) = -1.0f;
        e.objectToWorld(2, 2) = 0.0f;
    };
    const struct {
        const char* name;
        uint32_t type;
        std::function<void(XMLLightSourceCompact&)> change;
        bool same;
    } rows[] = {
        {"point, ShadowSamples 16 to 32", LightType::POINT, [](XMLLightSourceCompact& e) { e.shadowSamples = 32; },
            true},
        {"point, MinShadowSamples 4", LightType::POINT, [](XMLLightSourceCompact& e) { e.minShadowSamples = 4; },
            true},
        {"point, turned in place", LightType::POINT, turnAboutY, true},
        {"point, a cone angle it reads not", LightType::POINT,
            [](XMLLightSourceCompact& e) { e.spotLightConeAngle = 30.0f; }, true},
        {"point, DecayStart, read by nothing", LightType::POINT, [](XMLLightSourceCompact& e) { e.decayStart = 2.0f; },
            true},
        {"point, moved", LightType::POINT, [](XMLLightSourceCompact& e) { e.objectToWorld(1, 3) = 2.5f; }, false},
        {"point, another colour", LightType::POINT,
            [](XMLLightSourceCompact& e) { e.color = Color(8, 8, 8, 1); }, false},
        {"point, another shadow radius", LightType::POINT,
            [](XMLLightSourceCompact& e) { e.pointLightShadowRadius = 0.5f; }, false},
        // A ramp reads distances in the light's own frame, which a turn
        // of a frame scaled unevenly changes: the turn is recorded.
        {"point with a ramp, turned", LightType::POINT, turnAboutY, false},
        {"spot, ShadowSamples 16 to 32", LightType::SPOT, [](XMLLightSourceCompact& e) { e.shadowSamples = 32; },
            true},
        {"spot, another cone", LightType::SPOT, [](XMLLightSourceCompact& e) { e.spotLightConeAngle = 30.0f; },
            false},
        {"directional, turned about its direction", LightType::DIRECTIONAL, turnAboutY, true},
        {"directional, another direction", LightType::DIRECTIONAL,
            [](XMLLightSourceCompact& e) {
                // Replaces the second column (0, 1, 0) by (0, 0, 1), so the light shines along
                // another axis and the digest must differ.
                e.objectToWorld(1, 1) = 0.0f;
                e.objectToWorld(2, 1) = 1.0f;
            },
            false},
        {"area, MinShadowSamples 4", LightType::AREA, [](XMLLightSourceCompact& e) { e.minShadowSamples = 4; }, true},
        {"area, ClampToIntensity, read by nothing", LightType::AREA,
            [](XMLLightSourceCompact& e) { e.clampToIntensity = true; }, true},
        {"area, turned", LightType::AREA, turnAboutY, false},
        {"environment, moved", LightType::ENVIRONMENT,
            [](XMLLightSourceCompact& e) { e.objectToWorld(1, 3) = 2.5f; }, true},
        {"environment, another lower colour", LightType::ENVIRONMENT,
            [](XMLLightSourceCompact& e) { e.lowerColor = Color(1, 0, 0, 1); }, false},
    };
    for (const auto& row : rows) {
        XMLLightSourceCompact base;
        base.type = row.type;
        base.color = Color(4, 4, 4, 1);
        base.shadowSamples = 16;
        // Lifts the light off the origin, so the rows that write 2.5 here move it by 0.6.
        base.objectToWorld(1, 3) = 1.9f;
        // The row's name decides whether the base gets a ramp. A new row whose name contains
        // "ramp" gets one too, and renaming the existing row would remove it and turn its expected
        // result around.
        if (std::string(row.name).find("ramp") != std::string::npos) {
            base.rampColors = {{1, 1, 1, 0}, {0, 0, 0, 1}};
        }
        // Copied only after the base is complete, so the two elements differ by the row's change
        // and nothing else.
        XMLLightSourceCompact changed = base;
        row.change(changed);
        bool indexed = false;
        const auto before = make(base, indexed);
        const auto after = make(changed, indexed);
        // Both lights must exist before their digests are read, and the assertion stops the test
        // if either is null.
        ASSERT_NE(before, nullptr) << row.name;
        ASSERT_NE(after, nullptr) << row.name;
        EXPECT_EQ(before->lightDigest == after->lightDigest, row.same) << row.name;
        // The photon digest is expected to be equal in every row, even in those where the light
        // digest differs.
        EXPECT_EQ(before->photonDigest, after->photonDigest) << row.name;
    }
}

} // namespace
