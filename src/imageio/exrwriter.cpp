#include "imageio/exrwriter.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include "frame/normalizedlayers.h"
#include "imageio/exrattributes.h"
#include "imageio/exrstreams.h"
#include "platform/libraryallocation.h"
#include "platform/log.h"

namespace zr {

const char* const ACTIVE_TILES_ATTRIBUTE = "MORVADINELABS_ACTIVETILES_PLAIN";
const char* const NORMALIZED_LAYERS_ATTRIBUTE = "normalizedLayers";

namespace {

// Smallest power of two >= dim (0 for 0).
int32_t nextPow2(int32_t dim) {
    int32_t d = dim - 1;
    d |= d >> 1;
    d |= d >> 2;
    d |= d >> 4;
    d |= d >> 8;
    d |= d >> 16;
    return d + 1;
}

Imf::Header makeHeader(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight) {
    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.lineOrder() = Imf::INCREASING_Y;
    header.setTileDescription(
        Imf::TileDescription(tileWidth, tileHeight, Imf::ONE_LEVEL, Imf::ROUND_DOWN));
    return header;
}

// The frame rectangle of file tile (tx, ty): file rows count from the top.
Region tileRegion(int32_t tx, int32_t ty, int32_t tileWidth, int32_t tileHeight, int32_t height) {
    return Region(tx * tileWidth, height - tileHeight - ty * tileHeight, tx * tileWidth + tileWidth,
                  height - ty * tileHeight, true);
}

// Points a slice at a tile buffer holding the clipped rectangle's rows (row k
// = frame row minY + k) so that file pixel (x, y) maps to frame pixel
// (x, height - 1 - y). e floats per pixel; the vertical flip is the negative
// y stride.
Imf::Slice tileSlice(float* buffer, int32_t minY, int32_t height, int32_t tx, int32_t tileWidth,
                     int e, int component) {
    const int64_t offset =
        ((int64_t(height) - 1 - minY) * tileWidth - int64_t(tx) * tileWidth) * e + component;
    char* base = reinterpret_cast<char*>(buffer) + offset * int64_t(sizeof(float));
    return Imf::Slice(Imf::FLOAT, base, sizeof(float) * e, -int64_t(sizeof(float)) * e * tileWidth);
}

// One layer's channels and its tile buffer.
struct LayerSlot {
    Layer* layer = nullptr;
    int floats = 0; // per pixel
    std::vector<std::string> channels;
    std::vector<int> components;
    std::vector<float> buffer;
    std::vector<uint8_t> boolScratch;
};

// The active-tiles text: '0' for a tile whose mean of the float layer "Z" is
// -1.0 or less (nothing rendered there), else '1'.
std::string activeTiles(Frame& frame, int32_t width, int32_t height, int32_t tileWidth,
                        int32_t tileHeight) {
    const int32_t nx = (width - 1) / 32 + 1;
    const int32_t ny = (height - 1) / 32 + 1;
    std::string text(size_t(nx) * size_t(ny), '1');
    Layer* z = frame.getLayer("Z");
    LayerT<float>* zLayer = frame.getFloatLayer("Z");
    if (!z || !zLayer || z->getType() != LAYER_FLOAT || z->isView())
        return text;
    std::vector<float> buffer(size_t(tileWidth) * tileHeight);
    const Region layerRect(z->getResolution());
    for (int32_t r = 0; r < ny; ++r) {
        for (int32_t c = 0; c < nx; ++c) {
            const Region clip = Region::intersect(
                tileRegion(c, r, tileWidth, tileHeight, height), layerRect);
            float sum = 0.0f;
            const int32_t w = clip.width(), h = clip.height();
            if (clip.valid && w > 0 && h > 0) {
                zLayer->readRegion(clip, buffer.data(), tileWidth);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        sum += buffer[size_t(y) * tileWidth + x];
            }
            // An empty clip gives 0/0: not a number, so the tile stays active.
            const float mean = sum / float(w * h);
            if (-1.0f >= mean)
                text[size_t(r) * nx + c] = '0';
        }
    }
    return text;
}

// Reads the clipped rectangle of a layer into its slot's buffer at a stride
// of tileWidth pixels.
void readTile(LayerSlot& slot, const Region& clip, int32_t tileWidth) {
    switch (slot.layer->getType()) {
    case LAYER_BOOL: {
        auto* layer = static_cast<LayerT<bool>*>(slot.layer);
        // Bytes, since vector<bool> has no pixel array to read into.
        static_assert(sizeof(bool) == 1, "bool pixels are bytes");
        layer->readRegion(clip, reinterpret_cast<bool*>(slot.boolScratch.data()), tileWidth);
        for (int32_t y = 0; y < clip.height(); ++y)
            for (int32_t x = 0; x < clip.width(); ++x) {
                const size_t i = size_t(y) * tileWidth + x;
                slot.buffer[i] = slot.boolScratch[i] == 1 ? 1.0f : 0.0f;
            }
        break;
    }
    case LAYER_FLOAT:
        static_cast<LayerT<float>*>(slot.layer)->readRegion(clip, slot.buffer.data(), tileWidth);
        break;
    case LAYER_COLOR:
        static_cast<LayerT<Color>*>(slot.layer)
            ->readRegion(clip, reinterpret_cast<Color*>(slot.buffer.data()), tileWidth);
        break;
    default:
        static_cast<CustomFloatLayer*>(slot.layer)->readRegion(clip, slot.buffer.data(), tileWidth);
        break;
    }
}

// After the line that logs the library's text: the file and the reason, when
// the exception came from the file itself.
void logFileError(const Iex::BaseExc& e) {
    if (const auto* fileError = dynamic_cast<const EXRFileError*>(&e))
        logWriteFailure(6, fileError->path, fileError->error);
}

// Destroys the library's file (which writes the tile offsets and swallows any
// error doing so), then closes the stream: a failure at either point makes
// the file incomplete.
void finishFile(std::unique_ptr<Imf::TiledOutputFile>& file, EXROStream& stream,
                const std::string& path) {
    file.reset();
    if (!stream.close())
        throw EXRFileError("Failed to write to file: " + path, path, stream.error());
}

// Whether the channel is one of those the layer of that name is written as:
// the name itself, the name and ".R" .. ".A", or the name and a component
// number.
bool channelOfLayer(const std::string& channel, const std::string& layer) {
    if (channel.compare(0, layer.size(), layer) != 0)
        return false;
    const std::string rest = channel.substr(layer.size());
    if (rest.empty())
        return true;
    if (rest.size() == 2 && rest[0] == '.' && std::string("RGBA").find(rest[1]) != std::string::npos)
        return true;
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The channels of an earlier file that go into the new one, read a tile row
// at a time: each channel's buffer holds the file rows of one row of tiles.
struct EarlierChannels {
    std::unique_ptr<EXRIStream> stream;
    std::unique_ptr<Imf::InputFile> file;
    Imath::Box2i window;
    std::vector<std::string> names;
    // The earlier file's normalised layers that the new file keeps.
    std::set<std::string> normalized;
    std::vector<std::vector<float>> rows;

    // Opens the file `earlier` committed, which `output` must replace, and
    // keeps the channels that belong to no written layer of the frame;
    // throws when it is no longer there (a link or another file at its
    // name: OUTPUT_REPLACED), cannot be read or has another size.
    void open(const CommittedOutput& committed, const OutputFile& output, const std::string& earlier,
              const std::vector<LayerSlot>& slots, int32_t width, int32_t height, int32_t tileHeight) {
        setExrHeaderLimits();
        // Never what the name holds now by chance: a file another process
        // put there in between is no earlier pass of this run.
        if (!output.replacesCommitted(committed))
            throw EXRFileError("Failed to open file: " + earlier, earlier, OUTPUT_REPLACED);
        const int descriptor = openCommittedOutput(committed);
        if (descriptor < 0) {
            const int error = errno;
            throw EXRFileError("Failed to open file: " + earlier, earlier, error);
        }
        stream.reset(new EXRIStream(earlier, descriptor));
        file = openExrFile<Imf::InputFile>(*stream);
        window = file->header().dataWindow();
        if (int64_t(window.max.x) - window.min.x + 1 != width ||
            int64_t(window.max.y) - window.min.y + 1 != height)
            throw Iex::InputExc("Cannot add the layers of " + earlier + ": it is not " +
                                std::to_string(width) + " x " + std::to_string(height));
        const Imf::ChannelList& channels = file->header().channels();
        for (Imf::ChannelList::ConstIterator it = channels.begin(); it != channels.end(); ++it) {
            const std::string name = it.name();
            const bool replaced = std::any_of(slots.begin(), slots.end(), [&](const LayerSlot& slot) {
                return channelOfLayer(name, slot.layer->getName());
            });
            if (!replaced)
                names.push_back(name);
        }
        for (const std::string& name : normalizedLayersOf(file->header()))
            if (std::none_of(slots.begin(), slots.end(),
                             [&](const LayerSlot& slot) { return slot.layer->getName() == name; }))
                normalized.insert(name);
        rows.assign(names.size(), std::vector<float>(size_t(width) * size_t(tileHeight)));
    }

    // Reads the file rows of tile row ty (rows count from the top).
    void readRow(int32_t ty, int32_t width, int32_t height, int32_t tileHeight) {
        if (names.empty())
            return;
        const int32_t y0 = ty * tileHeight;
        const int32_t y1 = std::min(y0 + tileHeight, height) - 1;
        Imf::FrameBuffer buffer;
        for (size_t i = 0; i < names.size(); ++i)
            buffer.insert(names[i], Imf::Slice(Imf::FLOAT, rowBase(i, y0, width), sizeof(float),
                                               sizeof(float) * size_t(width)));
        file->setFrameBuffer(buffer);
        callLibrary([&] { file->readPixels(window.min.y + y0, window.min.y + y1); });
    }

    // The slice of channel i that puts file pixel (x, y) of the rows read
    // from y0 on at its place in the row buffer; the written file's pixel
    // (x, y) is the read one's (window.min.x + x, window.min.y + y).
    char* rowBase(size_t i, int32_t y0, int32_t width) {
        const int64_t offset = (int64_t(window.min.y) + y0) * width + window.min.x;
        return reinterpret_cast<char*>(rows[i].data()) - offset * int64_t(sizeof(float));
    }

    // Points the tile's frame buffer at the rows of tile row ty; the
    // written file's window starts at (0, 0).
    void addToTile(Imf::FrameBuffer& frameBuffer, int32_t ty, int32_t width, int32_t tileHeight) {
        for (size_t i = 0; i < names.size(); ++i) {
            const int64_t offset = int64_t(ty) * tileHeight * width;
            char* base = reinterpret_cast<char*>(rows[i].data()) - offset * int64_t(sizeof(float));
            frameBuffer.insert(names[i], Imf::Slice(Imf::FLOAT, base, sizeof(float),
                                                    sizeof(float) * size_t(width)));
        }
    }

    // The file before the stream it reads from.
    void close() {
        file.reset();
        stream.reset();
    }
};

// Writes every non-view layer of the frame and, when `earlier` is given, the
// channels of that file that belong to none of them; `written`, when given,
// takes the file committed.
bool writeFrame(const std::string& path, Frame& frame, bool alpha, const CommittedOutput* earlier,
                CommittedOutput* written) {
    const int32_t width = int32_t(frame.getResolution().width);
    const int32_t height = int32_t(frame.getResolution().height);
    const int32_t tileWidth = std::min(32, nextPow2(width));
    const int32_t tileHeight = std::min(32, nextPow2(height));
    const Frame::LayerMap& layers = frame.getLayers();
    if (layers.empty())
        return false;

    // The library refuses some names and sizes by throwing, already while the
    // header is built.
    try {
        Imf::Header header = makeHeader(width, height, std::max(tileWidth, 1), std::max(tileHeight, 1));
        std::vector<LayerSlot> slots;
        const size_t tilePixels = size_t(std::max(tileWidth, 1)) * size_t(std::max(tileHeight, 1));
        Layer* firstLayer = nullptr;
        for (const auto& entry : layers) {
            Layer* layer = entry.second;
            const std::string& name = layer->getName();
            if (!firstLayer)
                firstLayer = layer;
            if (layer->isView())
                continue;
            LayerSlot slot;
            slot.layer = layer;
            switch (layer->getType()) {
            case LAYER_BOOL:
                if (!dynamic_cast<LayerT<bool>*>(layer))
                    return false;
                slot.floats = 1;
                slot.channels = {name};
                slot.components = {0};
                slot.boolScratch.resize(tilePixels);
                break;
            case LAYER_FLOAT:
                if (!dynamic_cast<LayerT<float>*>(layer))
                    return false;
                slot.floats = 1;
                slot.channels = {name};
                slot.components = {0};
                break;
            case LAYER_COLOR:
                if (!dynamic_cast<LayerT<Color>*>(layer))
                    return false;
                slot.floats = 4;
                slot.channels = {name + ".R", name + ".G", name + ".B"};
                slot.components = {0, 1, 2};
                if (alpha) {
                    slot.channels.push_back(name + ".A");
                    slot.components.push_back(3);
                }
                break;
            case LAYER_CUSTOM_FLOAT: {
                auto* custom = dynamic_cast<CustomFloatLayer*>(layer);
                if (!custom)
                    return false;
                slot.floats = int(custom->getComponentCount());
                for (int k = 0; k < slot.floats; ++k) {
                    slot.channels.push_back(name + std::to_string(k));
                    slot.components.push_back(k);
                }
                break;
            }
            default:
                return false;
            }
            for (const std::string& channel : slot.channels)
                header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
            slot.buffer.resize(tilePixels * size_t(slot.floats));
            slots.push_back(std::move(slot));
        }

        const int32_t rowHeight = std::max(tileHeight, 1);
        // The output first: the earlier file is read only when the name
        // was resolved to it.
        EXROStream stream(path);
        EarlierChannels kept;
        if (earlier) {
            kept.open(*earlier, stream.output(), path, slots, width, height, rowHeight);
            for (const std::string& name : kept.names)
                header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        }

        std::set<std::string> normalized = kept.normalized;
        const std::set<std::string> marks = normalizedLayers(frame);
        for (const LayerSlot& slot : slots)
            if (marks.count(slot.layer->getName()))
                normalized.insert(slot.layer->getName());
        addNormalizedLayers(header, normalized);
        header.insert(ACTIVE_TILES_ATTRIBUTE,
                      Imf::StringAttribute(activeTiles(frame, width, height, tileWidth, tileHeight)));

        std::unique_ptr<Imf::TiledOutputFile> file = openExrFile<Imf::TiledOutputFile>(stream, header);
        const Region frameRect(firstLayer->getResolution());
        for (int32_t ty = 0; ty < file->numYTiles(0); ++ty) {
            kept.readRow(ty, width, height, rowHeight);
            for (int32_t tx = 0; tx < file->numXTiles(0); ++tx) {
                const Region clip = Region::intersect(
                    tileRegion(tx, ty, tileWidth, tileHeight, height), frameRect);
                Imf::FrameBuffer frameBuffer;
                for (LayerSlot& slot : slots) {
                    if (clip.valid && clip.width() > 0 && clip.height() > 0)
                        readTile(slot, clip, tileWidth);
                    for (size_t i = 0; i < slot.channels.size(); ++i)
                        frameBuffer.insert(slot.channels[i],
                                           tileSlice(slot.buffer.data(), clip.minY, height, tx,
                                                     tileWidth, slot.floats, slot.components[i]));
                }
                kept.addToTile(frameBuffer, ty, width, rowHeight);
                file->setFrameBuffer(frameBuffer);
                callLibrary([&] { file->writeTile(tx, ty, 0); });
            }
        }
        // Done with the earlier file before the new one takes its name.
        kept.close();
        finishFile(file, stream, path);
        if (written)
            *written = stream.output().committed();
    } catch (const Iex::BaseExc& e) {
        logMessage(LOG_ERROR, 6, "Error writing exr file: %s", e.what());
        logFileError(e);
        return false;
    }
    return true;
}

} // namespace

bool writeTiledEXRFrame(const std::string& path, Frame& frame, bool alpha, CommittedOutput* written) {
    return writeFrame(path, frame, alpha, nullptr, written);
}

bool writeTiledEXRFrameAdding(const std::string& path, Frame& frame, bool alpha,
                              const CommittedOutput& earlier, CommittedOutput* written) {
    return writeFrame(path, frame, alpha, &earlier, written);
}

bool writeEXR(const std::string& path, LayerT<Color>& colorLayer, bool alpha) {
    const int32_t width = int32_t(colorLayer.getWidth());
    const int32_t height = int32_t(colorLayer.getHeight());
    const int32_t tileWidth = std::min(64, nextPow2(width));
    const int32_t tileHeight = std::min(64, nextPow2(height));
    try {
        Imf::Header header =
            makeHeader(width, height, std::max(tileWidth, 1), std::max(tileHeight, 1));
        const char* names[4] = {"R", "G", "B", "A"};
        const int channels = alpha ? 4 : 3;
        for (int c = 0; c < channels; ++c)
            header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
        std::vector<Color> buffer(size_t(std::max(tileWidth, 1)) * size_t(std::max(tileHeight, 1)),
                                  Color(0.0f, 0.0f, 0.0f, 0.0f));
        float* floats = reinterpret_cast<float*>(buffer.data());

        EXROStream stream(path);
        std::unique_ptr<Imf::TiledOutputFile> file = openExrFile<Imf::TiledOutputFile>(stream, header);
        const Region layerRect(colorLayer.getResolution());
        for (int32_t ty = 0; ty < file->numYTiles(0); ++ty) {
            for (int32_t tx = 0; tx < file->numXTiles(0); ++tx) {
                const Region clip = Region::intersect(
                    tileRegion(tx, ty, tileWidth, tileHeight, height), layerRect);
                if (clip.valid && clip.width() > 0 && clip.height() > 0)
                    colorLayer.readRegion(clip, buffer.data(), tileWidth);
                Imf::FrameBuffer frameBuffer;
                for (int c = 0; c < channels; ++c)
                    frameBuffer.insert(names[c],
                                       tileSlice(floats, clip.minY, height, tx, tileWidth, 4, c));
                file->setFrameBuffer(frameBuffer);
                callLibrary([&] { file->writeTile(tx, ty, 0); });
            }
        }
        finishFile(file, stream, path);
    } catch (const Iex::BaseExc& e) {
        logMessage(LOG_ERROR, 6, "Exr error: %s", e.what());
        logFileError(e);
        return false;
    }
    return true;
}

} // namespace zr
