/*
 * Fills a registry with materials and shaders that share names and objects, then destroys it and
 * compares how often each name was deleted. The counting classes add to one map in their
 * destructors, so a leak shows as a missing count and a double deletion as one too many.
 */
#include "scene/materialinterface.h"
#include "sceneio/materialregistry.h"
#include "shading/surfaceshaderinterface.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace zr;

// Keyed by kind and name, not by object: two objects of one name add up to 2. It outlives the
// registry, whose destructor still adds to it.
std::map<std::string, int> deletions;

class CountedSurface : public SurfaceShaderInterface {
public:
    explicit CountedSurface(const std::string& name) : SurfaceShaderInterface(name, nullptr) {}
    ~CountedSurface() override { ++deletions["surface " + getName()]; }
    void shade(ShaderContext&, Color& out) const override { out = Color::WHITE; }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::WHITE; }
};

class CountedPhoton : public PhotonShaderInterface {
public:
    explicit CountedPhoton(const std::string& name) : PhotonShaderInterface(name) {}
    ~CountedPhoton() override { ++deletions["photon " + getName()]; }
    uint32_t scatterPhoton(ShaderContext&, PhotonRay&, PhotonMap&) const override { return 0; }
};

class CountedMaterial : public MaterialInterface {
public:
    CountedMaterial(const std::string& name, SurfaceShaderInterface* surface, PhotonShaderInterface* photon)
        : MaterialInterface(name, surface, photon, nullptr)
    {
    }
    ~CountedMaterial() override { ++deletions["material " + getName()]; }
};

TEST(MaterialRegistry, FirstNameWinsAndEverythingIsDeletedOnce)
{
    deletions.clear();
    {
        MaterialRegistry registry;
        auto* shared = new CountedSurface("shared");
        auto* a = new CountedMaterial("a", shared, new CountedPhoton("shared_photon"));
        registry.registerMaterial(a);
        EXPECT_EQ(registry.findMaterial("a"), a);
        EXPECT_EQ(registry.surfaceShaders.at("shared"), shared);
        EXPECT_EQ(registry.findMaterial("A"), nullptr);
        EXPECT_EQ(registry.materials.count("A"), 0u);

        // Same material name: refused, the tables unchanged.
        auto* refusedShader = new CountedSurface("other");
        // The registry takes over a refused material and its shader too; both show up in the final
        // counts.
        registry.registerMaterial(new CountedMaterial("a", refusedShader, nullptr));
        EXPECT_EQ(registry.findMaterial("a"), a);
        EXPECT_EQ(registry.surfaceShaders.count("other"), 0u);

        // A new material whose shader name is taken is kept; the table keeps
        // the first shader.
        auto* sameName = new CountedSurface("shared");
        auto* b = new CountedMaterial("b", sameName, nullptr);
        registry.registerMaterial(b);
        EXPECT_EQ(registry.findMaterial("b"), b);
        EXPECT_EQ(registry.surfaceShaders.at("shared"), shared);

        // Two materials over one shader object.
        registry.registerMaterial(new CountedMaterial("c", shared, nullptr));
        // A null material is accepted and changes nothing.
        registry.registerMaterial(nullptr);
        registry.adopt(new CountedPhoton("loose"));
        registry.bindSurfaceShader(new CountedSurface("made"));
        registry.bindSurfaceShader(new CountedSurface("made"));
        // Refused and duplicate objects are also kept until the registry goes, so nothing is
        // deleted yet.
        EXPECT_TRUE(deletions.empty());
    }
    // Material a is the registered and the refused one. Surface shared is 2 for two objects of
    // that name; the first of them serves materials a and c yet is deleted once.
    EXPECT_EQ(deletions, (std::map<std::string, int>{{"material a", 2}, {"material b", 1}, {"material c", 1},
                             {"photon loose", 1}, {"photon shared_photon", 1}, {"surface made", 2},
                             {"surface other", 1}, {"surface shared", 2}}));
}

} // namespace
