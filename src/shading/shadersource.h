// Shader inputs: values readable at a shading point (a texture read through
// the point's texture coordinates) and the channel source that holds either
// a constant or such a readable.
#pragma once

#include "platform/color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class ShaderContext;
class TextureFactory;
class ZRTexture;

// A value of T at a shading point.
template <typename T>
class Readable {
public:
    Readable() = default;
    virtual ~Readable() = default;
    Readable(const Readable&) = delete;
    Readable& operator=(const Readable&) = delete;

    // Through uv set k.
    virtual T& readUV(T& out, ShaderContext& context, int32_t uvSet) const = 0;
    // Through the readable's own choice of uv sets.
    virtual T& read(T& out, ShaderContext& context) const = 0;
};

// A texture file read with the point's coordinates and derivatives; 8-bit
// texels are gamma-corrected. Secondary evaluations (GI pre-renders,
// gathers, shadow transparency) read a cheaper prepass lookup.
class ColorTextureReadable final : public Readable<Color> {
public:
    struct Layer {
        // Not owned: the factory's black texture may stand here.
        ZRTexture* texture;
        // 0 or 1 add, 2 multiply, 3 double multiply; others leave it out.
        int32_t blendMode;
        float weight;
        int32_t uvSet;
    };

    // Loads an EWA and a prepass lookup of the file; when either fails it
    // prints "Failed to create texture <file> it will be rendered as black"
    // and reads the factory's black texture.
    ColorTextureReadable(const std::string& fileName, TextureFactory& factory, float gamma);
    ~ColorTextureReadable() override;

    Color& readUV(Color& out, ShaderContext& context, int32_t uvSet) const override;
    Color& read(Color& out, ShaderContext& context) const override;

    std::vector<Layer> normalLayers;
    std::vector<Layer> prepassLayers;
    float gamma;

private:
    Color readLayer(ShaderContext& context, const ZRTexture& texture, int32_t uvSet, bool setUV) const;
    // The textures this readable made (the black one is not among them).
    std::vector<ZRTexture*> owned;
};

// A channel's source: the readable's value when there is one, else the
// constant; a component selection picks channels last.
template <typename T>
class ShaderSource {
public:
    static constexpr uint8_t NO_SELECTION = 255;

    ShaderSource() = default;
    virtual ~ShaderSource() { delete readable; }
    ShaderSource(const ShaderSource&) = delete;
    ShaderSource& operator=(const ShaderSource&) = delete;

    // Owned.
    Readable<T>* readable = nullptr;
    T constant{};
    // Channel indices 0 to 3; NO_SELECTION first means none.
    uint8_t selection[4] = {NO_SELECTION, 0, 0, 0};
    std::string uvSetName;
};

// Prints "Failed to create texture <file> it will be rendered as black" on
// standard output as one line.
void reportTextureFailure(const std::string& fileName);

} // namespace zr
