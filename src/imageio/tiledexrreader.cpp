/*
 * Decodes tiles of one level of a tiled OpenEXR file and writes them, flipped vertically, as one
 * texture tile. Both constructors hand over to setup(), which takes a reference on the shared
 * handle, checks the level and the header attributes, and reports the source format through the
 * reference parameters. readPixels() reads the file tiles a request touches into a temporary
 * buffer, then passes the pixels to the serializer. A reader left without a handle is still a
 * valid object, and its readPixels() writes nothing.
 */
#include "imageio/tiledexrreader.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include "imageio/exrstreams.h"
#include "platform/libraryallocation.h"
#include "platform/log.h"

namespace zr {

TiledExrHandle::~TiledExrHandle() {
    // The file reads through the stream, so the file is deleted first.
    delete file;
    delete mutex;
    delete stream;
}

TiledExrReader::TiledExrReader(const std::string& name, bool& ok, uint32_t& bitsPerChannel,
                               bool& grayscale, bool& alpha, int expectedVersion, int lvl)
    : fileName(name), level(lvl) {
    ok = false;
    setExrHeaderLimits();
    std::unique_ptr<EXRIStream> stream;
    TiledExrHandle* shared = nullptr;
    try {
        stream.reset(new EXRIStream(name));
        std::unique_ptr<Imf::TiledRgbaInputFile> file = openExrFile<Imf::TiledRgbaInputFile>(*stream);
        // The handle starts with a count of 0 and takes over both raw pointers. setup() adds this
        // reader's reference, so a refusal there brings the count back to 0 and deletes the file
        // again.
        shared = new TiledExrHandle(file.release(), stream.release());
    } catch (const std::bad_alloc&) {
        throw; // memory ran out: the run ends, the file is not to blame
    } catch (const std::exception& e) {
        logMessage(LOG_ERROR, 3, "Error opening texture %s (%s)", name.c_str(), e.what());
        return;
    }
    setup(shared, ok, bitsPerChannel, grayscale, alpha, expectedVersion);
}

TiledExrReader::TiledExrReader(TiledExrHandle* shared, bool& ok, uint32_t& bitsPerChannel,
                               bool& grayscale, bool& alpha, int expectedVersion, int lvl)
    : level(lvl) {
    ok = false;
    if (!shared)
        return;
    setup(shared, ok, bitsPerChannel, grayscale, alpha, expectedVersion);
}

TiledExrReader::~TiledExrReader() {
    releaseHandle();
}

// fetch_sub returns the count before the subtraction, so 1 means this reader was the last.
// Clearing the pointer makes a second call harmless: after a refusal in setup() the destructor
// calls this again.
void TiledExrReader::releaseHandle() {
    if (handle && handle->refCount.fetch_sub(1) == 1)
        delete handle;
    handle = nullptr;
}

void TiledExrReader::setup(TiledExrHandle* shared, bool& ok, uint32_t& bitsPerChannel,
                           bool& grayscale, bool& alpha, int expectedVersion) {
    handle = shared;
    handle->refCount.fetch_add(1);
    fileName = handle->file->fileName();
    const Imf::Header& header = handle->file->header();
    const Imf::LevelMode mode = header.tileDescription().mode;
    // Files with a single level are refused. Of a rip-map only the levels with equal x and y
    // numbers are used.
    if (mode != Imf::MIPMAP_LEVELS && mode != Imf::RIPMAP_LEVELS) {
        logMessage(LOG_DEBUG, 3, "Can't read %s using tiled interface", fileName.c_str());
        releaseHandle();
        ok = false;
        return;
    }
    // A level the file does not have cannot be read.
    if (level < 0 || !handle->file->isValidLevel(level, level)) {
        logMessage(LOG_ERROR, 3, "Texture cache file %s has no level %d", fileName.c_str(), level);
        releaseHandle();
        ok = false;
        return;
    }
    const Imath::Box2i dw = handle->file->dataWindowForLevel(level, level);
    width = dw.max.x - dw.min.x + 1;
    height = dw.max.y - dw.min.y + 1;
    logMessage(LOG_DEBUG, 3, "Using tiled interface for texture %s", fileName.c_str());

    const auto* version = header.findTypedAttribute<Imf::IntAttribute>("TCVersion");
    // An attribute that is missing or has another type is found as null and counts as a wrong
    // version. This path returns before the source attributes are looked at, so sourceHDR stays
    // false.
    if (!version || version->value() != expectedVersion) {
        logMessage(LOG_WARNING, 3, "Incorrect cache version in file %s", fileName.c_str());
        ok = true;
        bitsPerChannel = 32;
        grayscale = false;
        alpha = true;
        return;
    }
    const auto* bpc = header.findTypedAttribute<Imf::IntAttribute>("TCSourceBPC");
    const auto* hdr = header.findTypedAttribute<Imf::IntAttribute>("TCSourceHDR");
    if (!bpc || !hdr) {
        ok = false;
        return;
    }
    bitsPerChannel = uint32_t(bpc->value());
    sourceHDR = hdr->value() == 1;
    const Imf::ChannelList& channels = header.channels();
    if (channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B")) {
        grayscale = false;
        alpha = channels.findChannel("A") != nullptr;
    } else if (channels.findChannel("Y")) {
        grayscale = true;
        alpha = false;
    } else {
        ok = false;
        return;
    }
    ok = true;
}

void TiledExrReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                                ColorSerializer& serializer) {
    if (!handle)
        return;
    // Held to the end: setFrameBuffer() changes the shared file's state, so another reader setting
    // its own buffer before readTile() would redirect these tiles.
    ScopedLock lock(handle->mutex);
    Imf::TiledRgbaInputFile& file = *handle->file;
    const int32_t tileX = int32_t(file.tileXSize());
    const int32_t tileY = int32_t(file.tileYSize());
    const int32_t h = getHeight();
    // The destination holds one tile: a larger or inverted request would
    // write past it, and one starting outside the level names no file tile.
    if (min.x < 0 || min.y < 0 || min.x >= getWidth() || min.y >= h || max.x < min.x ||
        max.y < min.y || max.x - min.x >= tileX || max.y - min.y >= tileY) {
        logMessage(LOG_ERROR, 3, "Invalid tile request (%d, %d)-(%d, %d) for %s", min.x, min.y,
                   max.x, max.y, fileName.c_str());
        return;
    }
    // File rows count from the top, texture rows from the bottom. With h = 100 and 64-row tiles,
    // texture rows 0 to 63 are file rows 36 to 99, so this request needs file tile rows 0 and 1.
    const int32_t fy0 = h - 1 - max.y;
    const int32_t fy1 = h - 1 - min.y;
    const int32_t tx0 = min.x / tileX, tx1 = max.x / tileX;
    // fy0 is negative when the request reaches above the level, but the checks keep it greater
    // than -tileY, so the division truncates it to tile 0.
    const int32_t ty0 = fy0 / tileY, ty1 = fy1 / tileY;
    const int64_t bufferWidth = int64_t(tx1 - tx0 + 1) * tileX;
    const int64_t bufferRows = int64_t(ty1 - ty0 + 1) * tileY;
    // Zeroed: tiles that fail to read and columns past the level read as 0.
    std::vector<Imf::Rgba> buffer(size_t(bufferWidth * bufferRows),
                                  Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f));
    const Imath::Box2i dw = file.dataWindowForLevel(level, level);
    try {
        // Level pixel (x, fy) lands at buffer row fy - ty0 * tileY, column
        // x - tx0 * tileX (file coordinates are absolute).
        Imf::Rgba* base = buffer.data() -
                          (int64_t(dw.min.y) + int64_t(ty0) * tileY) * bufferWidth -
                          (int64_t(dw.min.x) + int64_t(tx0) * tileX);
        file.setFrameBuffer(base, 1, size_t(bufferWidth));
        // A request may reach past the level's last tile. The buffer has room for such tiles, but
        // the file does not have them.
        const int32_t lastY = std::min(ty1, file.numYTiles(level) - 1);
        const int32_t lastX = std::min(tx1, file.numXTiles(level) - 1);
        for (int32_t ty = ty0; ty <= lastY; ++ty)
            for (int32_t tx = tx0; tx <= lastX; ++tx)
                callLibrary([&] { file.readTile(tx, ty, level, level); });
    } catch (const std::bad_alloc&) {
        throw; // memory ran out: the run ends, the file is not to blame
    } catch (const std::exception& e) {
        // The first tile that fails ends the loop, but the rectangle is still written from what
        // the buffer holds.
        logMessage(LOG_DEBUG, 3, "%s", e.what());
        logMessage(LOG_ERROR, 3, "Error reading tile in Tiled EXR file, please rebuild the file %s",
                   getFileName().c_str());
    }
    const size_t pixelSize = serializer.getPixelSize();
    char* out = static_cast<char*>(destination);
    for (int32_t fy = std::max(fy0, 0); fy <= fy1; ++fy) {
        const int32_t t = h - 1 - fy;
        // The request's top row goes to the destination's last row. With tileY = 64, h = 100 and
        // max.y = 127, texture row 99 goes to row 63 - (127 - 99) = 35 and texture row 64 to row
        // 0; rows 36 to 63 are not written.
        const int64_t row = tileY - 1 - (max.y - t);
        const Imf::Rgba* src = buffer.data() + int64_t(fy - ty0 * tileY) * bufferWidth;
        for (int32_t x = min.x; x <= max.x; ++x) {
            const Imf::Rgba& p = src[x - tx0 * tileX];
            const Color c(float(p.r), float(p.g), float(p.b), float(p.a));
            serializer.fromColor(c, out + (row * tileX + (x - min.x)) * int64_t(pixelSize));
        }
    }
}

} // namespace zr
