// The scene's registry of materials and shaders by name.
#pragma once

#include "platform/color.h"

#include <string>

namespace zr {

class EnvironmentShaderInterface;
class MaterialInterface;
class SurfaceShaderInterface;

// Names match exactly and case-sensitively; the first object bound to a
// name stays bound, and the converter deletes everything it holds.
class MaterialConverterInterface {
public:
    // The shared environment shader of one colour.
    virtual EnvironmentShaderInterface* getConstantEnvironmentShader(const Color& color) = 0;
    virtual ~MaterialConverterInterface() = default;
    // Takes the material and its shaders over; a name already bound keeps
    // its material.
    virtual void registerMaterial(MaterialInterface* material) = 0;
    // The material of that name, made on first use when none is bound.
    virtual MaterialInterface* getMaterial(const std::string& name) = 0;
    // The material of that name, or null; never makes one.
    virtual MaterialInterface* findMaterial(const std::string& name) = 0;
    // The surface shader of that name, made on first use.
    virtual SurfaceShaderInterface* getSurfaceShader(const std::string& name) = 0;
    // A named environment shader, or null.
    virtual EnvironmentShaderInterface* getNamedEnvironmentShader(const std::string& name) = 0;
};

} // namespace zr
