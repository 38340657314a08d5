// The texture cache: stores the mip chain of a loaded texture as a tiled,
// mip-mapped OpenEXR file and later serves the texture from such a file
// through tiled levels that page their tiles in on demand. The texture
// factory asks it for chains; nothing in the program makes one.
#pragma once

#include <cstdint>
#include <string>

#include "texture/texelbuffer.h"
#include "texture/tilememorypool.h"

namespace zr {

class TextureCache {
public:
    // A cache writing into `directory` (put in front of every file name, so
    // it ends with a separator), with the compression code of its files (0
    // none, 1 RLE, 2 PIZ, any other ZIP) and the options of its tile pool;
    // null after "Invalid texture cache options: ..." when the pool options
    // are unusable.
    static TextureCache* create(const std::string& directory, int32_t compression, bool enabled,
                                bool readOnly,
                                const TileMemoryPool::Options& poolOptions = TileMemoryPool::Options());
    // Gives up the pool; tiled levels made from it keep it alive.
    virtual ~TextureCache();

    // A disabled cache neither finds nor stores anything.
    virtual bool isEnabled() const { return enabled; }
    // A read-only cache serves existing files but never writes one.
    virtual bool isReadOnly() const { return readOnly; }
    // A chain over a reusable cache file of the key (file name as given,
    // and "|" plus each channel name), handed over without a reference; or
    // null.
    virtual TexelBuffer* findCachedTexture(const std::string& fileName,
                                           const std::string& keySuffix);
    // Makes sure a cache file of the chain exists (reusing or writing it)
    // and gives a chain over it, without a reference; or null. The chain
    // given stays the caller's.
    virtual TexelBuffer* cacheTexture(const std::string& fileName, const std::string& keySuffix,
                                      TexelBuffer* chain);

    // directory + 32 letters a to p from the MD5 digest of fileName + "|" +
    // keySuffix, + ".exr".
    std::string cacheFileName(const std::string& fileName, const std::string& keySuffix) const;
    // The file may be reused: complete, version 2, the pool's tile size, a
    // level 0 within the image size limit and every level the rounded-up
    // half of the one before. Library errors make it false, silently.
    bool isCacheFileValid(const std::string& cacheFile) const;
    // The chain of tiled levels over a cache file, or null.
    TexelBuffer* openCacheFile(const std::string& cacheFile);

    TileMemoryPool* getTilePool() const { return tilePool; }

protected:
    // For stand-ins that answer the four operations themselves: no pool, no
    // directory.
    TextureCache(bool enabled, bool readOnly);
    TextureCache(const std::string& directory, int32_t compression, bool enabled, bool readOnly,
                 TileMemoryPool* pool);
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    bool enabled;
    bool readOnly;

private:
    // The reuse test of both operations: readable, older than its source
    // (or the source is missing), and valid.
    bool mayReuse(const std::string& fileName, const std::string& cacheFile) const;

    TileMemoryPool* tilePool;
    int32_t compression;
    std::string directory;
};

// Writes every level of the chain into one tiled, mip-mapped OpenEXR file
// with tiles of tileWidth x tileHeight. False after "Failed to write texture
// cache file %s: %s"; the partial file is removed.
bool writeTextureCacheFile(TexelBuffer* chain, uint32_t tileWidth, uint32_t tileHeight,
                           const std::string& cacheFile, int32_t compression);

} // namespace zr
