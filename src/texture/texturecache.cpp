/*
 * Keeps mip-mapped textures on disk as tiled EXR files and opens them again as chains of tiled
 * texel buffers. findCachedTexture and cacheTexture both derive a hashed file name and ask
 * mayReuse whether the file found there can serve. If it cannot, cacheTexture writes it from the
 * given chain, unless the cache is read-only. Both finish in openCacheFile, which builds one
 * buffer per level on the shared tile pool. The pool's tile size ties the steps together: files
 * are written with it, checked against it and opened with it. Failures come back as null or false.
 */
#include "texture/texturecache.h"

#include <memory>
#include <vector>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include "imageio/colorserializer.h"
#include "imageio/exrstreams.h"
#include "imageio/tiledexrreader.h"
#include "platform/filesystem.h"
#include "platform/fstream.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "texture/tiledtexelbuffer.h"

namespace zr {

namespace {

// The version written into every cache file and the only one reused.
constexpr int CACHE_VERSION = 2;

// Any code outside 0 to 2 means ZIP, so an unknown setting still gives a usable file.
Imf::Compression compressionOf(int32_t code) {
    switch (code) {
    case 0: return Imf::NO_COMPRESSION;
    case 1: return Imf::RLE_COMPRESSION;
    case 2: return Imf::PIZ_COMPRESSION;
    default: return Imf::ZIP_COMPRESSION;
    }
}

// The RGBA pixels of one file tile, row after row, in the file's channel
// type; colours are stored as the texel sinks store them (half clamps
// beyond +-65503 with a warning).
template <typename T>
class ColorBufferT {
public:
    // Widening to size_t before the multiplication keeps the pixel count from overflowing 32 bits.
    ColorBufferT(uint32_t tileWidth, uint32_t tileHeight)
        : pixels(size_t(tileWidth) * tileHeight, ColorT<T, 4>{{T(0), T(0), T(0), T(0)}}),
          tileWidth(tileWidth) {}

    void setPixel(uint32_t row, uint32_t column, const Color& color) {
        ColorSerializerT<T, 4>().fromColor(color, &pixels[size_t(row) * tileWidth + column]);
    }
    // Channel c (0 red ... 3 alpha) of the first pixel.
    char* base(int c) { return reinterpret_cast<char*>(pixels.data()) + c * sizeof(T); }
    // The four channels are interleaved, also when the file takes fewer. For half this is 8 bytes,
    // so a row of a 64-wide tile takes 512.
    static constexpr size_t pixelStride() { return 4 * sizeof(T); }
    size_t rowStride() const { return tileWidth * pixelStride(); }

private:
    std::vector<ColorT<T, 4>> pixels;
    uint32_t tileWidth;
};

// The file's channels and the colour component each takes: grey gives "Y";
// grey and alpha, which the tiled reader cannot take as such, go as "R",
// "G", "B", "A" with r = g = b = grey.
struct ChannelPick {
    const char* name;
    int component;
};

// One channel gives "Y" and three give colour alone; every other count, two included, also gets
// alpha.
std::vector<ChannelPick> channelsFor(int channels) {
    if (channels == 1)
        return {{"Y", 0}};
    std::vector<ChannelPick> picks = {{"R", 0}, {"G", 1}, {"B", 2}};
    if (channels != 3)
        picks.push_back({"A", 3});
    return picks;
}

template <typename T>
void writeLevels(Imf::TiledOutputFile& file, TexelBuffer* chain, uint32_t tileWidth,
                 uint32_t tileHeight, const std::vector<ChannelPick>& picks,
                 Imf::PixelType type) {
    // One buffer serves all tiles and is not cleared in between. At the right and bottom edges old
    // pixels may remain, but the library writes only those inside the level.
    ColorBufferT<T> tile(tileWidth, tileHeight);
    int level = 0;
    for (TexelBuffer* buffer = chain; buffer; buffer = buffer->getNextLevel(), ++level) {
        // The file's level count follows from its size, so a chain that does not halve down to 1 x
        // 1 in the same steps is refused here or after the loop. A 5 x 3 image needs four levels:
        // 5 x 3, 3 x 2, 2 x 1 and 1 x 1.
        if (level >= file.numLevels())
            throw Iex::ArgExc("the chain has more levels than the file");
        const Vec2<int> res = buffer->getResolution();
        for (int ty = 0; ty < file.numYTiles(level); ++ty)
            for (int tx = 0; tx < file.numXTiles(level); ++tx) {
                const int x0 = tx * int(tileWidth), y0 = ty * int(tileHeight);
                // The lock spans the reads of one tile and is released before the tile is
                // compressed and written.
                buffer->lock();
                for (int y = y0; y < y0 + int(tileHeight) && y < res.y; ++y)
                    for (int x = x0; x < x0 + int(tileWidth) && x < res.x; ++x) {
                        Color c;
                        // Rows are flipped between buffer and file: on a level 4 rows high, file
                        // row 0 takes buffer row 3.
                        buffer->getTexel(c, Vec2<int>(x, res.y - 1 - y));
                        tile.setPixel(uint32_t(y - y0), uint32_t(x - x0), c);
                    }
                buffer->unlock();
                // File pixel (x0, y0) falls on the buffer's first pixel.
                const ptrdiff_t origin =
                    (ptrdiff_t(x0) + ptrdiff_t(y0) * tileWidth) * ptrdiff_t(tile.pixelStride());
                // The library addresses pixels by their position in the whole level, hence the
                // shifted base. With 64 x 64 half tiles, tile (1, 1) has an origin of (64 + 64 *
                // 64) * 8 = 33280 bytes.
                Imf::FrameBuffer frameBuffer;
                for (const ChannelPick& pick : picks)
                    frameBuffer.insert(pick.name,
                                       Imf::Slice(type, tile.base(pick.component) - origin,
                                                  tile.pixelStride(), tile.rowStride(), 1, 1, 0.0));
                file.setFrameBuffer(frameBuffer);
                file.writeTile(tx, ty, level);
            }
    }
    if (level != file.numLevels())
        throw Iex::ArgExc("the chain has fewer levels than the file");
}

} // namespace

// Writes the whole chain into one file. Errors in the header, the tiles or the level count are
// thrown and end in the one handler below, which logs them and returns false.
bool writeTextureCacheFile(TexelBuffer* chain, uint32_t tileWidth, uint32_t tileHeight,
                           const std::string& cacheFile, int32_t compression) {
    const Vec2<int> res = chain->getResolution();
    const Vec2<int> format = chain->getFormat();
    // Sources of 16 bits or less per channel are stored as half, and only wider ones as float.
    const bool floats = format.x > 16;
    const Imf::PixelType type = floats ? Imf::FLOAT : Imf::HALF;
    const std::vector<ChannelPick> picks = channelsFor(format.y);
    try {
        Imf::Header header(res.x, res.y, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                           compressionOf(compression));
        for (const ChannelPick& pick : picks)
            header.channels().insert(pick.name, Imf::Channel(type));
        header.setTileDescription(
            Imf::TileDescription(tileWidth, tileHeight, Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
        header.insert("TCVersion", Imf::IntAttribute(CACHE_VERSION));
        // The channel type alone cannot tell an 8-bit source from a 16-bit one, as both are stored
        // as half, so the source's depth is recorded separately.
        header.insert("TCSourceBPC", Imf::IntAttribute(format.x));
        header.insert("TCSourceHDR", Imf::IntAttribute(format.x >= 16 ? 1 : 0));

        // The stream is declared before the file object so that it outlives it, also when an
        // exception unwinds: the file object still writes through the stream as it is destroyed.
        EXROStream stream(cacheFile);
        std::unique_ptr<Imf::TiledOutputFile> file(
            new Imf::TiledOutputFile(stream, header, exrThreads()));
        if (floats)
            writeLevels<float>(*file, chain, tileWidth, tileHeight, picks, type);
        else
            writeLevels<half>(*file, chain, tileWidth, tileHeight, picks, type);
        // The library writes the tile offsets as the file object goes and
        // swallows any error there; only the stream's close tells.
        file.reset();
        if (!stream.close())
            throw Iex::IoExc("the file could not be completed");
    } catch (const std::exception& e) {
        // The stream removed what it had written.
        logMessage(LOG_ERROR, 3, "Failed to write texture cache file %s: %s", cacheFile.c_str(),
                   e.what());
        return false;
    }
    return true;
}

TextureCache* TextureCache::create(const std::string& directory, int32_t compression, bool enabled,
                                   bool readOnly, const TileMemoryPool::Options& poolOptions) {
    // Options are checked before anything is allocated, so a null result leaves nothing to free.
    if (!TileMemoryPool::validOptions(poolOptions))
        return nullptr;
    return new TextureCache(directory, compression, enabled, readOnly,
                            new TileMemoryPool(poolOptions));
}

// Leaves the pool null and the directory empty; the destructor allows for the missing pool.
TextureCache::TextureCache(bool enabled_, bool readOnly_)
    : enabled(enabled_), readOnly(readOnly_), tilePool(nullptr), compression(0) {}

// Takes over the caller's reference on the pool without adding one; the destructor releases it.
TextureCache::TextureCache(const std::string& dir, int32_t compressionCode, bool enabled_,
                           bool readOnly_, TileMemoryPool* pool)
    : enabled(enabled_), readOnly(readOnly_), tilePool(pool), compression(compressionCode),
      directory(dir) {}

TextureCache::~TextureCache() {
    if (tilePool)
        tilePool->release();
}

std::string TextureCache::cacheFileName(const std::string& fileName,
                                        const std::string& keySuffix) const {
    // The suffix is part of the key, so one source can have several cache files. Changing this
    // text or the encoding below makes existing files unreachable.
    const std::string text = fileName + "|" + keySuffix;
    MD5Context context;
    MD5::init(context);
    MD5::update(context, text.data(), int32_t(text.size()));
    unsigned char digest[16];
    MD5::finish(context, digest);
    std::string code;
    for (unsigned char byte : digest) {
        // Each byte becomes two letters from a to p, low half first: 0x1F gives "pb". The 16 bytes
        // make a name of 32 letters.
        code += char('a' + (byte & 0x0F));
        code += char('a' + (byte >> 4));
    }
    // No separator is inserted, so the directory must already end with one.
    return directory + code + ".exr";
}

// Checks the header and level layout without reading pixels. Anything the library throws counts as
// not valid, so a damaged file leads to a rewrite or a cache miss, not an error.
bool TextureCache::isCacheFileValid(const std::string& cacheFile) const {
    try {
        setExrHeaderLimits();
        EXRIStream stream(cacheFile);
        Imf::TiledRgbaInputFile file(stream, exrThreads());
        // Fails for a file whose writing was cut short, where some tiles are absent.
        if (!file.isComplete())
            return false;
        const auto* version = file.header().findTypedAttribute<Imf::IntAttribute>("TCVersion");
        if (!version || version->value() != CACHE_VERSION)
            return false;
        // The buffers are later created with the pool's tile size, so a file written under another
        // setting cannot serve.
        const uint32_t* tile = tilePool->getTileSize();
        if (file.tileXSize() != tile[0] || file.tileYSize() != tile[1])
            return false;
        // The file is read as the chain its source makes: a level 0 the
        // readers accept, each level the rounded-up half of the one before.
        int w = file.levelWidth(0), h = file.levelHeight(0);
        if (!imageSizeAllowed(w, h))
            return false;
        // Runs until both sides are 1. For 5 x 3 it expects 3 x 2, 2 x 1 and 1 x 1, the same
        // rounding up that the file was written with.
        for (int level = 1; w > 1 || h > 1; ++level) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
            if (!file.isValidLevel(level, level) || file.levelWidth(level) != w ||
                file.levelHeight(level) != h)
                return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs the cheap tests first: existence, then file times, then the contents.
bool TextureCache::mayReuse(const std::string& fileName, const std::string& cacheFile) const {
    {
        // The inner scope closes the probe before the file is opened again for checking.
        zr::ifstream probe(cacheFile, true);
        if (!probe.is_open())
            return false;
    }
    // Also negative when the source is missing: the cache file then serves.
    if (FileSystemUtilities::instance()->compareFileTimes(fileName, cacheFile) >= 0)
        return false;
    return isCacheFileValid(cacheFile);
}

// Builds the chain from level 0 down to 1 x 1 and returns null if any level fails. Until a buffer
// has been created from a reader, that reader belongs to this function and is deleted here;
// afterwards it is left to the buffer.
TexelBuffer* TextureCache::openCacheFile(const std::string& cacheFile) {
    bool ok = false, grey = false, alpha = false;
    uint32_t bits = 0;
    auto* first = new TiledExrReader(cacheFile, ok, bits, grey, alpha, CACHE_VERSION, 0);
    if (!ok) {
        delete first;
        return nullptr;
    }
    logMessage(LOG_DEBUG, 3, "Creating Tiled texture from %s with %dx%d, %d bpc, %s and %s",
               cacheFile.c_str(), first->getWidth(), first->getHeight(), int(bits),
               grey ? "grayscale" : "color", alpha ? "alpha" : "no alpha");
    const uint32_t* tile = tilePool->getTileSize();
    // Later levels read through this handle, so the file is not opened by name again for each one.
    TiledExrHandle* handle = first->getHandle();
    TexelBuffer* chain = createTiledTexelBuffer(int(bits), grey, alpha, first, tile[0], tile[1], tilePool);
    if (!chain) {
        delete first;
        return nullptr;
    }
    // The cast relies on createTiledTexelBuffer returning nothing but kinds derived from
    // TiledTexelBufferBase.
    auto* level = static_cast<TiledTexelBufferBase*>(chain);
    for (int l = 1;; ++l) {
        const Vec2<int> res = level->getResolution();
        // The 1 x 1 level is the last. A 5 x 3 texture leaves the loop after three further
        // buffers.
        if (res.x < 2 && res.y < 2)
            break;
        bool levelOk = false, g = false, a = false;
        uint32_t b = 0;
        auto* reader = new TiledExrReader(handle, levelOk, b, g, a, CACHE_VERSION, l);
        // Depth, grey and alpha come from level 0, and what this reader reports for them is
        // ignored, so all levels share one format.
        TexelBuffer* next = levelOk ? createTiledTexelBuffer(int(bits), grey, alpha, reader, tile[0],
                                                             tile[1], tilePool)
                                    : nullptr;
        if (!next) {
            delete reader;
            // Only the first level is deleted here; those already linked behind it are left to its
            // destructor.
            delete chain;
            return nullptr;
        }
        level->setNextLevel(next);
        level = static_cast<TiledTexelBufferBase*>(next);
    }
    return chain;
}

// Never writes. Null means that the cache is disabled or that no file could be reused and opened,
// and the caller needs another way to the texture.
TexelBuffer* TextureCache::findCachedTexture(const std::string& fileName,
                                             const std::string& keySuffix) {
    if (!enabled)
        return nullptr;
    const std::string cacheFile = cacheFileName(fileName, keySuffix);
    if (!mayReuse(fileName, cacheFile))
        return nullptr;
    TexelBuffer* chain = openCacheFile(cacheFile);
    if (chain)
        logMessage(LOG_VERBOSE, 3, "Using cached version of %s (%s)",
                   (fileName + "|" + keySuffix).c_str(), cacheFile.c_str());
    return chain;
}

// Returns a new chain read from the cache file, not the one passed in, which is neither changed
// nor released here. On null the caller can go on using its own chain.
TexelBuffer* TextureCache::cacheTexture(const std::string& fileName, const std::string& keySuffix,
                                        TexelBuffer* chain) {
    if (!enabled)
        return nullptr;
    const std::string cacheFile = cacheFileName(fileName, keySuffix);
    const std::string displayName = fileName + "|" + keySuffix;
    // Asks again even if an earlier lookup failed, so a file that has become usable since then is
    // opened, not rewritten. A read-only cache can still serve such a file.
    if (!mayReuse(fileName, cacheFile)) {
        if (readOnly)
            return nullptr;
        logMessage(LOG_VERBOSE, 3, "Trying to cache %s", displayName.c_str());
        const uint32_t* tile = tilePool->getTileSize();
        if (!writeTextureCacheFile(chain, tile[0], tile[1], cacheFile, compression))
            return nullptr;
    }
    // Opening the file just written, not wrapping the chain in memory, gives the same kind of
    // buffers as a later cache hit.
    TexelBuffer* tiled = openCacheFile(cacheFile);
    if (tiled)
        logMessage(LOG_VERBOSE, 3, "Successfully cached %s (%s)", displayName.c_str(),
                   cacheFile.c_str());
    return tiled;
}

} // namespace zr
