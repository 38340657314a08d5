// The GI prepasses of a bake: every prepass rendered for every target, then
// the prepass step that finishes it, then the end of the prepasses.
#pragma once

#include "app/bakeinput.h"

#include <cstdint>

namespace zr {

class Frame;
class GLObserver;
class HLRenderInterface;
class RenderIOInterface;
class Scene;
class ZRConfigBase;

// Maps a failed render operation to the exit code: 2 (gave up) is a
// failure, 0x20000000; anything else, an abort, 1223.
uint32_t renderFailureCode(uint32_t result);

// Image form when `frame` is given (the render must be an HLImageRender):
// each target's frame is reset to its resolution and the preview, when
// given, resized. Else point cloud form (an HLPointCloudRender): each
// target's input cloud comes from `clouds`. Else vertex form (an
// HLVertexRender), which renders each target's prepass on its own. Logs "Rendering prepass i / n"
// per target. 0 when every prepass ran; 0x20000000 or 1223 (after the
// reporter's abort) when one gave up or the run was aborted; 0x20000008
// after the logged refusal of a target without pixels; the input reader's
// code when an input cloud cannot be read.
uint32_t runPrepasses(HLRenderInterface& render, const ZRConfigBase& configuration, RenderIOInterface& reporter,
    const Scene& scene, uint32_t action, GLObserver* preview, Frame* frame, BakeInputCloudMap* clouds);

} // namespace zr
