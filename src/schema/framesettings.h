// The frame a run produces and how it is run.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "frame/region.h"
#include "platform/vec.h"
#include "schema/colorcorrectionsettings.h"
#include "schema/outputverbosity.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Each settings enum wraps its values in a struct named after the enum, since
// several enums share value names (None, Off, Box, Camera, ...). Readers
// compare getValue() with the qualified value, e.g. TileSchemeType::Hilbert.

// The order in which the tile renderer takes its tiles.
struct TileSchemeType {
    enum Value : uint32_t {
        Hilbert = 0,
        LeftToRight = 1,
        Concentric = 2,
        Random = 3,
    };
};

template <>
struct ZRCEnumBuilder<TileSchemeType> {
    static ZRCEnumValueTable build();
};

// The kind of render a run does.
struct RenderType {
    enum Value : uint32_t {
        Render = 0,
        TextureBake = 1,
        VertexBake = 2,
        SurfaceTransfer = 3,
        VertexTransfer = 4,
        PointCloudBake = 5,
    };
};

template <>
struct ZRCEnumBuilder<RenderType> {
    static ZRCEnumValueTable build();
};

// Output image formats.
struct ImageFormatType {
    enum Value : uint32_t {
        TGA = 0,
        PPM = 1,
        EXR = 2,
        TIFF8 = 3,
        TIFF16 = 4,
        TIFF32 = 5,
        IFF = 6,
        EXRMultiLayer = 7,
    };
};

template <>
struct ZRCEnumBuilder<ImageFormatType> {
    static ZRCEnumValueTable build();
};

// The "FrameSettings" group.
class FrameSettingsBase : public ZRCComplexType {
public:
    FrameSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    // The pixels to render, minimum inclusive and maximum exclusive: the
    // region corners exactly as stored when regionRender is set (valid when
    // the lower-left corner does not exceed the upper-right one on either
    // axis; an inverted region is returned unswapped and invalid), else the
    // whole resolution, always valid. Callers clip it to the frame.
    Region getRenderRegion() const;

    ZRCType<Vec2<int>> resolution;
    ZRCType<Vec2<int>> tileSize;
    ZRCEnum<TileSchemeType> tileScheme;
    ZRCType<std::string> cameraName;
    ZRCType<bool> regionRender;
    ZRCType<Vec2<int>> regionLowerLeft;
    ZRCType<Vec2<int>> regionTopRight;
    ZRCEnum<RenderType> renderType;
    ZRCEnum<ImageFormatType> imageFormat;
    ZRCType<bool> alphaChannel;
    ZRCType<bool> depthChannel;
    ZRCType<bool> motionChannel;
    ZRCType<bool> premultiply;
    ZRCType<float> premultiplyThreshold;
    ZRCType<float> inputGamma;
    ZRCComplexTypeInstantiator<ColorCorrectionSettingsBase> outputCorrection;
    ZRCType<bool> dither;
    ZRCComplexTypeInstantiator<OutputVerbosityBase> outputVerbosity;
    ZRCType<bool> autoThreads;
    ZRCType<unsigned int> autoThreadsSubtract;
    ZRCType<unsigned int> renderThreads;
};

} // namespace zr
