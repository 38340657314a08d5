// Watches the allocations libxml2 makes, so that a failure the library
// swallows is still seen: its text writer, for one, writes an element whose
// escaped text it could not allocate as an empty element and reports
// success.
#pragma once

#include <libxml/xmlmemory.h>

namespace zr {

// Wraps the library's allocation functions once per process, around those
// installed then. Called before the library is used by more than one thread
// (by the first parse and by the first XML writer).
void watchXMLAllocations();

// How many of the library's allocations failed on the calling thread so far
// (an allocation of 0 bytes that gives nothing is none).
unsigned long xmlAllocationFailures();

// For tests: the functions the watch calls from now on; null restores those
// it wrapped.
void setXMLAllocatorUnderWatchForTesting(xmlMallocFunc malloc, xmlReallocFunc realloc, xmlStrdupFunc strdup);

} // namespace zr
