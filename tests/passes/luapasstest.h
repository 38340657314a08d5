// What the Lua pass tests share: a lit floor, a script in a temporary file
// made into a pass, samples evaluated through a thread's own records, an
// abort switch thrown by another thread, and worker threads.
#pragma once

#include "passestest.h"
#include "testsupport.h"

#include "config/instantiator.h"
#include "passes/luapass.h"
#include "platform/process.h"
#include "platform/renderio.h"
#include "platform/thread.h"
#include "scene/extradata.h"
#include "schema/gisettings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace luapasstest {

using namespace passestest;

class Worker : public ZRThread {
public:
    explicit Worker(std::function<void()> body_) : ZRThread(&data), body(std::move(body_)) {}
    ~Worker() override { join(); }
    void run() override { body(); }

private:
    TLSData data;
    std::function<void()> body;
};

// Runs `body(t)` on `count` threads at once and joins them.
inline void onThreads(int count, const std::function<void(int)>& body)
{
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < count; ++t) {
        workers.emplace_back(new Worker([&body, t]() { body(t); }));
    }
    for (auto& worker : workers) {
        worker->start();
    }
    for (auto& worker : workers) {
        worker->join();
    }
}

// Aborted once `abort` is called; another thread calls it as soon as a
// script has polled, so a script is known to be running when it is cut.
class AbortSwitch : public RenderIOInterface {
public:
    bool isAborted() override
    {
        polls.fetch_add(1);
        return aborted.load();
    }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override { aborted.store(true); }
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    std::atomic<int> polls{0};
    std::atomic<bool> aborted{false};
};

// Throws the switch from its own thread after the first poll.
class AbortThrower {
public:
    explicit AbortThrower(AbortSwitch& target)
        : worker([this, &target]() {
              while (target.polls.load() == 0 && !stop.load()) {
                  sleepSeconds(0.0f);
              }
              target.abort();
          })
    {
        worker.start();
    }
    // A script that never polled does not keep the thread waiting.
    ~AbortThrower()
    {
        stop.store(true);
        worker.join();
    }

private:
    std::atomic<bool> stop{false};
    Worker worker;
};

struct SampleResult {
    Color colour;
    std::vector<float> wide;
};

// A floor facing +y (centred on x) under two point lights, with the fake
// GI manager.
struct LuaFloor {
    explicit LuaFloor(float x = 0.0f)
    {
        flushDenormals();
        floorShader = addFloor(world, x);
    }

    void addLights()
    {
        world.scene.addLight(squarePointLight("key", Vec3<float>(0, 2, 0), Color(1, 0.5f, 0.25f, 1)), {},
            LIGHT_LINK_NONE);
        world.scene.addLight(squarePointLight("fill", Vec3<float>(3, 2, 0), Color::WHITE), {}, LIGHT_LINK_NONE);
    }

    std::unique_ptr<LuaPass> make(const std::string& source, bool useTargetIntersection = false,
        RenderIOInterface* abort = nullptr)
    {
        const std::string path = dir.write("pass.lua", source);
        return std::unique_ptr<LuaPass>(new LuaPass(path, useTargetIntersection, registry, giSettings, abort));
    }

    // One sample straight down onto (x, 0, 0) through a thread's own records.
    // `prepare` may fill the sample's extra-data frame, or drop it (null).
    SampleResult sample(LuaPass& pass, PassThreadData& data, float x = 1.0f, uint8_t rayType = RAY_PRIMARY,
        const std::function<void(IntersectionExtraData*&)>& prepare = nullptr)
    {
        IntersectionExtraDataLayout layout(0, 0, pass.extraDataNames, registry);
        IntersectionExtraDataStack stack;
        stack.push();
        Ray ray = makeRay(Vec3<float>(x, 1.0f, 0.0f), Vec3<float>(0, -1, 0), rayType);
        Intersection found;
        found.clear();
        ShadingIntersection hit;
        SampleResult result;
        if (!data.ads->intersectUnbounded(ray, found, data.rayCounter)) {
            ADD_FAILURE() << "no hit at " << x;
            return result;
        }
        hit.reset();
        IntersectionConverter converter(found, ray, hit, data);
        found.primitive->accept(converter);
        hit.extraData = stack.allocate(&layout);
        std::memset(hit.extraData->getBlock(), 0, size_t(layout.getBlockSize()));
        IntersectionExtraData* frame = hit.extraData;
        if (prepare) {
            prepare(hit.extraData);
        }
        ShaderContext context(&hit, &ray, &data);
        result.colour = Color(-1, -1, -1, -1);
        pass.evaluate(context, floorShader, result.colour);
        const WideOutputSlot& slot = pass.getWideOutputSlot();
        result.wide = readFloats(frame, slot.extraDataIndex, slot.size);
        stack.pop();
        return result;
    }

    // The same on the fixture's own records.
    SampleResult sample(LuaPass& pass, float x = 1.0f, uint8_t rayType = RAY_PRIMARY)
    {
        return sample(pass, *world.pass, x, rayType);
    }

    // A thread's records over the fixture's scene, with an extra-data
    // manager of its own.
    struct ThreadRecords {
        PassThreadData& operator*() { return *data; }
        PassThreadData* operator->() { return data.get(); }

        std::unique_ptr<IntersectionExtraDataManager> extraData;
        std::unique_ptr<PassThreadData> data;
    };
    ThreadRecords threadData()
    {
        PassThreadData& m = *world.pass;
        ThreadRecords records;
        records.extraData.reset(new IntersectionExtraDataManager(nullptr, nullptr));
        records.data.reset(new PassThreadData(m.ads, m.pass, m.renderSettings, m.lightSet, m.giManager, m.camera,
            records.extraData.get(), m.frameSettings, m.renderExtraData, false));
        return records;
    }

    zrtest::TempDir dir;
    TestScene world;
    FakeSurfaceShader* floorShader = nullptr;
    zr::ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    IntersectionExtraDataRegistry registry;
};

} // namespace luapasstest
