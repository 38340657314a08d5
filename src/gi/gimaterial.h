// How the GI settings shape the colours that GI sees of a material.
#pragma once

#include "platform/color.h"

namespace zr {

class GISettingsBase;
class ShadingSampleInterface;

// Boosts the diffuse colour (each channel raised to 1 / boost), scales the
// specular colour, then clamps both as "clampMaterials" says. Alpha of the
// diffuse colour is never touched.
void adjustGIMaterialColors(const GISettingsBase& settings, const ShadingSampleInterface& sample, Color& diffuse,
    Color& specular);

} // namespace zr
