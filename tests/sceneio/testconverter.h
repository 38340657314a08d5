// A material converter for tests of what runs before the real one: plain
// materials over a do-nothing surface shader, found by name.
#pragma once

#include "scene/materialinterface.h"
#include "sceneio/materialconverter.h"
#include "shading/surfaceshaderinterface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sceneiotest {

class TestSurfaceShader : public zr::SurfaceShaderInterface {
public:
    explicit TestSurfaceShader(const std::string& name) : zr::SurfaceShaderInterface(name, nullptr) {}
    void shade(zr::ShaderContext&, zr::Color& out) const override { out = zr::Color::WHITE; }
    void getTransparency(zr::ShaderContext&, zr::Color& out) const override { out = zr::Color::BLACK; }
    void shadeShadow(zr::ShaderContext&, zr::Color& out) const override { out = zr::Color::WHITE; }
};

class TestConverter : public zr::MaterialConverterInterface {
public:
    // Adds a material of that name with its own surface shader.
    zr::MaterialInterface* define(const std::string& name)
    {
        shaders.emplace_back(new TestSurfaceShader(name));
        auto* material = new zr::MaterialInterface(name, shaders.back().get(), nullptr, nullptr);
        materials[name].reset(material);
        return material;
    }

    zr::EnvironmentShaderInterface* getConstantEnvironmentShader(const zr::Color&) override { return nullptr; }
    // Keeps the material (a second one of a name too) and its shaders.
    void registerMaterial(zr::MaterialInterface* material) override
    {
        ++registrations;
        owned.emplace_back(material->surfaceShader);
        owned.emplace_back(material->photonShader);
        if (!materials[material->getName()])
            materials[material->getName()].reset(material);
        else
            owned.emplace_back(material);
    }
    zr::MaterialInterface* getMaterial(const std::string& name) override { return findMaterial(name); }
    zr::MaterialInterface* findMaterial(const std::string& name) override
    {
        ++lookups;
        auto found = materials.find(name);
        return found == materials.end() ? nullptr : found->second.get();
    }
    zr::SurfaceShaderInterface* getSurfaceShader(const std::string&) override { return nullptr; }
    zr::EnvironmentShaderInterface* getNamedEnvironmentShader(const std::string&) override { return nullptr; }

    std::vector<std::unique_ptr<TestSurfaceShader>> shaders;
    std::map<std::string, std::unique_ptr<zr::MaterialInterface>> materials;
    std::vector<std::unique_ptr<zr::ShaderInterfaceBase>> owned;
    int lookups = 0;
    int registrations = 0;
};

} // namespace sceneiotest
