#include "schema/configsplit.h"

#include "config/assignvisitor.h"

#include <memory>
#include <string>

namespace zr {

namespace {

using TextureRecord = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;

// Appends a complete copy of `configuration` to `result` and returns it:
// default groups with the whole source assigned into them.
ZRConfigBase& appendCopy(ZRConfigList& result, const ZRConfigBase& configuration)
{
    result.emplace_back();
    ZRConfigBase& copy = result.back();
    ZRCAssignVisitor assign(&configuration);
    copy.accept(assign);
    return copy;
}

// A copy of `configuration` whose list that `listOf` selects is empty: each
// part is copied from it, so that a part costs the same whatever the
// number of targets split.
template <typename ListOf>
std::unique_ptr<ZRCComplexTypeInstantiator<ZRConfigBase>> copyWithoutList(const ZRConfigBase& configuration,
    ListOf listOf)
{
    auto shell = std::make_unique<ZRCComplexTypeInstantiator<ZRConfigBase>>();
    ZRCAssignVisitor assign(&configuration);
    shell->accept(assign);
    listOf(static_cast<ZRConfigBase&>(*shell)).clear();
    return shell;
}

// One part per element of the list that `listOf` selects in a configuration.
template <typename ListOf>
void splitPerElement(ZRConfigList& result, const ZRConfigBase& configuration, ListOf listOf)
{
    const ZRCTypeVector& source = listOf(configuration);
    const int count = static_cast<int>(source.size());
    if (count == 0) {
        return;
    }
    const auto shell = copyWithoutList(configuration, listOf);
    result.reserve(result.size() + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Cleared as well: a copy adds the shell's entries to the list's
        // default ones.
        ZRCTypeVector& list = listOf(appendCopy(result, *shell));
        list.clear();
        list.add(source.at(i));
    }
}

} // namespace

void splitConfigurationPerBakeTextureTarget(ZRConfigList& result, const ZRConfigBase& configuration, int)
{
    splitPerElement(result, configuration, [](auto& c) -> auto& { return c.textureBakeSettings.targets; });
}

void splitConfigurationPerSurfaceTransferTexture(ZRConfigList& result, const ZRConfigBase& configuration, int)
{
    splitPerElement(result, configuration, [](auto& c) -> auto& { return c.surfaceTransferSettings.targets; });
}

void splitVertexTransferConfiguration(ZRConfigList& result, const ZRConfigBase& configuration, int partCount)
{
    splitConfigurationIntoParts(result, configuration, partCount);
}

void splitConfigurationIntoParts(ZRConfigList& result, const ZRConfigBase& configuration, int partCount)
{
    const ZRCTypeVector& textures = configuration.surfaceTransferSettings.targets;
    const int textureCount = static_cast<int>(textures.size());

    // Only elements of the texture record type count; a list assigned from
    // a list of another kind could hold others.
    std::vector<const TextureRecord*> sources;
    sources.reserve(static_cast<size_t>(textureCount));
    int total = 0;
    for (int i = 0; i < textureCount; ++i) {
        if (const auto* texture = dynamic_cast<const TextureRecord*>(textures.at(i))) {
            sources.push_back(texture);
            total += static_cast<int>(texture->targetSurfaces.size());
        }
    }

    // A part count below 1, or fewer surfaces than parts, would give a group
    // size of 0, which no group ever reaches.
    const int parts = partCount < 1 ? 1 : partCount;
    int groupSize = total / parts;
    if (groupSize < 1) {
        groupSize = 1;
    }
    if (total % groupSize != 0) {
        ++groupSize;
    }
    result.reserve(result.size() + static_cast<size_t>((total + groupSize - 1) / groupSize));

    // Part k's texture: default values, named "split<k>".
    const auto newTexture = [](int k) {
        auto texture = std::make_unique<TextureRecord>();
        texture->textureName.value = "split" + std::to_string(k);
        return texture;
    };
    if (total == 0) {
        return;
    }
    const auto shell = copyWithoutList(configuration, [](auto& c) -> auto& { return c.surfaceTransferSettings.targets; });
    const auto appendPart = [&](const TextureRecord& texture) {
        ZRCTypeVector& list = appendCopy(result, *shell).surfaceTransferSettings.targets;
        list.clear();
        list.add(&texture);
    };

    int part = 0;
    std::unique_ptr<TextureRecord> texture = newTexture(part);
    for (const TextureRecord* source : sources) {
        const ZRCTypeVector& surfaces = source->targetSurfaces;
        const int surfaceCount = static_cast<int>(surfaces.size());
        for (int s = 0; s < surfaceCount; ++s) {
            texture->targetSurfaces.add(surfaces.at(s));
            if (static_cast<int>(texture->targetSurfaces.size()) == groupSize) {
                appendPart(*texture);
                texture = newTexture(++part);
            }
        }
    }
    // The last, shorter group; a texture still empty here gives no part.
    if (!texture->targetSurfaces.empty()) {
        appendPart(*texture);
    }
}

} // namespace zr
