/*
 * Picks the component type and channel count in which a texture level is stored; makeTexelBuffer
 * turns that choice into a concrete buffer class.
 */
#include "texture/texelbuffer.h"

namespace zr {

TexelLayout chooseTexelLayout(int bitsPerComponent, bool grey, bool alpha,
                              const ImageReader& reader) {
    TexelLayout layout;
    switch (bitsPerComponent) {
    case 8:
        layout.component = TexelComponent::U8;
        break;
    case 16:
        layout.component = reader.isHDR() ? TexelComponent::HALF : TexelComponent::U16;
        break;
    case 32:
        layout.component = reader.isHDR() ? TexelComponent::FLOAT : TexelComponent::U32;
        break;
    default:
        // Returning early skips the channel formula, so grey and alpha have no effect here.
        layout.valid = false;
        layout.component = TexelComponent::U8;
        layout.channels = 4;
        return layout;
    }
    layout.channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    return layout;
}

} // namespace zr
