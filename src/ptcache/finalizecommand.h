// The command that finalizes the path tracer cache after its prepasses:
// KD tree, optional precalculation, saving.
#pragma once

#include "platform/renderio.h"
#include "ptcache/pathtracercache.h"

#include <cstdint>

namespace zr {

class PassThreadData;

class PathTracerCache::FinalizePathTracerCacheCommand : public CommandInterface {
public:
    // Owns neither.
    FinalizePathTracerCacheCommand(PathTracerCache* cache, PassThreadData* threadData);

    bool execute(RenderIOInterface& io) override;

    PathTracerCache* cache;
    PassThreadData* threadData;
};

// The range [begin, end) of the cloud's n points that prefilter thread i of
// `threads` takes: with one thread all of them; otherwise n / (threads - 1)
// each and the remainder (possibly none) for the last.
void prefilterRange(uint64_t n, uint32_t threads, uint32_t i, uint64_t& begin, uint64_t& end);

} // namespace zr
