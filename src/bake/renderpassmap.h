// The render passes of a run, by name. The map owns its passes; the
// built-in kinds, which their name defines fully, are made on first request.
#pragma once

#include <map>
#include <string>

namespace zr {

class RenderPass;

// Ordered by byte-wise name comparison, so a run renders its passes in the
// order of their names, not of their insertion.
using RenderPassMap = std::map<std::string, RenderPass*>;

// The pass stored under `name`, whatever its kind; else a new pass when the
// name is built in (exact bytes, case matters); else null, the map
// unchanged.
RenderPass* getOrCreateRenderPass(RenderPassMap& passes, const std::string& name);

// Deletes every pass and releases the map's storage: its final release.
void clearRenderPasses(RenderPassMap& passes);

// Deletes every pass and leaves the map empty and usable.
void clearNamedObjects(RenderPassMap& passes);

} // namespace zr
