#include "platform/renderstats.h"

#include "platform/log.h"

namespace zr {

namespace {

// Visibility bits by ray type. Glossy reflections share the reflection bit;
// the photon type has two (cast and receive); Environment has none.
const uint32_t kVisibilityBits[11] = {
    0x1, 0x20, 0x40, 0x2, 0xC00, 0x80, 0x20, 0x0, 0x4000, 0x10000, 0x20000,
};

} // namespace

void RenderStats::makeInvisible(uint32_t type)
{
    if (type >= sizeof(kVisibilityBits) / sizeof(kVisibilityBits[0])) {
        logMessage(LOG_ERROR, 6, "RenderStats::makeInvisible doesn't support ray type %d", int(type));
        return;
    }
    mask &= ~kVisibilityBits[type];
}

} // namespace zr
