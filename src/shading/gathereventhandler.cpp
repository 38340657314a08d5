/*
 * Keeps callbacks for numbered events and for gather requests, and calls them on demand. A gather
 * callback runs either for every request or only for those whose surface shader has its name;
 * globalGatherMode settles this when registerNamed is called. The sets and the map hold plain
 * pointers, so a callback must be unregistered before it is destroyed.
 */
#include "shading/gathereventhandler.h"

namespace zr {

void GatherEventHandler::registerEventCallback(EventCallback* callback, int32_t event)
{
    if (event >= 0 && event < EVENT_COUNT) {
        eventCallbacks[event].insert(callback);
    }
}

void GatherEventHandler::registerGatherCallback(GatherCallback* callback)
{
    gatherCallbacks.insert(callback);
    callbacksRegistered = true;
}

void GatherEventHandler::registerNamed(GatherCallback* callback, const std::string& name)
{
    if (globalGatherMode) {
        gatherCallbacks.insert(callback);
    } else {
        // A later registration under the same name replaces the earlier one.
        namedGatherCallbacks[name] = callback;
    }
    callbacksRegistered = true;
}

void GatherEventHandler::unregister(EventCallback* callback)
{
    for (std::set<EventCallback*>& callbacks : eventCallbacks) {
        callbacks.erase(callback);
    }
}

void GatherEventHandler::unregister(GatherCallback* callback)
{
    gatherCallbacks.erase(callback);
    // One callback may be filed under several names, so the whole map is searched.
    for (auto it = namedGatherCallbacks.begin(); it != namedGatherCallbacks.end();) {
        if (it->second == callback) {
            it = namedGatherCallbacks.erase(it);
        } else {
            ++it;
        }
    }
}

void GatherEventHandler::fireEvent(int32_t event)
{
    if (event < 0 || event >= EVENT_COUNT) {
        return;
    }
    // A callback must not unregister itself from onEvent, as that would erase the element this
    // loop stands on.
    for (EventCallback* callback : eventCallbacks[event]) {
        callback->onEvent(event);
    }
}

void GatherEventHandler::runOne(GatherCallback* callback, ShaderContext& request, float* sum)
{
    float c[3] = {0.0f, 0.0f, 0.0f};
    // The callback gets its own zeroed buffer, so it cannot overwrite what others have added.
    callback->onGather(request, sum ? c : nullptr);
    if (sum) {
        sum[0] += c[0];
        sum[1] += c[1];
        sum[2] += c[2];
    }
}

void GatherEventHandler::runGatherCallbacks(ShaderContext& request, float* sum)
{
    for (GatherCallback* callback : gatherCallbacks) {
        runOne(callback, request, sum);
    }
    if (namedGatherCallbacks.empty()) {
        return;
    }
    const std::string* name = getSurfaceShaderName(request);
    if (!name) {
        return;
    }
    const auto found = namedGatherCallbacks.find(*name);
    if (found != namedGatherCallbacks.end()) {
        runOne(found->second, request, sum);
    }
}

void noteCacheSave(GatherEventHandler* handler, const std::string& file, bool saved)
{
    if (!saved && !file.empty() && handler) {
        handler->noteFailedWrite();
    }
}

} // namespace zr
