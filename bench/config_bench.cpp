// Cost of the configuration root's life cycle: building a default root,
// cloning one, and destroying one, and of splitting one per target. Guards
// against registration or list copying that grows faster than the number of
// members.
#include "config/instantiator.h"
#include "schema/configroot.h"
#include "schema/configsplit.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using Root = zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase>;
using Texture = zr::ZRCComplexTypeInstantiator<zr::SurfaceTransferTextureBase>;
using Target = zr::ZRCComplexTypeInstantiator<zr::SurfaceTransferTargetBase>;

// A root whose surface transfer list holds `textures` textures of 16 target
// surfaces each, so that cloning has lists to copy.
std::unique_ptr<Root> makeRoot(int textures)
{
    auto root = std::make_unique<Root>();
    Texture texture;
    Target target;
    for (int i = 0; i < 16; ++i) {
        texture.targetSurfaces.add(&target);
    }
    for (int i = 0; i < textures; ++i) {
        root->surfaceTransferSettings.targets.add(&texture);
    }
    return root;
}

void BM_ConstructAndDestroyRoot(benchmark::State& state)
{
    for (auto _ : state) {
        Root root;
        benchmark::DoNotOptimize(&root);
    }
}
BENCHMARK(BM_ConstructAndDestroyRoot)->Unit(benchmark::kMicrosecond);

void BM_ConstructRoot(benchmark::State& state)
{
    for (auto _ : state) {
        auto* root = new Root;
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConstructRoot)->Unit(benchmark::kMicrosecond);

void BM_DestroyRoot(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto* root = new Root;
        benchmark::DoNotOptimize(root);
        state.ResumeTiming();
        delete root;
    }
}
BENCHMARK(BM_DestroyRoot)->Unit(benchmark::kMicrosecond);

// Argument: the number of surface transfer textures in the source.
void BM_CloneRoot(benchmark::State& state)
{
    const std::unique_ptr<Root> source = makeRoot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<zr::ZRCTypeBase> clone(source->clone());
        benchmark::DoNotOptimize(clone.get());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CloneRoot)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

// Argument: the number of texture bake targets split, one part each. A
// part costs the same whatever the number of targets: the split's time
// grows as the number of targets (-spl of 11,494 targets took minutes when
// each part copied the whole list).
void BM_SplitPerBakeTextureTarget(benchmark::State& state)
{
    Root source;
    zr::ZRCComplexTypeInstantiator<zr::BakeTextureTargetBase> target;
    for (int64_t i = 0; i < state.range(0); ++i) {
        target.textureName.value = "t" + std::to_string(i);
        source.textureBakeSettings.targets.add(&target);
    }
    for (auto _ : state) {
        zr::ZRConfigList parts;
        zr::splitConfigurationPerBakeTextureTarget(parts, source, 1);
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitPerBakeTextureTarget)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Argument: the number of surface transfer textures of one target surface
// each, split into as many parts.
void BM_SplitSurfaceTransferIntoParts(benchmark::State& state)
{
    Root source;
    Texture texture;
    Target target;
    texture.targetSurfaces.add(&target);
    for (int64_t i = 0; i < state.range(0); ++i) {
        source.surfaceTransferSettings.targets.add(&texture);
    }
    for (auto _ : state) {
        zr::ZRConfigList parts;
        zr::splitConfigurationIntoParts(parts, source, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitSurfaceTransferIntoParts)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
