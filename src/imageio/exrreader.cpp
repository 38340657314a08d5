/*
 * Decodes OpenEXR files into a caller's pixel buffer or into a new Frame with one float layer per
 * channel. The constructor only learns the kind, size and channel names; each later read opens the
 * file again and refuses it if the size has changed. Both scanline paths decode strips of
 * STRIP_ROWS lines into a small buffer, the tiled path one tile at a time. Every path flips the
 * picture, since the file's first line becomes the highest row here. Library errors are caught and
 * logged, while std::bad_alloc passes through to the caller.
 */
#include "imageio/exrreader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTestFile.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include "frame/layercache.h"
#include "frame/normalizedlayers.h"
#include "imageio/exrattributes.h"
#include "imageio/exrstreams.h"
#include "imageio/exrwriter.h"
#include "imageio/imagelayers.h"
#include "imageio/readerutil.h"
#include "platform/libraryallocation.h"
#include "platform/log.h"

namespace zr {

namespace {

// Bounds the memory of a scanline read: an image 1920 pixels wide needs a buffer of 19200 pixels,
// whatever its height.
constexpr int STRIP_ROWS = 10;

// Keeps the size check in one place: both frame reads and the pixel read
// trust the data window only after this.
void checkDataWindow(const Imath::Box2i& dw) {
    // Computed in 64 bits because the corners come from the file: a window from -2000000000 to
    // 2000000000 is 4000000001 wide, which overflows int. The callers do the same subtraction in
    // int, so they must call this first.
    const int64_t w = int64_t(dw.max.x) - dw.min.x + 1;
    const int64_t h = int64_t(dw.max.y) - dw.min.y + 1;
    if (!imageSizeAllowed(w, h))
        throw Iex::InputExc("image size " + std::to_string(w) + " x " + std::to_string(h) +
                            " is outside the supported range");
}

// Names are compared whole: asking for "diffuse" does not select "diffuse.R".
bool wanted(const std::set<std::string>& layers, const std::string& name) {
    return layers.empty() || layers.count(name) != 0;
}

// A new float layer for a channel, added to the frame ("Z" starts at -1.0,
// the value that marks pixels nobody rendered).
void addChannelLayer(Frame& frame, const std::string& name, const Resolution& resolution) {
    // A null layer becomes an Iex exception, not std::bad_alloc, so the frame reads log it and
    // return null instead of letting it pass through.
    LayerT<float>* layer = createImageFloatLayer(name, resolution);
    if (!layer)
        throw Iex::BaseExc("out of memory for layer " + name);
    if (name == "Z")
        fillLayerRegion(*layer, Region(resolution), -1.0f);
    // The frame owns the layer only once addLayer accepts it; after a refusal it must be deleted
    // here.
    if (!frame.addLayer(layer)) {
        delete layer;
        throw Iex::BaseExc("duplicate layer " + name);
    }
}

} // namespace

// Clips a copy of the region to the layer and compares it with the original; a difference means
// that some of it lies outside, and then nothing is written. For a layer 100 wide, x from 90 to
// 110 clips to 90 to 100 and fails. The maxima are exclusive.
bool fillLayerRegion(LayerT<float>& layer, const Region& region, float value) {
    Region clipped = region;
    clipped.minX = std::max(clipped.minX, 0);
    clipped.minY = std::max(clipped.minY, 0);
    clipped.maxX = int32_t(std::min<int64_t>(clipped.maxX, layer.getWidth()));
    clipped.maxY = int32_t(std::min<int64_t>(clipped.maxY, layer.getHeight()));
    // Raising the maximum to the minimum makes an inverted region fail the comparison too: 5 to 3
    // becomes 5 to 5.
    clipped.maxX = std::max(clipped.maxX, clipped.minX);
    clipped.maxY = std::max(clipped.maxY, clipped.minY);
    if (clipped.minX != region.minX || clipped.minY != region.minY ||
        clipped.maxX != region.maxX || clipped.maxY != region.maxY) {
        logMessage(LOG_ERROR, 6, "Region outside layer!");
        return false;
    }
    // Read-write, so pixels of a block outside the region keep their values.
    LayerCacheGCT<float, 2> cache(&layer, 10000000, 6);
    for (int32_t y = region.minY; y < region.maxY; ++y)
        for (int32_t x = region.minX; x < region.maxX; ++x)
            cache.getPixel(x, y) = value;
    return true;
}

SimpleExrReader::SimpleExrReader(const std::string& name, bool& ok, ImageInfo& info,
                                 const std::string& channel0, const std::string& channel1,
                                 const std::string& channel2, const std::string& channel3)
    : fileName(name) {
    // Stays false on every early exit, and the factory then discards the reader. Width and height
    // keep -1 unless the data window passed its check.
    ok = false;
    // Must come before the first header is parsed, because the library applies these limits while
    // it reads one.
    setExrHeaderLimits();
    try {
        {
            // The inner block closes this stream before the file is opened again for its header.
            EXRIStream probe(fileName);
            isTiled = Imf::isTiledOpenExrFile(probe);
        }
        EXRIStream stream(fileName);
        // Imf::InputFile reads tiled files as well, by scanlines, so it serves both kinds here and
        // in readPixels.
        const auto file = openExrFile<Imf::InputFile>(stream);
        const Imath::Box2i dw = file->header().dataWindow();
        checkDataWindow(dw);
        width = dw.max.x - dw.min.x + 1;
        height = dw.max.y - dw.min.y + 1;
    } catch (const std::bad_alloc&) {
        throw; // memory ran out: the run ends, the file is not to blame
    } catch (const std::exception& e) {
        logMessage(LOG_ERROR, 3, "Error opening texture %s (%s)", fileName.c_str(), e.what());
        return;
    }
    // With "DEFAULT" or an empty first name the other three are ignored. After that channel1 alone
    // separates a prefix from full names: "Z" with an empty channel1 looks for Z.R, Z.G and Z.B,
    // so showing the single channel Z as grey takes "Z" three times.
    if (channel0 == "DEFAULT" || channel0.empty()) {
        redChannel = "R";
        greenChannel = "G";
        blueChannel = "B";
        alphaChannel = "A";
    } else if (channel1.empty()) {
        redChannel = channel0 + ".R";
        greenChannel = channel0 + ".G";
        blueChannel = channel0 + ".B";
        alphaChannel = channel0 + ".A";
    } else {
        redChannel = channel0;
        greenChannel = channel1;
        blueChannel = channel2;
        alphaChannel = channel3;
    }
    logMessage(LOG_DEBUG, 3, "Using non tiled interface for texture %s", fileName.c_str());
    ok = true;
    // Alpha is announced even for files without such a channel, because readPixels then fills it
    // with the luminance.
    info.bitsPerChannel = 32;
    info.grayscale = false;
    info.alpha = true;
}

// Decodes the whole file strip by strip and hands on only the pixels inside the rectangle, whose
// max corner is inclusive. A failure midway is only logged, so the destination may be left partly
// written.
void SimpleExrReader::readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                                 ColorSerializer& serializer) {
    if (!checkReadRectangle(min, max, getWidth(), getHeight(), fileName, 3))
        return;
    try {
        EXRIStream stream(fileName);
        const auto file = openExrFile<Imf::InputFile>(stream);
        const Imf::ChannelList channels = file->header().channels();
        for (const std::string* name : {&redChannel, &greenChannel, &blueChannel}) {
            if (!channels.findChannel(name->c_str())) {
                logMessage(LOG_ERROR, 3, "Missing channel %s in OpenEXR file: %s", name->c_str(),
                           fileName.c_str());
                // Only the first missing channel is logged, and the read goes on: the library
                // fills a slice without a channel in the file with the slice's fill value, 0.0.
                break;
            }
        }
        const bool hasAlpha = channels.findChannel(alphaChannel.c_str()) != nullptr;
        const Imath::Box2i dw = file->header().dataWindow();
        checkDataWindow(dw);
        const int32_t w = getWidth();
        const int32_t h = getHeight();
        // The strip buffer and the row flip use the size from the constructor, so a file replaced
        // by one of another size must not get past this point.
        if (dw.max.x - dw.min.x + 1 != w || dw.max.y - dw.min.y + 1 != h)
            throw Iex::InputExc("file changed since it was opened");
        // A frame buffer holds each channel once: a name chosen for several
        // components is read into the first and copied to the others.
        const std::string* names[4] = {&redChannel, &greenChannel, &blueChannel, &alphaChannel};
        const int components = hasAlpha ? 4 : 3;
        int source[4] = {0, 1, 2, 3};
        for (int i = 1; i < components; ++i)
            for (int j = 0; j < i; ++j)
                if (*names[j] == *names[i]) {
                    // Points at the first component with the same name, which is always one that
                    // is read itself. The names Z, Z, Z, A give the sources 0, 0, 0, 3, so only
                    // components 0 and 3 get a slice.
                    source[i] = j;
                    break;
                }
        std::vector<Color> strip(size_t(STRIP_ROWS) * size_t(w));
        const size_t pixelSize = serializer.getPixelSize();
        char* out = static_cast<char*>(destination);
        for (int32_t y0 = dw.min.y; y0 <= dw.max.y; y0 += STRIP_ROWS) {
            // The last strip may be shorter: 25 lines starting at 0 are read as 0 to 9, 10 to 19
            // and 20 to 24.
            const int32_t y1 = std::min(y0 + STRIP_ROWS - 1, dw.max.y);
            // Strip row 0 is scanline y0, column 0 the window's left edge.
            char* base = reinterpret_cast<char*>(strip.data()) -
                         (int64_t(y0) * w + dw.min.x) * int64_t(sizeof(Color));
            const size_t xs = sizeof(Color), ys = sizeof(Color) * size_t(w);
            Imf::FrameBuffer fb;
            for (int i = 0; i < components; ++i)
                if (source[i] == i)
                    fb.insert(*names[i], Imf::Slice(Imf::FLOAT, base + 4 * i, xs, ys, 1, 1, 0.0));
            // Set anew for each strip, since the base address depends on y0.
            file->setFrameBuffer(fb);
            callLibrary([&] { file->readPixels(y0, y1); });
            for (int32_t y = y0; y <= y1; ++y) {
                // Row 0 is the file's last line: with h = 100 the first scanline becomes row 99.
                const int64_t row = int64_t(h) - 1 - (y - dw.min.y);
                if (row < min.y || row > max.y)
                    continue;
                // The rectangle is packed densely, its rows max.x - min.x + 1 wide.
                const int64_t outWidth = int64_t(max.x) - min.x + 1;
                for (int32_t x = min.x; x <= max.x; ++x) {
                    Color c = strip[size_t(y - y0) * w + x];
                    // Treats r, g, b and a as four adjacent floats, as the slices' offsets of 4 *
                    // i bytes do.
                    float* f = &c.r;
                    for (int i = 1; i < components; ++i)
                        f[i] = f[source[i]];
                    // No alpha channel: the luminance, as for every file
                    // without alpha.
                    if (!hasAlpha)
                        c.a = luminance(c.r, c.g, c.b);
                    // The offset counts from the rectangle's corner: with min (10, 5) and max.x
                    // 19, the pixel at x 12 in row 7 is number 2 * 10 + 2 = 22.
                    serializer.fromColor(c, out + ((row - min.y) * outWidth + (x - min.x)) *
                                                    int64_t(pixelSize));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        throw; // memory ran out: the run ends, the file is not to blame
    } catch (const std::exception& e) {
        logMessage(LOG_ERROR, 3, "Error reading EXRFile: %s", e.what());
    }
}

Frame* SimpleExrReader::readIntoFrame(const std::set<std::string>& layers) {
    // Only the tiled path can skip undecoded areas. Either way the caller owns the returned frame,
    // or gets null after a failure.
    return isTiled ? readTiledFrame(layers) : readScanlineFrame(layers);
}

// Decodes the active tiles of level 0 one by one into a buffer per channel and pastes their rows
// into the frame's layers.
Frame* SimpleExrReader::readTiledFrame(const std::set<std::string>& layers) {
    const int32_t w = getWidth();
    const int32_t h = getHeight();
    if (w < 1 || h < 1)
        return nullptr;
    const Resolution resolution{uint32_t(w), uint32_t(h)};
    // Held by a unique_ptr so that every early return and exception frees the frame with the
    // layers added so far.
    std::unique_ptr<Frame> frame(new Frame(resolution));
    try {
        EXRIStream stream(fileName);
        const auto file = openExrFile<Imf::TiledInputFile>(stream);
        const Imf::Header& header = file->header();
        const Imath::Box2i dw = header.dataWindow();
        checkDataWindow(dw);
        if (dw.max.x - dw.min.x + 1 != w || dw.max.y - dw.min.y + 1 != h)
            throw Iex::InputExc("file changed since it was opened");
        const int32_t tileX = int32_t(header.tileDescription().xSize);
        const int32_t tileY = int32_t(header.tileDescription().ySize);
        const int32_t nx = file->numXTiles(0);
        const int32_t ny = file->numYTiles(0);
        // A tile never reaches outside the data window, so its buffer need not
        // be larger than the image.
        const int32_t strideX = std::min(tileX, w);
        const int32_t rowsY = std::min(tileY, h);

        // Every tile starts active, so a file whose list is missing or has the wrong length is
        // still read in full. The list has one character per tile, row by row from the file's
        // first tile row; anything but '1' skips the tile.
        std::vector<bool> active(size_t(nx) * size_t(ny), true);
        const auto* text = header.findTypedAttribute<Imf::StringAttribute>(ACTIVE_TILES_ATTRIBUTE);
        if (!text) {
            logMessage(LOG_ERROR, 3, "No OpenEXR meta-data in file %s, required for optimized reading",
                       fileName.c_str());
        } else if (text->value().size() != active.size()) {
            logMessage(LOG_ERROR, 3,
                       "Error reading OpenEXR meta-data required for optimized reading : %s",
                       fileName.c_str());
        } else {
            for (size_t i = 0; i < active.size(); ++i)
                active[i] = text->value()[i] == '1';
        }

        setNormalizedLayers(*frame, normalizedLayersOf(header));
        std::map<std::string, std::vector<float>> buffers;
        const Imf::ChannelList& channels = header.channels();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            if (!wanted(layers, it.name()))
                continue;
            // One tile of floats, reused for each tile. Requested names that the file lacks are
            // passed over without a message.
            buffers[it.name()].assign(size_t(strideX) * size_t(rowsY), 0.0f);
            addChannelLayer(*frame, it.name(), resolution);
        }

        for (int32_t ty = 0; ty < ny; ++ty) {
            for (int32_t tx = 0; tx < nx; ++tx) {
                // Pixels of a skipped tile keep the layer's initial values, which for "Z" is the
                // -1.0 of addChannelLayer.
                if (!active[size_t(ty) * nx + tx])
                    continue;
                // Tile (tx, ty) starts at this pixel of the file (absolute
                // coordinates); it lands at data[0].
                const int64_t x0 = int64_t(dw.min.x) + int64_t(tx) * tileX;
                const int64_t y0 = int64_t(dw.min.y) + int64_t(ty) * tileY;
                Imf::FrameBuffer fb;
                for (auto& entry : buffers) {
                    // The library adds y * strideX + x for absolute coordinates, so that much is
                    // taken off beforehand. Tile (2, 1) of 32 x 32 tiles in a window at the origin
                    // starts at (64, 32): 32 * 32 + 64 = 1088 floats off, and its first pixel
                    // lands at data[0].
                    char* base = reinterpret_cast<char*>(entry.second.data()) -
                                 (y0 * strideX + x0) * int64_t(sizeof(float));
                    fb.insert(entry.first, Imf::Slice(Imf::FLOAT, base, sizeof(float),
                                                      sizeof(float) * size_t(strideX), 1, 1, 0.0));
                }
                file->setFrameBuffer(fb);
                callLibrary([&] { file->readTile(tx, ty, 0); });

                // Layer columns count from the window's left edge, so dw.min.x is left out here.
                // The right edge is clipped: with w = 100 and tiles 32 wide, tile column 3 covers
                // 96 up to but not including 100.
                const int32_t px0 = int32_t(int64_t(tx) * tileX);
                const int32_t px1 = int32_t(std::min<int64_t>(int64_t(px0) + tileX, w));
                for (auto& entry : buffers) {
                    LayerT<float>* layer = frame->getFloatLayer(entry.first);
                    if (!layer) {
                        logMessage(LOG_ERROR, 3, "Error reading layer in EXRFile: %s",
                                   entry.first.c_str());
                        return nullptr;
                    }
                    for (int32_t k = 0; k < tileY; ++k) {
                        // Flips the rows: with h = 100 and tiles 32 high, row 0 of tile row 1 goes
                        // to 67. In tile row 3, k = 4 gives -1, and the break keeps k within the
                        // lines that the tile really has.
                        const int64_t y = int64_t(h) - 1 - (int64_t(ty) * tileY + k);
                        if (y < 0)
                            break;
                        layer->pasteRegion(Region(px0, int32_t(y), px1, int32_t(y) + 1, true),
                                           entry.second.data() + size_t(k) * strideX, strideX);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        throw; // memory ran out: the run ends, the file is not to blame
    } catch (const std::exception& e) {
        logMessage(LOG_ERROR, 3, "Error reading EXRFile: %s", e.what());
        return nullptr;
    }
    return frame.release();
}

// Same scheme as readPixels, but with one float strip per channel and no rectangle: every line
// goes into the layers.
Frame* SimpleExrReader::readScanlineFrame(const std::set<std::string>& layers) {
    const int32_t w = getWidth();
    const int32_t h = getHeight();
    if (w < 1 || h < 1)
        return nullptr;
    const Resolution resolution{uint32_t(w), uint32_t(h)};
    std::unique_ptr<Frame> frame(new Frame(resolution));
    try {
        EXRIStream stream(fileName);
        const auto file = openExrFile<Imf::InputFile>(stream);
        const Imath::Box2i dw = file->header().dataWindow();
        checkDataWindow(dw);
        if (dw.max.x - dw.min.x + 1 != w || dw.max.y - dw.min.y + 1 != h)
            throw Iex::InputExc("file changed since it was opened");
        setNormalizedLayers(*frame, normalizedLayersOf(file->header()));
        std::map<std::string, std::vector<float>> strips;
        const Imf::ChannelList& channels = file->header().channels();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            if (!wanted(layers, it.name()))
                continue;
            strips[it.name()].assign(size_t(STRIP_ROWS) * size_t(w), 0.0f);
            addChannelLayer(*frame, it.name(), resolution);
        }
        for (int32_t y0 = dw.min.y; y0 <= dw.max.y; y0 += STRIP_ROWS) {
            const int32_t y1 = std::min(y0 + STRIP_ROWS - 1, dw.max.y);
            Imf::FrameBuffer fb;
            for (auto& entry : strips) {
                // Shifted so that pixel (dw.min.x, y0) lands at the start of the strip: with w =
                // 100, y0 = 20 and dw.min.x = 5 the shift is 2005 floats.
                char* base = reinterpret_cast<char*>(entry.second.data()) -
                             (int64_t(y0) * w + dw.min.x) * int64_t(sizeof(float));
                fb.insert(entry.first, Imf::Slice(Imf::FLOAT, base, sizeof(float),
                                                  sizeof(float) * size_t(w), 1, 1, 0.0));
            }
            file->setFrameBuffer(fb);
            callLibrary([&] { file->readPixels(y0, y1); });
            for (int32_t y = y0; y <= y1; ++y) {
                const int32_t row = h - 1 - (y - dw.min.y);
                for (auto& entry : strips) {
                    LayerT<float>* layer = frame->getFloatLayer(entry.first);
                    if (!layer) {
                        logMessage(LOG_ERROR, 3, "Error reading layer in EXRFile: %s",
                                   entry.first.c_str());
                        return nullptr;
                    }
                    layer->pasteRegion(Region(0, row, w, row + 1, true),
                                       entry.second.data() + size_t(y - y0) * w, PACKED_STRIDE);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        throw; // memory ran out: the run ends, the file is not to blame
    } catch (const std::exception& e) {
        logMessage(LOG_ERROR, 3, "Error reading EXRFile: %s", e.what());
        return nullptr;
    }
    return frame.release();
}

ImageReader* SimpleExrFactory::createReader(const std::string& fileName,
                                            const std::string& channel0,
                                            const std::string& channel1,
                                            const std::string& channel2,
                                            const std::string& channel3, ImageInfo& info) {
    // On failure the unique_ptr deletes the reader and info is left unwritten; on success the
    // caller takes ownership.
    bool ok = false;
    std::unique_ptr<SimpleExrReader> reader(
        new SimpleExrReader(fileName, ok, info, channel0, channel1, channel2, channel3));
    return ok ? reader.release() : nullptr;
}

} // namespace zr
