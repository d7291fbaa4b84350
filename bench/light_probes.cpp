// Light probes: finding a position's cell from the previous answer against from scratch, and
// building the cells of 500 probes against 50. Both pairs are two cases of ours, so each prints
// a cost with its cheaper case as the floor.

#include "bench/RatioReporter.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene/light-probes/LightProbe.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<ks::Vec3> cloud(int count) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-50.0F, 50.0F);
    std::vector<ks::Vec3> points;
    for (int i = 0; i < count; ++i) points.emplace_back(coord(rng), coord(rng), coord(rng));
    return points;
}

// A model drifting through the probes: each step moves a little from the last position.
std::vector<ks::Vec3> path(int steps) {
    std::vector<ks::Vec3> positions;
    for (int i = 0; i < steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        positions.emplace_back(-40.0F + 80.0F * t, 20.0F * std::sin(t * 6.28F), 10.0F * t);
    }
    return positions;
}

// Warm: each query starts in the cell the previous one found, as a model does.
void BM_Weights(benchmark::State& state, bool warm) {
    ks::IntrusivePtr<ks::gi::LightProbesData> data(new ks::gi::LightProbesData());
    data->updateProbes(cloud(500));
    data->updateTetrahedrons();
    const std::vector<ks::Vec3> positions = path(1000);
    for (auto _ : state) {
        int32_t cell = -1;
        ks::Vec4 weights;
        for (const ks::Vec3& p : positions) {
            cell = data->getInterpolationWeights(p, warm ? cell : -1, weights);
        }
        benchmark::DoNotOptimize(cell);
        benchmark::DoNotOptimize(weights);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(positions.size()));
}
BENCHMARK_CAPTURE(BM_Weights, warm, true)->Name("probe_weights_500/floor");
BENCHMARK_CAPTURE(BM_Weights, cold, false)->Name("probe_weights_500/ours");

void BM_Build(benchmark::State& state, int count) {
    const std::vector<ks::Vec3> points = cloud(count);
    ks::IntrusivePtr<ks::gi::LightProbesData> data(new ks::gi::LightProbesData());
    for (auto _ : state) {
        data->updateProbes(points);
        data->updateTetrahedrons();
        benchmark::DoNotOptimize(data->getTetrahedrons().data());
    }
}
BENCHMARK_CAPTURE(BM_Build, 50, 50)->Name("probe_build_500_vs_50/floor");
BENCHMARK_CAPTURE(BM_Build, 500, 500)->Name("probe_build_500_vs_50/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
