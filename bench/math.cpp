// Mat4 product and inverse, and box-against-frustum culling.
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Times the library's matrix product, matrix inverse and box-against-frustum test. The fixed seeds
// given to sampleMatrix make the inputs the same in each run. One template times the product
// twice, with the plain loop and with the library, under names that differ only after the slash;
// the inverse and the culling rows have no such partner. main leaves running and reporting to
// runWithRatios.
ks::Mat4 sampleMatrix(float seed) {
    ks::Mat4 m;
    ks::Mat4::fromRTS(ks::Quaternion(ks::Vec3(seed, 1, -0.5F), seed * 0.7F), ks::Vec3(seed, 2, -3),
                      ks::Vec3(1.5F, 0.5F, 2), m);
    return m;
}

// Plain row-by-column triple loop: the textbook product as the floor to compare with.
void naiveMultiply(const ks::Mat4& a, const ks::Mat4& b, ks::Mat4& out) {
    // The result is gathered in a local because the benchmark passes a as both operand and output;
    // writing to out directly would overwrite elements of a that later sums still read.
    ks::Mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0F;
            // Storage is column by column: row 1 of column 2 is m[9], the sum a.m[1]*b.m[8] +
            // a.m[5]*b.m[9] + a.m[9]*b.m[10] + a.m[13]*b.m[11].
            for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = sum;
        }
    }
    out = r;
}

template <bool OURS>
void BM_Mat4Multiply(benchmark::State& state) {
    ks::Mat4 a = sampleMatrix(0.3F);
    const ks::Mat4 b = sampleMatrix(1.1F);
    for (auto _ : state) {
        if constexpr (OURS) {
            ks::Mat4::multiply(a, b, a);
        } else {
            naiveMultiply(a, b, a);
        }
        benchmark::DoNotOptimize(a);
        benchmark::ClobberMemory();
        a.m[15] = 1.0F; // keep values bounded across iterations
    }
}
BENCHMARK_TEMPLATE(BM_Mat4Multiply, false)->Name("mat4_multiply/baseline");
BENCHMARK_TEMPLATE(BM_Mat4Multiply, true)->Name("mat4_multiply/ours");

void BM_Mat4Inverse(benchmark::State& state) {
    const ks::Mat4 source = sampleMatrix(0.9F);
    for (auto _ : state) {
        // Copied anew each round, so every iteration inverts the same matrix whatever the last
        // call left in m. The copy is part of the measured time.
        ks::Mat4 m = source;
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(m.inverse());
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_Mat4Inverse)->Name("mat4_inverse");

void BM_AabbFrustum(benchmark::State& state) {
    ks::geometry::Frustum frustum;
    ks::Mat4 proj;
    ks::Mat4::createPerspective(1.0F, 16.0F / 9.0F, 0.1F, 100.0F, true, -1, 1, 0, proj);
    frustum.update(proj, proj.inverted());

    // A grid of boxes around the camera: some inside, some crossing, most outside.
    std::vector<ks::geometry::AABB> boxes;
    for (int x = -10; x < 10; ++x) {
        for (int z = -60; z < 4; ++z) {
            // 20 by 64 steps give 1280 boxes, from -40 to 36 in x and from -120 to 6 in z.
            boxes.emplace_back(static_cast<float>(x) * 4, 0, static_cast<float>(z) * 2, 1, 1, 1);
        }
    }
    int64_t visible = 0;
    for (auto _ : state) {
        for (const auto& box : boxes) visible += ks::geometry::intersectsAabbFrustum(box, frustum);
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(boxes.size()));
}
BENCHMARK(BM_AabbFrustum)->Name("aabb_frustum");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
