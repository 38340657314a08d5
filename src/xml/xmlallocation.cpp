/*
 * Counts the libxml2 allocations that fail on each thread by putting thin wrappers between the
 * library and its allocator. Each wrapper forwards through an atomic pointer, which tests can
 * redirect, and adds to a thread-local counter. Nothing resets that counter, so the difference
 * between two readings on one thread tells what failed in between.
 */
#include "xml/xmlallocation.h"

#include <atomic>
#include <mutex>

namespace zr {

namespace {

// The functions wrapped, and those the tests put under the watch.
xmlFreeFunc g_free = nullptr;
xmlMallocFunc g_wrappedMalloc = nullptr;
xmlReallocFunc g_wrappedRealloc = nullptr;
xmlStrdupFunc g_wrappedStrdup = nullptr;
std::atomic<xmlMallocFunc> g_malloc{nullptr};
std::atomic<xmlReallocFunc> g_realloc{nullptr};
std::atomic<xmlStrdupFunc> g_strdup{nullptr};

thread_local unsigned long t_failures = 0;

void* watchedMalloc(size_t size)
{
    void* memory = g_malloc.load(std::memory_order_relaxed)(size);
    if (!memory && size != 0)
        ++t_failures;
    return memory;
}

void* watchedRealloc(void* memory, size_t size)
{
    void* moved = g_realloc.load(std::memory_order_relaxed)(memory, size);
    // Resizing to 0 bytes may free the block and return null, which is no failure.
    if (!moved && size != 0)
        ++t_failures;
    return moved;
}

char* watchedStrdup(const char* text)
{
    char* copy = g_strdup.load(std::memory_order_relaxed)(text);
    if (!copy && text)
        ++t_failures;
    return copy;
}

} // namespace

void watchXMLAllocations()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlMemGet(&g_free, &g_wrappedMalloc, &g_wrappedRealloc, &g_wrappedStrdup);
        g_malloc.store(g_wrappedMalloc);
        g_realloc.store(g_wrappedRealloc);
        g_strdup.store(g_wrappedStrdup);
        // Comes last: a wrapper entered before its pointer is stored would call null.
        xmlMemSetup(g_free, &watchedMalloc, &watchedRealloc, &watchedStrdup);
    });
}

unsigned long xmlAllocationFailures()
{
    return t_failures;
}

void setXMLAllocatorUnderWatchForTesting(xmlMallocFunc malloc, xmlReallocFunc realloc, xmlStrdupFunc strdup)
{
    // Must run first, or a null argument would have no wrapped function to restore.
    watchXMLAllocations();
    g_malloc.store(malloc ? malloc : g_wrappedMalloc);
    g_realloc.store(realloc ? realloc : g_wrappedRealloc);
    g_strdup.store(strdup ? strdup : g_wrappedStrdup);
}

} // namespace zr
