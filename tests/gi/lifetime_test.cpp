// Cache integrators leave nothing behind on the gather event handler, which
// outlives them: after they are gone, firing every event and running the
// gather callbacks reaches none of their callbacks (the sanitizer builds
// see any access to a freed one).
#include "giscenes.h"

#include "gi/aopass.h"
#include "scene/boundingbox.h"
#include "schema/aosettings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace giscenes;

const Color SKY(0.2f, 0.5f, 1.0f, 1.0f);

TEST(CacheLifetime, DestroyedCachesAnswerNoEventAndNoGather)
{
    struct Case {
        const char* name;
        FinalGatherCacheType::Value cache;
        bool legacy;
        bool occlusion;
    };
    const Case cases[] = {
        {"irradiance cache", FinalGatherCacheType::Irradiance, false, false},
        {"old irradiance cache", FinalGatherCacheType::Irradiance, true, false},
        {"radiance cache", FinalGatherCacheType::RadianceSH, false, false},
        {"old radiance cache", FinalGatherCacheType::RadianceSH, true, false},
        {"adaptive occlusion", FinalGatherCacheType::Off, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string file = dir.file("cache");
        GIScene s;
        skyOverPlane(s, SKY);
        if (c.occlusion) {
            s.gi.enableGI.value = false;
        } else {
            // Two levels: the depth caches register their own callbacks.
            finalGather(s.gi, LightIntegratorType::FinalGather, c.cache, 16, 2);
            s.gi.fgUseLegacy.value = c.legacy;
            s.gi.fgFile.value = file;
            s.gi.fgUseFile.setValue(UseMapFileMode::ReuseAndAppend);
        }
        s.build();
        std::unique_ptr<AOPass> ao;
        if (c.occlusion) {
            ZRCComplexTypeInstantiator<AOSettingsBase> settings;
            settings.aoAdaptive.value = true;
            settings.aoMinRay.value = 8;
            settings.aoMaxRay.value = 8;
            settings.aoUseFile.value = true;
            settings.aoFile.value = file;
            const BoundingBox box(Vec3<float>(-100, -100, 0), Vec3<float>(100, 100, 0));
            ao.reset(new AOPass(&box, settings, &s.handler));
        }
        GIScene::Point p;
        ASSERT_TRUE(s.aim(p, Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
        p.ray.differential.dPdx = Vec3<float>(0.01f, 0.0f, 0.0f);
        p.ray.differential.dPdy = Vec3<float>(0.0f, 0.01f, 0.0f);
        // Alive, they cover the point.
        ASSERT_TRUE(s.handler.hasGatherCallbacks());
        s.handler.runGatherCallbacks(*p.context, nullptr);

        if (c.occlusion) {
            ao.reset();
        } else {
            s.manager.reset();
            p.context->passData->giManager = nullptr;
        }
        EXPECT_FALSE(s.handler.hasGatherCallbacks());
        for (int32_t event = 0; event < GatherEventHandler::EVENT_COUNT; ++event) {
            s.handler.fireEvent(event);
        }
        float sum[3] = {0.0f, 0.0f, 0.0f};
        s.handler.runGatherCallbacks(*p.context, sum);
        EXPECT_EQ(sum[0], 0.0f);
        // No save of theirs ran at the render's end.
        EXPECT_TRUE(zrtest::readFile(file).empty());
        EXPECT_TRUE(zrtest::readFile(file + ".irradiance").empty());
    }
}

} // namespace
