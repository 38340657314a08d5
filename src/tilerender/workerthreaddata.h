// The per-thread data of every render and bake worker thread: the three
// per-thread entry tables (displaced-triangle cache, 128-byte entries,
// triangle entries) and the thread's benchmark timers. One set-up for all
// of them, so every worker caches and times alike.
#pragma once

#include "platform/thread.h"

#include <cstdint>

namespace zr {

// Creates the three tables (64 displaced-triangle entries, 16 of 128 bytes,
// 16 triangle entries) and registers new benchmark timers. The thread that
// owns `data` frees the tables with releaseWorkerThreadData once it has
// ended.
void setupWorkerThreadData(TLSData& data);

// Deletes the tables and clears their pointers; the timers stay with the
// benchmark registry for the end-of-run summary.
void releaseWorkerThreadData(TLSData& data);

// The number of worker threads to start for `requested` render threads: at
// least one, with a warning, since no worker would leave the work undone
// and its waiting caller hanging.
int32_t checkedRenderThreads(int64_t requested);

} // namespace zr
