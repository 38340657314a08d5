/*
 * Turns an errno of ENOMEM into std::bad_alloc; other values pass.
 */
#include "platform/libraryallocation.h"

namespace zr {

void throwIfLibraryRanOutOfMemory(int error)
{
    if (error == ENOMEM)
        throw std::bad_alloc();
}

} // namespace zr
