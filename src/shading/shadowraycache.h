// A small per-thread hash table of the last triangle that blocked a shadow
// ray, per light and kind of parent ray, so that the next shadow ray of the
// same kind is answered by one ray-triangle test.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <memory>

namespace zr {

class Instance;
class Primitive;
struct Ray;

class ShadowRayCache {
public:
    // The smallest power of two of at least `requested` (and 1) slots, all
    // empty.
    explicit ShadowRayCache(uint32_t requested);
    ShadowRayCache(const ShadowRayCache&) = delete;
    ShadowRayCache& operator=(const ShadowRayCache&) = delete;

    // Whether the triangle cached under `key` blocks the ray between 1e-6
    // and maxDistance. A slot whose triangle fails (no longer visible to the
    // ray's type, seen from its back, or missed) is emptied; a slot holding
    // another key is a miss that keeps its entry, since keys share slots.
    // `occluder` receives the instance of a hit.
    bool testCached(uint32_t key, const Ray& ray, float maxDistance, const Instance** occluder = nullptr);
    // Caches the world-space triangle of the primitive under `key`. Nothing
    // is stored for render-time displaced materials or primitives without
    // three corners.
    void store(uint32_t key, const Primitive& primitive, const Instance& instance);

    uint32_t getSize() const { return size; }
    uint32_t getHits() const { return hits; }
    uint32_t getLookups() const { return lookups; }

    struct Entry {
        // Null for an empty slot.
        const Instance* instance;
        uint32_t key;
        Vec3<float> corner;
        Vec3<float> edge1;
        Vec3<float> edge2;
    };

    const Entry& entryFor(uint32_t key) const { return entries[key & (size - 1)]; }

private:
    std::unique_ptr<Entry[]> entries;
    uint32_t size;
    uint32_t hits = 0;
    uint32_t lookups = 0;
};

} // namespace zr
