// The run's registry of GI-cache callbacks: numbered events fired at fixed
// points of a render, and gather callbacks run for gather requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace zr {

class ShaderContext;

// The name of the surface shader of the shading point a context is at, or
// null when it has no material or shader. Supplied with ShaderContext.
const std::string* getSurfaceShaderName(const ShaderContext& context);

enum GatherEvent : int32_t {
    RenderBegin = 0,
    RenderEnd = 1,
    GatherPassBegin = 2,
    GatherPassLevelDone = 3,
    GatherPassEnd = 4,
    ShadeBegin = 5,
    ShadeEnd = 6,
};

// Takes no lock: registration happens before any render thread runs, and
// firing only reads. It lives as long as the run, so it also carries the
// word of a GI cache that could not be written up to the run's driver.
class GatherEventHandler {
public:
    static constexpr int32_t EVENT_COUNT = 7;

    class EventCallback {
    public:
        virtual ~EventCallback() = default;
        virtual void onEvent(int32_t event) = 0;
    };

    class GatherCallback {
    public:
        virtual ~GatherCallback() = default;
        // Writes a colour (three floats) into `color` when it is given.
        virtual bool onGather(ShaderContext& request, float* color) = 0;
    };

    GatherEventHandler() = default;
    // Deletes no callback.
    ~GatherEventHandler() = default;
    GatherEventHandler(const GatherEventHandler&) = delete;
    GatherEventHandler& operator=(const GatherEventHandler&) = delete;

    // A callback is called once per firing however often it registered.
    // Events outside 0 to 6 are ignored.
    void registerEventCallback(EventCallback* callback, int32_t event);
    void registerGatherCallback(GatherCallback* callback);
    // Runs for the requests of the surface shader of that name only, unless
    // the global gather mode is set: then it runs for every request.
    void registerNamed(GatherCallback* callback, const std::string& name);
    // Removes the callback from every event, from the gather set and from
    // every name it runs under. Owners call it before deleting a callback;
    // never while a render runs.
    void unregister(EventCallback* callback);
    void unregister(GatherCallback* callback);
    void fireEvent(int32_t event);
    // Adds each callback's colour to `sum` (three floats, or null); the sum
    // is not cleared first.
    void runGatherCallbacks(ShaderContext& request, float* sum);
    // A GI cache writer notes here that it could not write its file, after
    // logging why; the run goes on, and its driver ends with the write
    // failure once the other outputs are written. Safe on any thread.
    void noteFailedWrite() { failedWrite.store(true); }
    bool hasFailedWrite() const { return failedWrite.load(); }

    bool hasGatherCallbacks() const { return !gatherCallbacks.empty() || !namedGatherCallbacks.empty(); }
    bool gatherCallbacksRegistered() const { return callbacksRegistered; }

    // Set by an ambient-occlusion pass before it registers, so that its
    // callback runs for every request; the mode stays set, so named
    // registrations after it run for every request too.
    void setGlobalGatherMode(bool on) { globalGatherMode = on; }
    bool getGlobalGatherMode() const { return globalGatherMode; }

private:
    static void runOne(GatherCallback* callback, ShaderContext& request, float* sum);

    std::set<EventCallback*> eventCallbacks[EVENT_COUNT];
    std::set<GatherCallback*> gatherCallbacks;
    std::map<std::string, GatherCallback*> namedGatherCallbacks;
    bool globalGatherMode = false;
    bool callbacksRegistered = false;
    std::atomic<bool> failedWrite{false};
};

// After a GI cache writer's save: a named file that could not be written
// (its writer logged why) is noted on the run's handler, which may be null,
// so that the run ends with the write failure. A cache without a file name
// writes nothing and fails nothing.
void noteCacheSave(GatherEventHandler* handler, const std::string& file, bool saved);

} // namespace zr
