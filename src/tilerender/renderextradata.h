// The named objects attached to a render. Every render owns one, each bake
// worker thread owns its own, and the pass-thread records carry a pointer
// to one. Nothing stores objects in it yet; its owners still make and
// destroy it, so whatever is added later is freed with them.
#pragma once

#include "platform/mutex.h"

#include <map>
#include <string>

namespace zr {

class RenderExtraData {
public:
    // What may be stored: anything deleted through its own destructor.
    class Object {
    public:
        virtual ~Object() = default;
    };

    RenderExtraData() : mutex(createMutex(true, true)) {}
    virtual ~RenderExtraData()
    {
        clear();
        delete mutex;
    }
    RenderExtraData(const RenderExtraData&) = delete;
    RenderExtraData& operator=(const RenderExtraData&) = delete;

    // Takes `object` over, deleting one stored under the same key before.
    void set(const std::string& key, Object* object)
    {
        ScopedLock guard(mutex);
        Object*& slot = objects[key];
        if (slot != object) {
            delete slot;
        }
        slot = object;
    }

    // The object under `key`, or null; it stays owned here.
    Object* find(const std::string& key) const
    {
        ScopedLock guard(mutex);
        const auto found = objects.find(key);
        return found == objects.end() ? nullptr : found->second;
    }

    // Deletes every stored object.
    void clear()
    {
        ScopedLock guard(mutex);
        for (auto& entry : objects) {
            delete entry.second;
        }
        objects.clear();
    }

    size_t size() const
    {
        ScopedLock guard(mutex);
        return objects.size();
    }

private:
    std::map<std::string, Object*> objects;
    ZRMutex* mutex;
};

} // namespace zr
