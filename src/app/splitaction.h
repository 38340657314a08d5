// The configuration split (-spl): one configuration cut into partial ones, so
// that parts of one bake can run as separate processes.
#pragma once

#include "app/runinputs.h"
#include "schema/configroot.h"

#include <cstdint>
#include <string>

namespace zr {

// Splits by the configuration's render type (texture bake: per target;
// surface transfer: per texture; vertex transfer: into `count` groups of
// target surfaces) and writes part i to baseName + "." + i. A split without
// parts writes nothing and warns "Nothing to split: the configuration has no
// bake targets". 0 on success;
// 0x20000004 for any other render type; 0x2000000c when a part cannot be
// written (the parts after it are not written); 0x20000002, with nothing
// written, when a part would replace one of `inputs` or two parts are one
// file.
uint32_t runSplitAction(const ZRConfigBase& configuration, const std::string& baseName, int count,
    const RunInputs& inputs = noRunInputs());

} // namespace zr
