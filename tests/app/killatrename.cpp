// Preloaded into the program to end it as a kill would, at the rename that
// puts an output under its name: with ZR_KILL_AT_RENAME set to a suffix,
// just before the rename of a temporary file to a name that ends with it;
// with the suffix followed by "+", just after that rename. Nothing else
// changes.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace {

using RenameAt = int (*)(int, const char*, int, const char*);

// Whether `name` ends with the suffix asked for, and whether the end comes
// after the rename.
bool asked(const char* name, bool& after)
{
    const char* spec = getenv("ZR_KILL_AT_RENAME");
    if (!spec || !name) {
        return false;
    }
    size_t length = strlen(spec);
    after = length > 0 && spec[length - 1] == '+';
    if (after) {
        --length;
    }
    const size_t size = strlen(name);
    return length > 0 && size >= length && memcmp(name + size - length, spec, length) == 0;
}

} // namespace

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const RenameAt real = reinterpret_cast<RenameAt>(dlsym(RTLD_NEXT, "renameat"));
    bool after = false;
    const bool end = asked(to, after);
    if (end && !after) {
        raise(SIGKILL);
    }
    const int result = real(fromFolder, from, toFolder, to);
    if (end && after) {
        raise(SIGKILL);
    }
    return result;
}
