// Lights from the light source records of scene files.
#pragma once

namespace zr {

class LightSource;
class TextureFactory;
class XMLLightSourceCompact;

// A new light of the record's type, or null for an unknown type. `indexed`
// comes back set for an environment light that casts shadows, which the
// loader adds through Scene::addLightIndexed.
LightSource* createLight(const XMLLightSourceCompact& element, bool& indexed, TextureFactory* textureFactory);

} // namespace zr
