// Reads OpenEXR files as images (four channels chosen by name) or as whole
// frames, one float layer per channel; tiled frame files decode only the
// tiles that their active-tiles list marks. A frame read keeps the header's
// list of normalised layers as the frame's marks (frame/normalizedlayers.h).
#pragma once

#include <string>

#include "frame/layer.h"
#include "imageio/imagereader.h"

namespace zr {

class SimpleExrReader : public ImageReader {
public:
    // Opens the file to learn its kind and size; ok false (logged) when it is
    // no readable OpenEXR file. The strings choose the channels: "DEFAULT" or
    // "" reads R, G, B, A; a prefix P with empty others reads P.R ... P.A;
    // otherwise the four names as given.
    SimpleExrReader(const std::string& fileName, bool& ok, ImageInfo& info,
                    const std::string& channel0, const std::string& channel1,
                    const std::string& channel2, const std::string& channel3);

    bool isHDR() const override { return true; }
    // Always delivers the whole image.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;
    int32_t getWidth() const override { return width; }
    int32_t getHeight() const override { return height; }
    // An empty set reads every channel; otherwise only the named ones.
    Frame* readIntoFrame(const std::set<std::string>& layers) override;
    std::string getFileName() const override { return fileName; }

    Frame* readTiledFrame(const std::set<std::string>& layers);
    Frame* readScanlineFrame(const std::set<std::string>& layers);

private:
    bool isTiled = false;
    std::string fileName;
    std::string redChannel;
    std::string greenChannel;
    std::string blueChannel;
    std::string alphaChannel;
    int32_t width = -1;
    int32_t height = -1;
};

class SimpleExrFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

// Sets every pixel of the region to the value; false (logged) when the
// region does not lie wholly inside the layer.
bool fillLayerRegion(LayerT<float>& layer, const Region& region, float value);

} // namespace zr
