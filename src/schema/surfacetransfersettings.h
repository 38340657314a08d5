// Surface transfer settings.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "schema/rangeremapsettings.h"
#include "schema/surfacetransfertexture.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Which hit wins.
struct SurfTransSelectionMode {
    // The numbers are written out, so an enumerator inserted after Distance does not shift Normal
    // from 1. The enum is unscoped inside a struct, which keeps its names apart from those of
    // other enums with the same spelling.
    enum Value : uint32_t {
        Distance = 0,
        Normal = 1,
        FlippedNormal = 2,
    };
};

template <>
struct ZRCEnumBuilder<SurfTransSelectionMode> {
    // The specialisation is declared in the header because C++ requires it to be visible before
    // any use that would instantiate the general template.
    static ZRCEnumValueTable build();
};

// What happens where no source surface is found.
struct SurfTransMismatchMode {
    enum Value : uint32_t {
        Background = 0,
        Target = 1,
    };
};

template <>
struct ZRCEnumBuilder<SurfTransMismatchMode> {
    static ZRCEnumValueTable build();
};

// How envelope surfaces are treated.
struct SurfTransEnvelopeMode {
    enum Value : uint32_t {
        Closest = 0,
        InsideOnly = 1,
        OutsideOnly = 2,
        InsideFirst = 3,
        OutsideFirst = 4,
    };
};

template <>
struct ZRCEnumBuilder<SurfTransEnvelopeMode> {
    static ZRCEnumValueTable build();
};

// The space of the transfer.
struct TransferCoordSystemType {
    enum Value : uint32_t {
        ObjectSpace = 0,
        WorldSpace = 1,
    };
};

template <>
struct ZRCEnumBuilder<TransferCoordSystemType> {
    static ZRCEnumValueTable build();
};

// Coordinate systems of generated normal maps.
struct CoordSystemType {
    enum Value : uint32_t {
        TangentSpace = 0,
        ObjectSpace = 1,
        WorldSpace = 2,
        CameraSpace = 3,
    };
};

template <>
struct ZRCEnumBuilder<CoordSystemType> {
    static ZRCEnumValueTable build();
};

// Channel changes of generated normal maps.
struct NormalMapFlipChannelType {
    enum Value : uint32_t {
        Default = 0,
        InvertRed = 1,
        InvertGreen = 2,
        FlipRedGreen = 3,
    };
};

template <>
struct ZRCEnumBuilder<NormalMapFlipChannelType> {
    static ZRCEnumValueTable build();
};

// The "SurfaceTransferSettings" group.
class SurfaceTransferSettingsBase : public ZRCComplexType {
public:
    // Members are constructed in the order they are declared below, whatever the order of the
    // initialiser list, so moving a field also moves the moment its constructor receives the
    // owner.
    SurfaceTransferSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<float> frontRange;
    ZRCType<float> backRange;
    ZRCType<float> frontBias;
    ZRCType<float> backBias;
    ZRCEnum<SurfTransSelectionMode> selectionMode;
    ZRCEnum<SurfTransMismatchMode> mismatchMode;
    // Read together with usingEnvelopes; the mode keeps its value while envelopes are off.
    ZRCEnum<SurfTransEnvelopeMode> envelopeMode;
    ZRCType<bool> usingEnvelopes;
    ZRCType<bool> ignoreInconsistentNormals;
    ZRCEnum<TransferCoordSystemType> transferSpace;
    ZRCType<bool> considerTransparency;
    // By its help text this counts only while considerTransparency is true. A lower value than the
    // default 0.001 asks for more accurate sampling.
    ZRCType<float> transparencyThreshold;
    ZRCEnum<CoordSystemType> normalsCoordSys;
    ZRCEnum<NormalMapFlipChannelType> normalsFlipChannel;
    ZRCType<bool> normalsUseFaceTangents;
    ZRCType<bool> normalsUseBump;
    ZRCType<bool> stencilBake;
    // The help texts give the alpha channel to this setting and to stencilBake alike; both start
    // false.
    ZRCType<bool> displacementAlpha;
    // The element type appears here and again in the constructor's instantiator argument, so a
    // change of type has to be made in both.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<RangeRemapSettingsBase>> rangeRemapLayers;
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>> targets;
};

} // namespace zr
