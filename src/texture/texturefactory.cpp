/*
 * Hands out texture objects over shared mip chains, storing one chain for each distinct
 * combination of file name and channel names. A request looks among the stored chains first, then
 * asks the texture cache, and only then picks an image reader by extension and builds a chain in
 * memory, which an enabled cache may replace by a tiled one. Stored chains carry one reference of
 * the factory's and are also listed in the registry. Lookup and loading run under one mutex, but
 * reader registration does not, so readers must be in place before threads ask for textures.
 */
#include "texture/texturefactory.h"

#include <memory>

#include "imageio/bmpreader.h"
#include "imageio/ddsreader.h"
#include "imageio/exrreader.h"
#include "imageio/hdrreader.h"
#include "imageio/jpegreader.h"
#include "imageio/pngreader.h"
#include "imageio/tgareader.h"
#include "imageio/tiffreader.h"
#include "platform/log.h"
#include "platform/stringutil.h"
#include "texture/ewatexture.h"
#include "texture/simpletexelbuffer.h"

namespace zr {

namespace {

const char ORUNA_SCHEME[] = "oruna://";

} // namespace

TexelBufferRegistry::TexelBufferRegistry() : mutex(createMutex(true, true)) {}

TexelBufferRegistry::~TexelBufferRegistry() {
    delete mutex;
}

void TexelBufferRegistry::add(TexelBuffer* buffer) {
    ScopedLock lock(mutex);
    buffers.push_back(buffer);
}

void TexelBufferRegistry::clear() {
    ScopedLock lock(mutex);
    buffers.clear();
}

size_t TexelBufferRegistry::size() const {
    ScopedLock lock(mutex);
    return buffers.size();
}

bool splitImagePath(const std::string& path, std::string& resolvedPath, std::string& extension) {
    if (path.compare(0, sizeof(ORUNA_SCHEME) - 1, ORUNA_SCHEME) == 0) {
        resolvedPath = path.substr(sizeof(ORUNA_SCHEME) - 1);
        extension = "oruna";
        return true;
    }
    resolvedPath = path;
    const size_t dot = path.rfind('.');
    extension = dot == std::string::npos ? path : path.substr(dot + 1);
    return true;
}

TextureFactory::TextureFactory(TextureCache* textureCache)
    : mutex(createMutex(true, true)), cache(textureCache),
      bufferRegistry(new TexelBufferRegistry()) {
    registerImageReader("tga", new TGAFactory());
    registerImageReader("jpeg", new JPEGFactory());
    // A second factory object rather than the one of "jpeg": the destructor deletes every map
    // entry, so a shared object would be deleted twice.
    registerImageReader("jpg", new JPEGFactory());
    registerImageReader("tif", new TiffFactory());
    registerImageReader("tiff", new TiffFactory());
    registerImageReader("hdr", new HDRFactory());
    registerImageReader("png", new PNGFactory());
    registerImageReader("exr", new SimpleExrFactory());
    registerImageReader("bmp", new BMPFactory());
    registerImageReader("dds", new DDSFactory());
}

TextureFactory::~TextureFactory() {
    // The cache first: tiled chains keep what they need of it.
    delete cache;
    cache = nullptr;
    // The list is emptied before the chains are released, since a release may delete its chain and
    // leave a stale pointer behind.
    bufferRegistry->clear();
    for (auto& entry : textures)
        entry.second->release();
    textures.clear();
    for (auto& entry : readerFactories)
        delete entry.second;
    readerFactories.clear();
    delete bufferRegistry;
    delete mutex;
}

bool TextureFactory::registerImageReader(const std::string& extension, IRFactory* factory) {
    const std::string key = toLowerCase(extension);
    if (readerFactories.count(key)) {
        logMessage(LOG_WARNING, 3, "Image reader for extension %s already registered", key.c_str());
        return false;
    }
    readerFactories[key] = factory;
    return true;
}

ImageReader* TextureFactory::createImageReader(const std::string& fileName,
                                               const std::string& channel1,
                                               const std::string& channel2,
                                               const std::string& channel3,
                                               const std::string& channel4,
                                               ImageInfo& format) const {
    std::string path, extension;
    splitImagePath(fileName, path, extension);
    // Registration folds its extensions to lower case too, so "EXR" and "exr" meet in the same
    // entry.
    extension = toLowerCase(extension);
    const auto entry = readerFactories.find(extension);
    if (entry == readerFactories.end()) {
        logMessage(LOG_WARNING, 3, "No image reader for extension %s registered", extension.c_str());
        return nullptr;
    }
    return entry->second->createReader(path, channel1, channel2, channel3, channel4, format);
}

ZRTexture* TextureFactory::createTexture(TexelBuffer* buffer, int32_t kind) {
    switch (kind) {
    case TEXTURE_SIMPLE:
        return new SimpleTexture(buffer);
    case TEXTURE_EWA:
        return new EWATexture(buffer);
    case TEXTURE_ANISO:
        return new AnisoTexture(buffer);
    case TEXTURE_PREPASS:
        return new PrepassMipMapTexture(buffer);
    default:
        return new MipMapTexture(buffer);
    }
}

ZRTexture* TextureFactory::getTexture(const std::string& fileName, int32_t kind,
                                      const std::string& channel1, const std::string& channel2,
                                      const std::string& channel3, const std::string& channel4) {
    // Held through the whole load: a second thread asking for the same texture waits, then finds
    // the stored chain instead of reading the image again.
    ScopedLock lock(mutex);
    fileNames.insert(fileName);
    // The channels belong to the key but the lookup kind does not: "a.exr" with first channel "R"
    // becomes "a.exr|R|||", and requests of different kinds share that chain.
    const std::string keySuffix = "|" + channel1 + "|" + channel2 + "|" + channel3 + "|" + channel4;
    const std::string key = fileName + keySuffix;
    const auto known = textures.find(key);
    if (known != textures.end())
        return createTexture(known->second, kind);

    // Chains arrive here with no reference counted; the one taken now is what the destructor gives
    // back.
    auto store = [&](TexelBuffer* chain) {
        chain->addRef();
        textures[key] = chain;
        bufferRegistry->add(chain);
        return createTexture(chain, kind);
    };

    // A hit here skips the source image altogether, so no reader is created.
    if (cache) {
        if (TexelBuffer* cached = cache->findCachedTexture(fileName, keySuffix))
            return store(cached);
    }

    ImageInfo format;
    format.bitsPerChannel = 8;
    format.grayscale = false;
    format.alpha = false;
    std::unique_ptr<ImageReader> reader(
        createImageReader(fileName, channel1, channel2, channel3, channel4, format));
    // Nothing is stored on failure, so a later call with the same key tries the file again.
    if (!reader)
        return nullptr;
    const int32_t width = reader->getWidth(), height = reader->getHeight();
    // The built-in readers check this already; a reader registered later
    // may not, and every level must have texels to wrap over.
    if (!imageSizeAllowed(width, height)) {
        logMessage(LOG_ERROR, 3, "Invalid size %dx%d of image %s, no texture created", width,
                   height, fileName.c_str());
        return nullptr;
    }
    logMessage(LOG_DEBUG, 3, "Creating texture from %s with %dx%d, %d bpc, %s and %s",
               fileName.c_str(), width, height, int(format.bitsPerChannel),
               format.grayscale ? "grayscale" : "color", format.alpha ? "alpha" : "no alpha");
    // The chain takes over the reader here; until this point the unique_ptr deletes it on an early
    // return.
    TexelBuffer* chain = createMipChain(int(format.bitsPerChannel), format.grayscale, format.alpha,
                                        reader.release());

    if (cache && cache->isEnabled()) {
        if (TexelBuffer* tiled = cache->cacheTexture(fileName, keySuffix, chain)) {
            // Deleted directly, not released, because no reference has been counted on it yet.
            // When cacheTexture gives null instead, the in-memory chain is kept and stored, so a
            // cache failure costs a warning but not the texture.
            delete chain;
            chain = tiled;
        } else if (cache->isReadOnly()) {
            logMessage(LOG_WARNING, 3,
                       "Read only cache can't find/use texture for file %s, falling back",
                       fileName.c_str());
        } else {
            logMessage(LOG_WARNING, 3, "Failed to load cached texture for file %s",
                       fileName.c_str());
        }
    }
    return store(chain);
}

std::vector<std::string> TextureFactory::getFileNames() const {
    ScopedLock lock(mutex);
    // Copied while the lock keeps getTexture from inserting; coming from a set, the names are
    // sorted and free of duplicates.
    return std::vector<std::string>(fileNames.begin(), fileNames.end());
}

} // namespace zr
