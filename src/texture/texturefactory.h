// The texture factory: the registry of image readers by file extension, and
// every distinct texture loaded once as a mip chain shared by all texture
// objects made over it, optionally through a texture cache.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imageio/imagereader.h"
#include "platform/mutex.h"
#include "texture/texelbuffer.h"
#include "texture/texture.h"
#include "texture/texturecache.h"

namespace zr {

// A base whose only virtual operation is its destructor.
class Wastable {
public:
    virtual ~Wastable() = default;
};

// Every chain the factory stores, in order of creation; not owned.
class TexelBufferRegistry {
public:
    TexelBufferRegistry();
    ~TexelBufferRegistry();
    TexelBufferRegistry(const TexelBufferRegistry&) = delete;
    TexelBufferRegistry& operator=(const TexelBufferRegistry&) = delete;

    void add(TexelBuffer* buffer);
    void clear();
    size_t size() const;

private:
    ZRMutex* mutex;
    std::vector<TexelBuffer*> buffers;
};

class TextureFactory : public Wastable {
public:
    // Takes over the cache (null: every texture comes from its source
    // image) and registers the readers of tga, jpeg, jpg, tif, tiff, hdr,
    // png, exr, bmp and dds.
    explicit TextureFactory(TextureCache* cache = nullptr);
    // Deletes the cache first, then gives up the stored chains (texture
    // objects still alive keep theirs), the reader factories and the rest.
    ~TextureFactory() override;
    TextureFactory(const TextureFactory&) = delete;
    TextureFactory& operator=(const TextureFactory&) = delete;

    // The shared stand-by texture; it stays the factory's.
    ZRTexture* getBlackTexture() { return &blackTexture; }

    // Adds a reader factory for an extension (any case); false, with a
    // warning, when the extension is taken (the factory stays the caller's).
    bool registerImageReader(const std::string& extension, IRFactory* factory);

    // A new reader for the file chosen by its extension, owned by the
    // caller, or null (logged). `format` is preset by the caller and filled
    // by the reader. Takes no lock: the registry is complete after
    // construction.
    ImageReader* createImageReader(const std::string& fileName, const std::string& channel1,
                                   const std::string& channel2, const std::string& channel3,
                                   const std::string& channel4, ImageInfo& format) const;

    // A new texture object of the kind (TextureLookupKind) over the file's
    // shared chain, owned by the caller; null when the image cannot be read.
    ZRTexture* getTexture(const std::string& fileName, int32_t kind,
                          const std::string& channel1 = "", const std::string& channel2 = "",
                          const std::string& channel3 = "", const std::string& channel4 = "");

    // A new texture object of the kind over the chain that starts at buffer.
    static ZRTexture* createTexture(TexelBuffer* buffer, int32_t kind);

    // The registered chains (for tests and tools).
    const TexelBufferRegistry& getBufferRegistry() const { return *bufferRegistry; }

    // Every file name getTexture was asked for, whether or not it gave a
    // texture: the files a loaded scene reads, which its run must not
    // write over.
    std::vector<std::string> getFileNames() const;

private:
    ZRMutex* mutex;
    std::map<std::string, TexelBuffer*> textures;
    std::set<std::string> fileNames;
    BlackTexture blackTexture;
    TextureCache* cache;
    TexelBufferRegistry* bufferRegistry;
    std::map<std::string, IRFactory*> readerFactories;
};

// The path to open and the extension to look up: "oruna://" at the start
// names a host image (extension "oruna", the scheme removed); otherwise the
// path unchanged and the text after its last "." (the whole path when it has
// none). Always true.
bool splitImagePath(const std::string& path, std::string& resolvedPath, std::string& extension);

} // namespace zr
