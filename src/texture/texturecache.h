// What the texture factory asks of a texture cache: two flags, a chain
// stored earlier for a texture key, and a chain cached from one just built
// in memory.
#pragma once

#include <string>

#include "texture/texelbuffer.h"

namespace zr {

class TextureCache {
public:
    virtual ~TextureCache() = default;

    // A disabled cache neither finds nor stores anything.
    virtual bool isEnabled() const { return enabled; }
    // A read-only cache serves existing files but never writes one.
    virtual bool isReadOnly() const { return readOnly; }
    // A chain stored earlier for the key (file name as given, and "|" plus
    // each channel name), handed over without a reference; or null.
    virtual TexelBuffer* findCachedTexture(const std::string& fileName,
                                           const std::string& keySuffix) = 0;
    // A chain that replaces `chain` (which stays the caller's), handed over
    // without a reference; or null to keep the in-memory chain.
    virtual TexelBuffer* cacheTexture(const std::string& fileName, const std::string& keySuffix,
                                      TexelBuffer* chain) = 0;

protected:
    TextureCache(bool enabled, bool readOnly) : enabled(enabled), readOnly(readOnly) {}
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    bool enabled;
    bool readOnly;
};

} // namespace zr
