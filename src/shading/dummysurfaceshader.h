// The placeholder surface shader of materials that name nothing to shade
// with: opaque black for every query.
#pragma once

#include "shading/surfaceshaderinterface.h"

namespace zr {

class DummySurfaceShader final : public SurfaceShaderInterface {
public:
    DummySurfaceShader(const std::string& name_, ShadingSampleInterface* sample_)
        : SurfaceShaderInterface(name_, sample_)
    {
    }

    void shade(ShaderContext&, Color& out) const override { out = ShadingSampleInterface::OPAQUE_BLACK; }
    void getTransparency(ShaderContext&, Color& out) const override { out = ShadingSampleInterface::OPAQUE_BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = ShadingSampleInterface::OPAQUE_BLACK; }
};

} // namespace zr
