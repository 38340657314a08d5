#include "sceneio/scenelights.h"
#include "sceneio/xmllightsource.h"
#include "shading/analyticlights.h"
#include "shading/arealights.h"
#include "shading/attenuation.h"
#include "shading/environmentlight.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;
using LightType = XMLLightSourceBase::LightType;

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
    bool indexed = true;
    auto light = make(point, indexed);
    EXPECT_FALSE(indexed);
    auto* p = dynamic_cast<SimplePointLight*>(light.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "p");
    EXPECT_EQ(p->position.x, 1.0f);
    EXPECT_EQ(p->position.y, 2.0f);
    EXPECT_EQ(p->position.z, 3.0f);
    const LightScales expected = {2, 1, 1, 1, 1, 0.5f, 1, 1, 1, 1, 1};
    EXPECT_EQ(p->scales, expected);
    ASSERT_EQ(p->rampColors.size(), 2u);
    EXPECT_EQ(p->rampColors[1], Color(0, 1, 0, 1));
    EXPECT_EQ(p->rampPositions[0], 0.25f);
    // Default: standard attenuation clamped to one.
    EXPECT_NE(dynamic_cast<ClampedStandardAttenuation*>(p->attenuation), nullptr);

    point.attenuationType = XMLLightSourceBase::AttenuationType::SARNIC;
    point.falloffExponent = 2.0f;
    point.decayCutoff = 10.0f;
    light = make(point, indexed);
    auto* sarnic = dynamic_cast<SarnicAttenuation*>(dynamic_cast<SimplePointLight*>(light.get())->attenuation);
    ASSERT_NE(sarnic, nullptr);
    EXPECT_EQ(sarnic->exponent, 2.0f);
    EXPECT_EQ(sarnic->cutoff, 10.0f);
    point.attenuationType = XMLLightSourceBase::AttenuationType::STANDARD;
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
    EXPECT_EQ(towards.y, 1.0f); // the light shines along (0, -1, 0)
    directional.objectToWorld(1, 1) = 0.0f;
    directional.objectToWorld(2, 1) = 2.0f; // second column (0, 0, 2)
    light = make(directional, indexed);
    dynamic_cast<SimpleDirectionalLight*>(light.get())->getDirection(towards, Vec3<float>(0, 0, 0));
    EXPECT_EQ(towards.z, 1.0f);

    for (uint32_t type : {LightType::SPOT, LightType::AREA, LightType::WINDOW}) {
        XMLLightSourceCompact e;
        e.type = type;
        light = make(e, indexed);
        EXPECT_NE(light, nullptr) << type;
        EXPECT_FALSE(indexed);
    }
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
    environment.castShadows = false;
    light = make(environment, indexed);
    EXPECT_FALSE(indexed);

    XMLLightSourceCompact unknown;
    unknown.type = 9;
    EXPECT_EQ(make(unknown, indexed), nullptr);
}

} // namespace
